#include "core/Configuration.h"

#include <atomic>

#include "core/ConfigKeys.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Text.h"

namespace {

constexpr std::size_t mainFileWindow = 16024;
constexpr std::size_t extensionFileWindow = 32048;

// Appends at most maxBytes of a file to text; 0 when it cannot be opened (already logged).
int appendFilePrefix(AgentState& agent, const std::string& path, int slot, std::size_t maxBytes,
                     std::string& text) {
    platform::File file = openShared(agent, path, slot, platform::File::Mode::Read);
    if (!file.isOpen()) return 0;
    std::string buffer(maxBytes, '\0');
    std::size_t total = 0;
    while (total < maxBytes) {
        std::size_t bytesRead = file.read(buffer.data() + total, maxBytes - total);
        if (bytesRead == 0) break;
        total += bytesRead;
    }
    file.close();
    text.append(buffer.data(), total);
    text += "\r\n";
    return 1;
}

// The slot's status line for the console; the POP3 worker's line is its own status block.
void setSlotInfo(AgentState& agent, int slot, const std::string& text) {
    if (slot >= 0 && slot < SlotCount) agent.slots[static_cast<std::size_t>(slot)].infoText.set(text);
    if (slot == Pop3Slot) agent.pop3InfoText.set(text);
}

void readBrightwellMailKeys(const std::string& text, MailSettings& mail) {
    mail.pop3Servers = getKey(text, "Pop3Server=", "");
    mail.pop3Users = getKey(text, "Pop3User=", "");
    mail.pop3Passwords = getKey(text, "Pop3Pass=", "");
    mail.pop3Apop = getKey(text, "Pop3Auth=", "N");
    mail.pop3Ports = getKey(text, "Pop3Port=", "110");
    mail.pop3Spools = getKey(text, "Pop3Spool=", "SPOOL");
    mail.pop3TimeOuts = getKey(text, "Pop3TimeOut=", "15");
    mail.pop3Envelopes = getKey(text, "Pop3Envelope=", defaultPop3Envelope);
    mail.pop3UseEnvelope = getKey(text, "Pop3UseEnvelope=", "N");
    mail.pop3Keep = getKey(text, "Pop3Keep=", "N");
    mail.pop3MaxLen = getKey(text, "Pop3MaxLen=", "5000000");
    mail.smtpServers = getKey(text, "SmtpServer=", "");
    mail.smtpUsers = getKey(text, "SmtpUser=", "");
    mail.smtpPasswords = getKey(text, "SmtpPass=", "");
    mail.smtpAuth = getKey(text, "SmtpAuth=", "N");
    mail.smtpPorts = getKey(text, "SmtpPort=", "25");
    mail.smtpSpool = getKey(text, "SmtpSpool=", "SPOOL");
    mail.smtpTimeOut = getKey(text, "SmtpTimeOut=", "15");
    mail.smtpBurst = getKey(text, "SmtpBurst=", "Y");
    mail.smtpEnvelope = getKey(text, "SmtpEnvelope=", "");
    std::atomic_ref<int>(mail.smtpAfterPop).store(parseSwitch(getKey(text, "SmtpAfterPop=", "N")));
    mail.smtpRedirect = getKey(text, "SmtpRedirect=", "");
}

void readLanthornMailKeys(const std::string& text, MailSettings& mail) {
    mail.pop3Servers = getKey(text, "Client-MailInServer=", "");
    mail.pop3Users = getKey(text, "Client-MailInUser=", "");
    mail.pop3Passwords = getKey(text, "Client-MailInPassword=", "");
    mail.pop3Apop = getKey(text, "Client-MailInAPOP=", "N");
    mail.pop3Ports = getKey(text, "Client-MailInPort=", "110");
    mail.pop3Spools = getKey(text, "Client-MailInSpool=", "");
    if (mail.pop3Spools.empty()) mail.pop3Spools = getKey(text, "Client-Spool=", "");
    mail.pop3TimeOuts = getKey(text, "Pop3TimeOut=", "15");
    mail.pop3Envelopes = getKey(text, "Client-MailInEnvelope=", defaultPop3Envelope);
    mail.pop3UseEnvelope = getKey(text, "Client-MailInUseEnvTo=", "N");
    mail.pop3Keep = getKey(text, "Client-MailInKeep=", "N");
    mail.pop3MaxLen = getKey(text, "Pop3MaxLen=", "5000000");
    mail.smtpServers = getKey(text, "Client-MailOutServer=", "");
    mail.smtpUsers = getKey(text, "Client-MailOutUser=", "");
    mail.smtpPasswords = getKey(text, "Client-MailOutPassword=", "");
    mail.smtpAuth = getKey(text, "SmtpAuth=", "N");
    mail.smtpPorts = getKey(text, "Client-MailOutPort=", "25");
    mail.smtpSpool = getKey(text, "Client-MailOutSpool=", "");
    if (mail.smtpSpool.empty()) mail.smtpSpool = getKey(text, "Client-Spool=", "");
    mail.smtpTimeOut = getKey(text, "SmtpTimeOut=", "15");
    mail.smtpBurst = getKey(text, "SmtpBurst=", "Y");
    mail.smtpEnvelope = getKey(text, "Client-MailOutEnvelope=", "");
    std::atomic_ref<int>(mail.smtpAfterPop).store(parseSwitch(getKey(text, "Client-MailOutSMTPafterPOP=", "n")));
    mail.smtpRedirect.clear();
}

void readMailSettings(AgentState& agent, const std::string& text) {
    MailSettings& mail = agent.mail;
    if (agent.hostKind == HostKind::Brightwell2)
        readBrightwellMailKeys(text, mail);
    else
        readLanthornMailKeys(text, mail);
    mail.smtpAfterPopTimeOut = static_cast<int>(leadingNumber(getKey(text, "SmtpAfterPopTimeOut=", "10")));
    mail.smtpAfterPopDelay = static_cast<int>(leadingNumber(getKey(text, "SmtpAfterPopDelay=", "1")));
    mail.clientPath = getKey(text, "Client-Path=", "");
    // Keys of our own, the same for both host families.
    mail.pop3PasswordCommand = getKey(text, "Pop3PasswordCommand=", "");
    mail.smtpPasswordCommand = getKey(text, "SmtpPasswordCommand=", "");
    // The same TLS keys for both host families: the hosts know none of them.
    std::string complaint;
    mail.pop3Tls = readTlsSettings(text, "Pop3Tls=", &complaint);
    if (!complaint.empty()) logLine(agent, complaint, Pop3Slot, LogKind::Warning);
    complaint.clear();
    mail.smtpTls = readTlsSettings(text, "SmtpTls=", &complaint);
    if (!complaint.empty()) logLine(agent, complaint, SmtpSlot, LogKind::Warning);
}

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
    std::string extensionName = fileName.substr(0, fileName.find('.')) + ".BFE";
    if (platform::fileExists(extensionName) &&
        !appendFilePrefix(agent, extensionName, slot, extensionFileWindow, text))
        return {};
    return text;
}

