#include "core/MailBases.h"

#include <string>
#include <string_view>

#include "core/AgentState.h"
#include "core/HostInstallation.h"

namespace {

// The header lines are 48 and 49 characters; with CR LF the first entry starts at byte 50 or 51.
constexpr std::string_view DupebaseHeader = "# TAVO/BWMAIL Dupebase, do not edit or delete! #";
constexpr std::string_view UidlBaseHeader = "# TAVO/BWMAIL UIDL-Base, do not edit or delete! #";

int loadBase(AgentState& agent, std::string_view fileName, std::string_view header, std::string& text) {
    text.clear();
    platform::File file = openShared(agent, agent.programDir + std::string(fileName), NoSlot);
    if (!file.isOpen())
        return 0;
    // Whatever the first bytes hold is skipped: the entries start right after the header line.
    std::int64_t firstEntry = static_cast<std::int64_t>(header.size() + 2);
    std::int64_t size = file.size();
    if (size > firstEntry && file.seek(firstEntry)) {
        text.resize(static_cast<std::size_t>(size - firstEntry));
        text.resize(file.read(text.data(), text.size()));
    }
    file.close();
    return 1;
}

int saveBase(AgentState& agent, std::string_view fileName, std::string_view header, const std::string& text) {
    platform::File file = openShared(agent, agent.programDir + std::string(fileName), NoSlot);
    if (!file.isOpen())
        return 0;
    std::string content(header);
    content += "\r\n";
    std::size_t kept = text.size() < MailBaseKeptCharacters ? text.size() : MailBaseKeptCharacters;
    content.append(text, text.size() - kept, kept);
    bool written = file.seek(0) && file.write(content) && file.truncateHere();
    file.close();
    return written ? 1 : 0;
}

}  // namespace

int loadMailDupebase(AgentState& agent) {
    return loadBase(agent, "E-MAIL.IDX", DupebaseHeader, agent.mailDupebase);
}

int loadUidlBase(AgentState& agent) {
    return loadBase(agent, "E-MAIL.UID", UidlBaseHeader, agent.uidlBase);
}

int saveUidlBase(AgentState& agent) {
    return saveBase(agent, "E-MAIL.UID", UidlBaseHeader, agent.uidlBase);
}

int saveMailDupebase(AgentState& agent) {
    return saveBase(agent, "E-MAIL.IDX", DupebaseHeader, agent.mailDupebase);
}
