/*
 * Runs one whole agent session on the shared AgentState. It prints the banner, shows the usage for
 * an empty or '?' argument text, and reads the options and the configuration names. It then
 * detects the host and, with a supported host and at least one name, starts the console before
 * loading the bases. Once the main configuration is read, it starts the POP3 worker, the news
 * workers (slots 3 on) and SMTP on slot 2 followed by posting, and joins them all. Last it saves
 * the bases, stops the console, logs the transfer summary and returns 1 when any worker slot
 * failed.
 */
#include "app/Agent.h"

#include <cstdlib>
#include <vector>

#include "app/OutsideEnd.h"
#include "console/RateText.h"
#include "core/AgentState.h"
#include "core/Configuration.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Text.h"

namespace {

using WorkerEntry = void (*)(AgentState&, int slot);

constexpr std::string_view makerNotice = "(c) Q-RELAY developers";
// The second banner line is 28 + (W - 56) + 15 + the name's length wide: a name of 12 characters
// ends it one column before the right edge, like the third line; a longer one would wrap.
constexpr std::string_view makerName = "Q-RELAY team";
constexpr std::string_view buildNote = "C++20, Win32 and Linux";
constexpr std::string_view startingThread = "Starting Thread ...";
// Pause after each thread start before the next one is started.
constexpr int threadStartSpacingMs = 50;

// Someone watching a run (the demo) may ask for the status screen to stay up a while after the work
// is done, so that its final state can be read: QRELAY_FINAL_PAUSE=<seconds>. Escape ends the pause
// as it ends a run. Where there is no console there is nothing to see, and nothing waits.
constexpr std::string_view finalPauseVariable = "QRELAY_FINAL_PAUSE";
constexpr int finalPausePollMs = 50;

void holdFinalScreen(const AgentState& agent) {
    // Text that does not begin with a number gives 0 from strtol, and with a zero or negative
    // value nothing waits.
    const long seconds = std::strtol(platform::environmentVariable(finalPauseVariable).c_str(), nullptr, 10);
    if (seconds <= 0 || platform::consoleSize().columns == 0) return;
    // Polls in 50 ms steps so that an Escape (exitRequested) ends the pause within one step;
    // QRELAY_FINAL_PAUSE=3 allows up to 60 steps.
    for (long waitedMs = 0; waitedMs < seconds * 1000 && agent.exitRequested == 0; waitedMs += finalPausePollMs)
        platform::sleepMs(finalPausePollMs);
}

// Clamps a negative count to zero, so a console narrower than the banner gets no padding rather
// than a huge size_t count.
std::string blanksOrNone(int count) { return blanks(count > 0 ? static_cast<std::size_t>(count) : 0); }

void printBanner(const AgentState& agent) {
    int width = platform::consoleSize().columns;
    // A width of zero or less (no console) is laid out as 80 columns.
    if (width <= 0) width = 80;
    std::string banner = "BWAgent/Win32 " + agent.version + blanksOrNone(width - 56) + std::string(makerNotice) + "\r\n";
    banner += "Mail and News for Brightwell" + blanksOrNone(width - 56) + "Compilation by " + std::string(makerName) + "\r\n";
    // The line is (W - 28) + 5 + 22 wide, one column short of the edge: at W = 80 it has 52
    // blanks.
    banner += blanksOrNone(width - static_cast<int>(buildNote.size()) - 6) + "with " + std::string(buildNote) + "\r\n";
    platform::writeOut(banner);
}

void printUsage() {
    platform::writeOut(
        " \r\n"
        "Usage: Q-RELAY <Main Configuration> <Additional News> <Additional News> /Option\r\n"
        " \r\n"
        "       /NoPop3        - disable Pop3 Thread\r\n"
        "       /OpenPop3Only  - Pop3 Statistic only\r\n"
        "       /NoSmtp        - disable Smtp Thread\r\n"
        "       /NoNntp        - disable Nntp Threads\r\n"
        "       /NoPost        - disable Nntp Posting\r\n");
}

}  // namespace

// Every switch is first set back to its default, so a later call keeps nothing from an earlier
// one. smtpRunning and postingPhase are cleared here as well.
void applyOptions(AgentState& agent, std::string_view arguments) {
    agent.pop3Enabled = 1;
    agent.pop3StatisticOnly = 0;
    agent.smtpEnabled = 1;
    agent.newsEnabled = 1;
    agent.postingEnabled = 1;
    agent.smtpRunning = 0;
    agent.postingPhase = 0;
    // Options may stand anywhere and in any case, even glued to the last name.
    std::string upper = toUpper(arguments);
    // A plain substring test on the upper-cased text, so "/nosmtp" and "x.cfg/NoSmtp" both count.
    auto given = [&upper](std::string_view option) { return upper.find(option) != std::string::npos; };
    if (given("/NOPOP3")) agent.pop3Enabled = 0;
    if (given("/OPENPOP3ONLY")) agent.pop3StatisticOnly = 1;
    if (given("/NOSMTP")) agent.smtpEnabled = 0;
    if (given("/NONEWS") || given("/NONNTP")) agent.newsEnabled = 0;
    if (given("/NOPOST")) agent.postingEnabled = 0;
}

