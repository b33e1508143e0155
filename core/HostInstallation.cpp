/*
 * Works out which host family the agent runs in and reads that host's home configuration.
 * detectHost takes the program directory from the command line, and examineProgramDirectory looks
 * for marker files there. It then scans a probe file in overlapping chunks for pairs of text
 * markers, setting hostKind and hostSupported. readHostConfiguration relies on those results to
 * read BWHOME.CFG and LOCAL.IP, check the version and open the logs. The shared helpers open files
 * under fileOpenMutex, read the dialer's start time and rewrite the X-Mailer line with the
 * LOCAL.IP texts.
 */
#include "core/HostInstallation.h"

#include <vector>

#include "core/ConfigKeys.h"
#include "core/KeyTable.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Text.h"

namespace {

// Bytes of BWHOME.CFG that are read; keys after them get their defaults.
constexpr std::size_t homeConfigurationWindow = 16024;
// The probe file is read 32000 bytes at a time, and each chunk after the first starts 32 bytes
// before the previous one ended, so the second starts at 31968; a marker of up to 33 characters
// that straddles a border lies whole in the next chunk.
constexpr std::size_t probeChunkSize = 32000;
constexpr std::size_t probeChunkOverlap = 32;

// Kept across chunks, so the two markers of a pair may be found in different chunks.
struct MarkerFlags {
    bool lanthornName = false, lanthornDatabase = false;
    bool brightwellVersion = false, brightwellDomain = false;
};

// The Lanthorn markers are matched without regard to case on an upper-case copy; the Brightwell2
// markers are matched with exact case on the chunk itself.
void scanChunk(std::string_view chunk, MarkerFlags& flags) {
    std::string upper = toUpper(chunk);
    if (upper.find("LANTHORN") != std::string::npos) flags.lanthornName = true;
    if (upper.find("BW.D") != std::string::npos) flags.lanthornDatabase = true;
    if (chunk.find("BW2") != std::string_view::npos) flags.brightwellVersion = true;
    if (chunk.find(brightwellDomainMarker) != std::string_view::npos) flags.brightwellDomain = true;
}

// The first three lines of a small text file, CRs removed; missing lines are empty.
std::vector<std::string> firstLines(const std::string& path, std::size_t count) {
    std::string content;
    platform::readFilePrefix(path, 64 * 1024, content);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < count && start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        lines.push_back(replaceAll(std::string_view(content).substr(start, end - start), "\r", ""));
        start = end + 1;
    }
    lines.resize(count);
    return lines;
}

// LOCAL.IP lines of four characters or fewer are placeholders, not values.
std::string localIpValue(const std::string& line) { return line.size() > 4 ? line : std::string(); }

bool topConsoleRowBlank() {
    std::vector<platform::ConsoleCell> cells;
    // A failed read or a row of fewer than 80 cells counts as not blank; only 80 spaces count as
    // blank.
    if (!platform::readConsoleCells(0, 0, 80, cells) || cells.size() < 80) return false;
    for (const platform::ConsoleCell& cell : cells)
        if (cell.character != ' ') return false;
    return true;
}

std::string firstWord(std::string_view line) {
    // Without a blank the whole line is the word, since substr takes everything up to npos.
    std::size_t end = line.find(' ');
    return std::string(line.substr(0, end));
}

// "Brightwell" becomes "Brightwell/Agent", except where the agent is already named.
std::string nameAgentAfterBrightwell(std::string_view line) {
    std::string result;
    std::size_t position = 0;
    while (true) {
        std::size_t hit = line.find("Brightwell", position);
        if (hit == std::string_view::npos) break;
        // 10 is the length of "Brightwell", and the match is case-sensitive; "X-Mailer: Brightwell
        // 2" becomes "X-Mailer: Brightwell/Agent 2", and a "Brightwell/Agent" that is already
        // there is copied unchanged.
        std::size_t after = hit + 10;
        result.append(line.substr(position, after - position));
        if (line.substr(after, 6) != "/Agent") result += "/Agent";
        position = after;
    }
    result.append(line.substr(position));
    return result;
}

}  // namespace

std::string programDirectory(std::string_view commandLine) {
    // Leading blanks are skipped; for a command line of only blanks find_first_not_of gives npos,
    // std::min turns that into the size, and rest is empty.
    std::string_view rest = commandLine.substr(std::min(commandLine.size(), commandLine.find_first_not_of(' ')));
    // A quoted program path may contain blanks; the quotes end the first word, not the blank.
    std::string word;
    bool quoted = false;
    for (char c : rest) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ' ' && !quoted) break;
        word += c;
    }
    // Either slash ends the directory, which keeps its separator: a quoted C:\Prog
    // Files\BW\TAVO.EXE followed by arguments gives C:\Prog Files\BW\.
    std::size_t lastSeparator = word.find_last_of("\\/");
    return lastSeparator == std::string::npos ? std::string() : word.substr(0, lastSeparator + 1);
}

