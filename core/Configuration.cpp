/*
 * Reads a worker slot's account configuration and, for the POP3 slot, turns it into the agent's
 * mail settings. configurationText joins the first bytes of the main file and of an optional
 * extension file. readConfiguration then checks the name's extension. For Pop3Slot it copies the
 * mail keys into agent.mail under the key names that agent.hostKind selects, opens the client log
 * for hosts other than HostKind::Brightwell2, blanks the mail status lines and loads the filter
 * file. Every value comes through getKey, so a missing key yields the key table's default.
 */
#include "core/Configuration.h"

#include <atomic>

#include "core/ConfigKeys.h"
#include "core/KeyTable.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Text.h"

namespace {

// Bytes of the main file that are read; a key standing beyond them is never seen and gets its
// default.
constexpr std::size_t mainFileWindow = 16024;
// Bytes of the extension file that are read; its text follows the main file's text and CR LF.
constexpr std::size_t extensionFileWindow = 32048;

// Appends at most maxBytes of a file to text; 0 when it cannot be opened (already logged).
int appendFilePrefix(AgentState& agent, const std::string& path, int slot, std::size_t maxBytes,
                     std::string& text) {
    // openShared opens under fileOpenMutex and logs the error code itself, so a failure here only
    // needs to return 0.
    platform::File file = openShared(agent, path, slot, platform::File::Mode::Read);
    if (!file.isOpen()) return 0;
    std::string buffer(maxBytes, '\0');
    std::size_t total = 0;
    // read may deliver fewer bytes than asked, so it loops until maxBytes are in or a read returns
    // 0 at the file's end; a 500-byte file leaves total at 500 once the next call returns 0.
    while (total < maxBytes) {
        std::size_t bytesRead = file.read(buffer.data() + total, maxBytes - total);
        if (bytesRead == 0) break;
        total += bytesRead;
    }
    file.close();
    // Only the bytes read are appended, not the zero-filled rest of the buffer; the CR LF ends a
    // last line that has no line break, so the extension file's first line starts on a line of its
    // own.
    text.append(buffer.data(), total);
    text += "\r\n";
    return 1;
}

// The slot's status line for the console; the POP3 worker's line is its own status block.
void setSlotInfo(AgentState& agent, int slot, const std::string& text) {
    // Slots outside 0 to SlotCount-1, such as NoSlot, leave the slot table alone; for Pop3Slot,
    // when it lies in that range, both texts are set.
    if (slot >= 0 && slot < SlotCount) agent.slots[static_cast<std::size_t>(slot)].infoText.set(text);
    if (slot == Pop3Slot) agent.pop3InfoText.set(text);
}

// The HostKind::Brightwell2 key names map one to one onto the fields; each missing key gets the
// table's default.
void readBrightwellMailKeys(const std::string& text, MailSettings& mail) {
    mail.pop3Servers = getKey(text, keys::Pop3Server);
    mail.pop3Users = getKey(text, keys::Pop3User);
    mail.pop3Passwords = getKey(text, keys::Pop3Pass);
    mail.pop3Apop = getKey(text, keys::Pop3Auth);
    mail.pop3Ports = getKey(text, keys::Pop3Port);
    mail.pop3Spools = getKey(text, keys::Pop3Spool);
    mail.pop3TimeOuts = getKey(text, keys::Pop3TimeOut);
    mail.pop3Envelopes = getKey(text, keys::Pop3Envelope);
    mail.pop3UseEnvelope = getKey(text, keys::Pop3UseEnvelope);
    mail.pop3Keep = getKey(text, keys::Pop3Keep);
    mail.pop3MaxLen = getKey(text, keys::Pop3MaxLen);
    mail.smtpServers = getKey(text, keys::SmtpServer);
    mail.smtpUsers = getKey(text, keys::SmtpUser);
    mail.smtpPasswords = getKey(text, keys::SmtpPass);
    mail.smtpAuth = getKey(text, keys::SmtpAuth);
    mail.smtpPorts = getKey(text, keys::SmtpPort);
    mail.smtpSpool = getKey(text, keys::SmtpSpool);
    mail.smtpTimeOut = getKey(text, keys::SmtpTimeOut);
    mail.smtpBurst = getKey(text, keys::SmtpBurst);
    mail.smtpEnvelope = getKey(text, keys::SmtpEnvelope);
    // parseSwitch turns the text into 0 or 1, and the value is written through atomic_ref as an
    // atomic store to the plain int field.
    std::atomic_ref<int>(mail.smtpAfterPop).store(parseSwitch(getKey(text, keys::SmtpAfterPop)));
    mail.smtpRedirect = getKey(text, keys::SmtpRedirect);
}

// The Lanthorn account's key names; the timeouts, Pop3MaxLen, SmtpAuth and SmtpBurst keep the
// shared names that the table lists for either account.
void readLanthornMailKeys(const std::string& text, MailSettings& mail) {
    mail.pop3Servers = getKey(text, keys::ClientMailInServer);
    mail.pop3Users = getKey(text, keys::ClientMailInUser);
    mail.pop3Passwords = getKey(text, keys::ClientMailInPassword);
    mail.pop3Apop = getKey(text, keys::ClientMailInApop);
    mail.pop3Ports = getKey(text, keys::ClientMailInPort);
    mail.pop3Spools = getKey(text, keys::ClientMailInSpool);
    // Client-MailInSpool= defaults to empty, so a missing or empty key falls back to
    // Client-Spool=; the outgoing spool below does the same.
    if (mail.pop3Spools.empty()) mail.pop3Spools = getKey(text, keys::ClientSpool);
    mail.pop3TimeOuts = getKey(text, keys::Pop3TimeOut);
    mail.pop3Envelopes = getKey(text, keys::ClientMailInEnvelope);
    mail.pop3UseEnvelope = getKey(text, keys::ClientMailInUseEnvTo);
    mail.pop3Keep = getKey(text, keys::ClientMailInKeep);
    mail.pop3MaxLen = getKey(text, keys::Pop3MaxLen);
    mail.smtpServers = getKey(text, keys::ClientMailOutServer);
    mail.smtpUsers = getKey(text, keys::ClientMailOutUser);
    mail.smtpPasswords = getKey(text, keys::ClientMailOutPassword);
    mail.smtpAuth = getKey(text, keys::SmtpAuth);
    mail.smtpPorts = getKey(text, keys::ClientMailOutPort);
    mail.smtpSpool = getKey(text, keys::ClientMailOutSpool);
    if (mail.smtpSpool.empty()) mail.smtpSpool = getKey(text, keys::ClientSpool);
    mail.smtpTimeOut = getKey(text, keys::SmtpTimeOut);
    mail.smtpBurst = getKey(text, keys::SmtpBurst);
    mail.smtpEnvelope = getKey(text, keys::ClientMailOutEnvelope);
    std::atomic_ref<int>(mail.smtpAfterPop).store(parseSwitch(getKey(text, keys::ClientMailOutSmtpAfterPop)));
    // There is no Lanthorn key for it; clearing it keeps a value from an earlier read from staying
    // in place.
    mail.smtpRedirect.clear();
}

void readMailSettings(AgentState& agent, const std::string& text) {
    MailSettings& mail = agent.mail;
    // Every kind other than HostKind::Brightwell2, HostKind::None included, takes the Lanthorn key
    // names.
    if (agent.hostKind == HostKind::Brightwell2)
        readBrightwellMailKeys(text, mail);
    else
        readLanthornMailKeys(text, mail);
    // Only the number at the start of the value counts; the table's default "10" gives 10 when the
    // key is absent.
    mail.smtpAfterPopTimeOut = static_cast<int>(leadingNumber(getKey(text, keys::SmtpAfterPopTimeOut)));
    mail.smtpAfterPopDelay = static_cast<int>(leadingNumber(getKey(text, keys::SmtpAfterPopDelay)));
    mail.clientPath = getKey(text, keys::ClientPath);
    // Keys of our own, the same for both host families.
    mail.pop3PasswordCommand = getKey(text, keys::Pop3PasswordCommand);
    mail.smtpPasswordCommand = getKey(text, keys::SmtpPasswordCommand);
    // The same TLS keys for both host families: the hosts know none of them.
    std::string complaint;
    // readTlsSettings puts any complaint into complaint, and each is logged on its own protocol's
    // slot; the string is cleared between the two reads so a POP3 complaint is not logged again
    // for SMTP.
    mail.pop3Tls = readTlsSettings(text, keys::Pop3Tls, &complaint);
    if (!complaint.empty()) logLine(agent, complaint, Pop3Slot, LogKind::Warning);
    complaint.clear();
    mail.smtpTls = readTlsSettings(text, keys::SmtpTls, &complaint);
    if (!complaint.empty()) logLine(agent, complaint, SmtpSlot, LogKind::Warning);
}

// Each status text is overwritten with as many blanks as it held, keeping its length, so a
// 14-character line becomes 14 blanks; both failure counts start again at 0.
void clearMailStatus(AgentState& agent) {
    agent.pop3TransferText.set(blanks(agent.pop3TransferText.get().size()));
    agent.pop3TransferDisplay = TransferDisplay::Text;
    agent.pop3InfoText.set(blanks(agent.pop3InfoText.get().size()));
    agent.smtpStatus.transferText.set(blanks(agent.smtpStatus.transferText.get().size()));
    agent.smtpStatus.transferDisplay = TransferDisplay::Text;
    agent.smtpStatus.infoText.set(blanks(agent.smtpStatus.infoText.get().size()));
    agent.pop3Failed = 0;
    agent.smtpStatus.failed = 0;
}

}  // namespace