std::string configurationNames(std::string_view arguments) {
    // When there is no '/', find returns npos and min caps it at the size, so the whole text is
    // kept. "main.cfg news.cfg /NoSmtp" gives "main.cfg news.cfg".
    return trimBlanks(arguments.substr(0, std::min(arguments.size(), arguments.find('/'))));
}

namespace {

// A null entry leaves the slot without a thread. The thread holds the agent by reference, so the
// agent must outlive it, which runAgent ensures by joining every slot.
void startWorker(AgentState& agent, int slot, WorkerEntry entry) {
    if (!entry) return;
    agent.slots[static_cast<std::size_t>(slot)].thread.start([&agent, slot, entry] { entry(agent, slot); });
}

// The posting worker waits for a news slot's settings until its worker has ended; a worker that
// never ran has ended too.
void startNewsWorker(AgentState& agent, int slot, WorkerEntry entry) {
    SlotNewsSettings& settings = agent.news.slotSettings[static_cast<std::size_t>(slot)];
    bool started = entry && agent.slots[static_cast<std::size_t>(slot)].thread.start([&agent, &settings, slot, entry] {
        entry(agent, slot);
        settings.markWorkerEnded();
    });
    // Covers both a null entry and a thread that failed to start, so a waiting posting worker is
    // always released.
    if (!started) settings.markWorkerEnded();
}

// Fills the status texts of slots 1 to SlotCount-1 and of POP3 with 200 blanks, and the SMTP texts
// with 40 and 53 blanks, before any worker starts.
void resetStatusTexts(AgentState& agent) {
    for (int slot = 1; slot < SlotCount; ++slot) {
        agent.slots[static_cast<std::size_t>(slot)].infoText.set(blanks(200));
        agent.slots[static_cast<std::size_t>(slot)].transferText.set(blanks(200));
    }
    agent.pop3TransferText.set(blanks(200));
    agent.pop3InfoText.set(blanks(200));
    agent.smtpStatus.transferText.set(blanks(40));
    agent.smtpStatus.infoText.set(blanks(53));
}

// Slot 2 serves SMTP first and posting afterwards; the two never overlap.
void runSmtpThenPosting(AgentState& agent, const AgentParts& parts) {
    // May block the main thread, for example while the gate waits for the POP3 login.
    int gateOpen = parts.smtpStartGate ? parts.smtpStartGate(agent) : 1;
    if (gateOpen == 1) {
        agent.smtpRunning = 1;
        if (parts.smtpWorkerMain) {
            agent.smtpStatus.infoText.set(std::string(startingThread));
            startWorker(agent, SmtpSlot, parts.smtpWorkerMain);
        }
    }
    // Waits for the SMTP worker to end before the same slot thread is reused for posting.
    agent.slots[SmtpSlot].thread.join();
    agent.smtpRunning = 0;
    // Posting is started only with news enabled, and only after SMTP has been joined.
    if (agent.newsEnabled == 1 && parts.postingWorkerMain) {
        agent.slots[SmtpSlot].infoText.set(std::string(startingThread));
        startWorker(agent, SmtpSlot, parts.postingWorkerMain);
    }
}

// POP3 starts first. News configuration i goes to slot i + 2 with names[i - 1], so two names fill
// slots 3 and 4. SMTP and posting then run from this (main) thread.
void startWorkers(AgentState& agent, const AgentParts& parts, const std::vector<std::string>& names) {
    agent.pop3InfoText.set(std::string(startingThread));
    startWorker(agent, Pop3Slot, parts.pop3WorkerMain);
    platform::sleepMs(threadStartSpacingMs);

    for (int i = 1; i <= agent.newsConfigCount; ++i) {
        WorkerSlot& slot = agent.slots[static_cast<std::size_t>(i + 2)];
        if (agent.newsEnabled == 1) {
            slot.configName.set(names[static_cast<std::size_t>(i - 1)]);
            slot.infoText.set(std::string(startingThread));
            startNewsWorker(agent, i + 2, parts.newsWorkerMain);
            platform::sleepMs(threadStartSpacingMs);
        } else {
            // With news disabled, the slot shows "disabled" and gets no thread.
            slot.serverName.set("disabled");
        }
    }
    runSmtpThenPosting(agent, parts);
}

void waitForWorkers(AgentState& agent) {
    for (int slot = 1; slot < SlotCount; ++slot) agent.slots[static_cast<std::size_t>(slot)].thread.join();
}

// The console ends its pass and returns once it sees the request.
void stopConsole(AgentState& agent) {
    agent.consoleStopRequested = 1;
    agent.slots[ConsoleSlot].thread.join();
}

// Checks slots 1 to newsConfigCount + 2, capped below SlotCount. With two news configurations it
// checks slots 1 to 4, and any failed one gives exit code 1.
int exitCode(const AgentState& agent) {
    for (int slot = 1; slot <= agent.newsConfigCount + 2 && slot < SlotCount; ++slot)
        if (agent.slots[static_cast<std::size_t>(slot)].failed == 1) return 1;
    return 0;
}

}  // namespace

