#include "core/MailBases.h"

#include "core/AgentState.h"
#include "core/BaseFile.h"

namespace {

// The header lines are 48 and 49 characters; with CR LF the first entry starts at byte 50 or 51.
constexpr BaseFile MailDupebaseFile{"E-MAIL.IDX", "# TAVO/BWMAIL Dupebase, do not edit or delete! #",
                                    MailBaseKeptCharacters};
constexpr BaseFile UidlBaseFile{"E-MAIL.UID", "# TAVO/BWMAIL UIDL-Base, do not edit or delete! #",
                                MailBaseKeptCharacters};

}  // namespace

int loadMailDupebase(AgentState& agent) {
    return MailDupebaseFile.load(agent, agent.mailDupebase) ? 1 : 0;
}

int loadUidlBase(AgentState& agent) {
    return UidlBaseFile.load(agent, agent.uidlBase) ? 1 : 0;
}

int saveUidlBase(AgentState& agent) {
    return UidlBaseFile.save(agent, agent.uidlBase) ? 1 : 0;
}

int saveMailDupebase(AgentState& agent) {
    return MailDupebaseFile.save(agent, agent.mailDupebase) ? 1 : 0;
}