void detectHost(AgentState& agent) { detectHost(agent, platform::commandLine()); }

void detectHost(AgentState& agent, std::string_view commandLine) {
    agent.programDir = programDirectory(commandLine);
    examineProgramDirectory(agent);
}

void examineProgramDirectory(AgentState& agent) {
    // The results are reset first, so a call that finds nothing leaves HostKind::None and
    // hostSupported at 0.
    agent.hostKind = HostKind::None;
    agent.hostSupported = 0;
    agent.lanthornHelpPresent = 0;

    bool homeConfigurationListed = false, serverDatabaseListed = false;
    std::string directory = agent.programDir.empty() ? std::string(".") : agent.programDir;
    for (const std::string& entry : platform::listDirectory(directory, "*.*")) {
        // Entries are matched as upper-case substrings, so the case used on disk does not matter.
        std::string name = toUpper(entry);
        if (name.find("BWHOME.CFG") != std::string::npos) homeConfigurationListed = true;
        if (name.find("BOXEN.DB1") != std::string::npos) serverDatabaseListed = true;
        if (name.find("LANTHORN-D.HLP") != std::string::npos) agent.lanthornHelpPresent = 1;
    }

    // The probe is the help file when it is listed, else BW.EXE; it must exist and open, and
    // BWHOME.CFG and BOXEN.DB1 must both be listed, or the host stays unrecognised.
    std::string probePath = agent.programDir + (agent.lanthornHelpPresent ? "LANTHORN-D.HLP" : "BW.EXE");
    if (!platform::fileExists(probePath)) return;
    platform::File probe;
    {
        // Opened under fileOpenMutex as openShared does, but a failure here is not logged.
        platform::MutexHold hold(agent.fileOpenMutex);
        probe = platform::File::open(probePath, platform::File::Mode::Read);
    }
    if (!probe.isOpen() || !homeConfigurationListed || !serverDatabaseListed) return;

    // Chunks overlap by a few bytes, so that a marker cut by a chunk border is still seen whole.
    std::string chunk(probeChunkSize, '\0');
    std::int64_t chunkStart = 0;
    MarkerFlags flags;
    // A failed seek or a read of 0 bytes ends the scan, and so does a short read, which means the
    // file's end was reached.
    while (probe.seek(chunkStart)) {
        std::size_t bytesRead = probe.read(chunk.data(), chunk.size());
        if (bytesRead == 0) break;
        scanChunk(std::string_view(chunk.data(), bytesRead), flags);
        // Within one chunk the Lanthorn pair is tested first, so a file holding both pairs is
        // taken as Lanthorn.
        if (flags.lanthornName && flags.lanthornDatabase) {
            agent.hostKind = HostKind::Lanthorn;
            agent.hostSupported = 1;
            break;
        }
        if (flags.brightwellVersion && flags.brightwellDomain) {
            agent.hostKind = HostKind::Brightwell2;
            agent.hostSupported = 1;
            break;
        }
        if (bytesRead < chunk.size()) break;
        // Only a full chunk of 32000 bytes gets here, so subtracting the overlap cannot go below
        // zero.
        chunkStart += static_cast<std::int64_t>(bytesRead - probeChunkOverlap);
    }
}