std::string normaliseArguments(std::string_view argumentText) {
    return replaceAll(trimBlanks(argumentText), "  ", " ");
}

int runAgent(AgentState& agent, const AgentParts& parts) {
    return runAgent(agent, parts, platform::commandLine(), platform::argumentText());
}

int runAgent(AgentState& agent, const AgentParts& parts, std::string_view commandLine,
             std::string_view argumentText) {
    agent.filterLoaded = 0;
    platform::setConsoleTitle("Brightwell/Agent " + agent.version);
    printBanner(agent);

    // A '?' anywhere in the arguments, even inside a name, shows the usage and ends with 0.
    if (trimBlanks(argumentText).empty() || argumentText.find('?') != std::string_view::npos) {
        printUsage();
        return 0;
    }

    std::string arguments = normaliseArguments(argumentText);
    // Options are read from the full text before the names are cut off at the first '/'.
    applyOptions(agent, arguments);
    arguments = configurationNames(arguments);

    detectHost(agent, commandLine);
    readHostConfiguration(agent);

    // This file in the program directory ends the run at once with the log line below and exit
    // code 0.
    if (platform::fileExists(agent.programDir + "WDial.No")) {
        logLine(agent, "no active connection!", NoSlot, LogKind::Info);
        closeLogFiles(agent);
        return 0;
    }

    // Stays empty when no name was given or the host is unsupported, so the log then says "No
    // Cps-Info available".
    std::string cpsSummary;
    if (!arguments.empty()) {
        if (!agent.hostSupported) {
            platform::writeOut("Not supported Brightwell Version / Error reading configuration ...\r\n");
            // Keeps the message on screen for 10 seconds before the run ends.
            platform::sleepMs(10000);
        } else {
            if (parts.saveScreen) parts.saveScreen(agent);
            resetStatusTexts(agent);

            // One name per blank-separated field; the count is capped at MaxNewsConfigs with a
            // warning, and threadCount adds 2 for the POP3 and SMTP slots.
            std::vector<std::string> names = blankFields(arguments);
            agent.newsConfigCount = static_cast<int>(names.size());
            if (agent.newsConfigCount > MaxNewsConfigs) {
                agent.newsConfigCount = MaxNewsConfigs;
                logLine(agent, "Too many threads (maximal 7 Threads)", NoSlot, LogKind::Warning);
            }
            agent.threadCount = agent.newsConfigCount + 2;

            // The console runs before the bases are loaded, so that it can show the loading.
            startWorker(agent, ConsoleSlot, parts.consoleMain);
            platform::sleepMs(threadStartSpacingMs);
            if (parts.loadBases) parts.loadBases(agent);

            {
                // Once the workers have ended, a request from outside only hastens what follows.
                OutsideEndWatch outsideEnd(agent, parts.endRequestName);
                // The first name is the main configuration, read on behalf of the POP3 slot.
                // Unless it returns 1 no worker starts, and the join below finds no threads.
                if (readConfiguration(agent, names.front(), Pop3Slot, parts.loadFilter) == 1) {
                    if (parts.removePartialFiles) parts.removePartialFiles(agent, names);
                    startWorkers(agent, parts, names);
                }
                // Done inside the block so that the watch is stopped and joined as soon as the
                // last worker ends, before the bases are saved.
                waitForWorkers(agent);
            }
            cpsSummary = trimBlanks(cpsText(agent.totalBytes, agent.startTime, platform::secondsSinceMidnight()));
            // The bases are saved before the final pause and before the console stops. The screen
            // is restored only after the console has been joined.
            if (parts.saveBases) parts.saveBases(agent);
            holdFinalScreen(agent);
            stopConsole(agent);
            if (parts.restoreScreen) parts.restoreScreen(agent);
        }
    }

    logLine(agent, cpsSummary.empty() ? std::string("No Cps-Info available") : cpsSummary, NoSlot, LogKind::Info);
    logLine(agent, "END", NoSlot, LogKind::Info);
    closeLogFiles(agent);
    platform::endRequestHandled();
    return exitCode(agent);
}