int readConfiguration(AgentState& agent, const std::string& fileName, int slot, FilterLoader loadFilter) {
    std::string name = agent.hostKind == HostKind::Lanthorn ? lanthornConfigurationName(fileName) : fileName;
    if (!platform::fileExists(name)) {
        std::string message = "Error: Configurationfile '" + name + "' not found!";
        logLine(agent, message, slot, LogKind::Error);
        setSlotInfo(agent, slot, message);
        platform::sleepMs(5000);
        return 0;
    }

    std::string text = configurationText(agent, name, slot);
    if (text.empty()) return 0;

    // Only the extension after the first "." counts, so a dotted directory name is refused too.
    std::size_t firstDot = name.find('.');
    std::size_t secondDot = firstDot == std::string::npos ? std::string::npos : name.find('.', firstDot + 1);
    std::string extension = firstDot == std::string::npos ? std::string()
                                                          : name.substr(firstDot + 1, secondDot - firstDot - 1);
    if (toUpper(extension) != "BFG") return 0;

    logLine(agent,
            agent.hostKind == HostKind::Brightwell2 ? "Reading Brightwells RFC/PPP Configuration"
                                                    : "Reading Lanthorn RFC/Client Configuration",
            slot, LogKind::Debug);

    if (slot == Pop3Slot) {
        readMailSettings(agent, text);
        // A Lanthorn host keeps no PPP log; its client log takes the agent's lines instead.
        if (agent.hostKind != HostKind::Brightwell2 && !agent.log.sharedLog.isOpen())
            openLogFile(agent, LogFileRole::Shared, agent.mail.clientPath + "BWCLIENT.LOG");
        clearMailStatus(agent);
    }

    std::string killFile = getKey(text, "PPP_Killfile=", "");
    if (slot == Pop3Slot) {
        agent.mail.killFile = killFile;
        if (!killFile.empty()) {
            setSlotInfo(agent, slot, "Reading Sievewright Filterfile");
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