void readHostConfiguration(AgentState& agent) {
    // The log files are closed first, so a repeated call opens them afresh, and the fixed address
    // is cleared so that it stays empty when LOCAL.IP is gone.
    closeLogFiles(agent);
    agent.fixedLocalAddress.clear();
    // The console is tested only on a supported host; otherwise the flag is 0.
    agent.consoleTopRowBlank = agent.hostSupported && topConsoleRowBlank() ? 1 : 0;
    if (!agent.hostSupported) return;

    std::string configText;
    platform::readFilePrefix(agent.programDir + "BWHOME.CFG", homeConfigurationWindow, configText);
    // Ends the last line, as configurationText does.
    configText += "\r\n";
    agent.screenLines = static_cast<int>(leadingNumber(getKey(configText, keys::ScreenLines)));
    agent.logDir = getKey(configText, keys::LogDir);
    agent.shell25 = parseSwitch(getKey(configText, keys::Shell25));
    agent.blindSupport = parseSwitch(getKey(configText, keys::BlindenSupport));

    if (agent.hostKind == HostKind::Brightwell2) {
        // Opened before the version check, so that even a refused run leaves its end in the host's log.
        openLogFile(agent, LogFileRole::Shared, agent.logDir + "BW-PPP.LOG");
        std::size_t versionAt = configText.find(" (BW2)");
        // The marker " (BW2)" must begin at offset 34 or 35 of the text, or the host is refused;
        // the PPP log then stays open and LOCAL.IP is still read, but the agent log below is not
        // opened.
        if (versionAt != 34 && versionAt != 35) agent.hostSupported = 0;
    }

    std::string localIpPath = agent.programDir + "LOCAL.IP";
    if (platform::fileExists(localIpPath)) {
        // The first line is the fixed local address; the second and third are the mailer texts for
        // each family, with $Version replaced by agent.version, and each needs more than four
        // characters to count.
        std::vector<std::string> lines = firstLines(localIpPath, 3);
        agent.fixedLocalAddress = localIpValue(lines[0]);
        agent.mailerTextBrightwell = replaceAll(localIpValue(lines[1]), "$Version", agent.version);
        agent.mailerTextLanthorn = replaceAll(localIpValue(lines[2]), "$Version", agent.version);
    }

    if (agent.hostSupported) {
        // Debug mode follows the presence of BWAGENT.DEB, looked for under its bare name and not
        // in programDir.
        agent.log.debugMode = platform::fileExists("BWAGENT.DEB");
        openLogFile(agent, LogFileRole::Agent, agent.logDir + "TAVO.LOG");
        if (agent.consoleTopRowBlank)
            logLine(agent, "Incompatible Graphics driver or Console configuration", NoSlot, LogKind::Debug);
    }
}

platform::File openShared(AgentState& agent, std::string_view path, int slot, platform::File::Mode mode) {
    // errorCode stays 0 unless open sets it; either way it goes into the warning together with the
    // path.
    int errorCode = 0;
    platform::File file;
    {
        platform::MutexHold hold(agent.fileOpenMutex);
        file = platform::File::open(path, mode, &errorCode);
    }
    if (!file.isOpen())
        logLine(agent, "Error (" + std::to_string(errorCode) + ") Opening " + std::string(path), slot,
                LogKind::Warning);
    return file;
}

void playSound(AgentState&, std::string_view fileName) {
    // The agent argument is not used; a missing file plays nothing.
    if (platform::fileExists(fileName)) platform::playSoundAsync(fileName);
}

double connectionStartTime(AgentState& agent) {
    // Reads at most 9 bytes of WDial.Dat and takes the number at their start; a missing,
    // unopenable or empty file gives the current seconds since midnight instead.
    std::string dialerFile = agent.programDir + "WDial.Dat";
    if (platform::fileExists(dialerFile)) {
        platform::File file;
        {
            platform::MutexHold hold(agent.fileOpenMutex);
            file = platform::File::open(dialerFile, platform::File::Mode::Read);
        }
        char start[9];
        std::size_t bytesRead = file.isOpen() ? file.read(start, sizeof start) : 0;
        if (bytesRead > 0) return static_cast<double>(leadingNumber(std::string_view(start, bytesRead)));
    }
    return platform::secondsSinceMidnight();
}

std::string rewriteMailerId(const AgentState& agent, std::string_view line) {
    // The header name is kept so that every replacement line below starts with it, for example
    // "X-Mailer:".
    std::string headerName = firstWord(line);
    std::string result(line);
    // For HostKind::Brightwell2, "BW2 " also becomes "BW2/Agent ". A line still lacking "/Agent"
    // is replaced by a fixed one, and a LOCAL.IP text replaces everything. HostKind::None returns
    // the line unchanged.
    if (agent.hostKind == HostKind::Brightwell2) {
        result = nameAgentAfterBrightwell(result);
        result = replaceAll(result, "BW2 ", "BW2/Agent ");
        if (result.find("/Agent") == std::string::npos) result = headerName + " Brightwell/Agent [BW2]";
        if (!agent.mailerTextBrightwell.empty()) result = headerName + " " + agent.mailerTextBrightwell;
    } else if (agent.hostKind == HostKind::Lanthorn) {
        // With the help file present the line is only extended, without inserting "/Agent" after
        // each "Brightwell".
        if (agent.lanthornHelpPresent) {
            result += "; Brightwell/Agent";
        } else {
            result = nameAgentAfterBrightwell(result);
            if (result.find("/Agent") == std::string::npos) result = headerName + " Brightwell/Agent [Lanthorn]";
        }
        if (!agent.mailerTextLanthorn.empty()) result = headerName + " " + agent.mailerTextLanthorn;
    }
    return result;
}