// Drops everything up to the last backslash and replaces everything from the first dot with
// ".BFG": C:\BW\ACCT.CFG gives ACCT.BFG, while a name without a dot comes back unchanged and
// without an extension.
std::string lanthornConfigurationName(std::string_view fileName) {
    std::size_t lastSeparator = fileName.find_last_of('\\');
    std::string name(lastSeparator == std::string_view::npos ? fileName : fileName.substr(lastSeparator + 1));
    std::size_t firstDot = name.find('.');
    if (firstDot != std::string::npos) name = name.substr(0, firstDot) + ".BFG";
    return name;
}

std::string configurationText(AgentState& agent, const std::string& fileName, int slot) {
    std::string text;
    if (!appendFilePrefix(agent, fileName, slot, mainFileWindow, text)) return {};
    // The extension file shares the part before the first dot, so ACCT.BFG gives ACCT.BFE; an
    // extension file that exists but cannot be opened discards the main text as well.
    std::string extensionName = fileName.substr(0, fileName.find('.')) + ".BFE";
    if (platform::fileExists(extensionName) &&
        !appendFilePrefix(agent, extensionName, slot, extensionFileWindow, text))
        return {};
    return text;
}

int readConfiguration(AgentState& agent, const std::string& fileName, int slot, FilterLoader loadFilter) {
    // For a Lanthorn host the file is looked for under its bare name with ".BFG", without a
    // directory part; other kinds use fileName as given.
    std::string name = agent.hostKind == HostKind::Lanthorn ? lanthornConfigurationName(fileName) : fileName;
    if (!platform::fileExists(name)) {
        std::string message = "Error: Configurationfile '" + name + "' not found!";
        logLine(agent, message, slot, LogKind::Error);
        setSlotInfo(agent, slot, message);
        // Waits five seconds after logging and showing the message, then returns 0.
        platform::sleepMs(5000);
        return 0;
    }

    std::string text = configurationText(agent, name, slot);
    // A successful read always holds at least a CR LF, so an empty text means a file could not be
    // opened, which openShared has already logged.
    if (text.empty()) return 0;

    // Only the extension after the first "." counts, so a dotted directory name is refused too.
    std::size_t firstDot = name.find('.');
    std::size_t secondDot = firstDot == std::string::npos ? std::string::npos : name.find('.', firstDot + 1);
    std::string extension = firstDot == std::string::npos ? std::string()
                                                          : name.substr(firstDot + 1, secondDot - firstDot - 1);
    // The extension is compared in upper case, so acct.bfg passes, while D.1\ACCT.BFG yields
    // "1\ACCT" and is refused; a refusal writes no log line.
    if (toUpper(extension) != "BFG") return 0;

    logLine(agent,
            agent.hostKind == HostKind::Brightwell2 ? "Reading Brightwells RFC/PPP Configuration"
                                                    : "Reading Lanthorn RFC/Client Configuration",
            slot, LogKind::Debug);

    // Only the POP3 slot fills the mail settings; other slots read just the kill file key and set
    // the tag.
    if (slot == Pop3Slot) {
        readMailSettings(agent, text);
        // A Lanthorn host keeps no PPP log; its client log takes the agent's lines instead.
        if (agent.hostKind != HostKind::Brightwell2 && !agent.log.sharedLog.isOpen())
            openLogFile(agent, LogFileRole::Shared, agent.mail.clientPath + "BWCLIENT.LOG");
        clearMailStatus(agent);
    }

    // Read for every slot, but stored and loaded only for Pop3Slot.
    std::string killFile = getKey(text, keys::PppKillfile);
    if (slot == Pop3Slot) {
        agent.mail.killFile = killFile;
        if (!killFile.empty()) {
            setSlotInfo(agent, slot, "Reading Sievewright Filterfile");
            // With no loadFilter, or one that does not return 1, the file counts as not found;
            // filterLoaded is only set to 1 here and is not reset.
            if (loadFilter && loadFilter(agent, killFile) == 1) {
                agent.filterLoaded = 1;
                logLine(agent, "Loading Sievewright Configuration", NoSlot, LogKind::Step);
            } else {
                logLine(agent, "Sievewright Configuration not found", NoSlot, LogKind::Step);
            }
        }
    }

    // News workers read their configurations concurrently, each setting the tag.
    agent.clientTag.set(agent.hostKind == HostKind::Brightwell2 ? "TAVO+" : "TAVO");
    return 1;
}
