// The one process-wide record of a run, created by the main routine and passed by reference to
// every thread. Its fields are grouped by who writes them and when:
//   1. constants of this build;
//   2. settings, written by the main thread before any worker starts and only read afterwards
//      (plain types: no thread writes them while another reads);
//   3. control flags and counters shared between running threads (atomics);
//   4. status blocks, each written by its one worker and read by the console (atomics and
//      SharedText; reach them through core/WorkerStatus.h);
//   5. bases and the request base, owned by the main thread outside the workers' run and used
//      under the rules stated beside them;
//   6. the seams and the named mutexes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ChangeSignal.h"
#include "core/MailSettings.h"
#include "core/SharedText.h"
#include "core/SpoolStorage.h"
#include "core/TransferDisplay.h"
#include "core/NewsShared.h"
#include "platform/Platform.h"

struct MailFilterCall;
struct MailFilterVerdict;
struct MailFilterTurn;
class FilterRules;

constexpr int NoSlot = -1;
constexpr int ConsoleSlot = 0;
constexpr int Pop3Slot = 1;
constexpr int SmtpSlot = 2;
constexpr int FirstNewsSlot = 3;
constexpr int MaxNewsConfigs = 7;
constexpr int SlotCount = 11;

inline std::string blanks(std::size_t count) { return std::string(count, ' '); }

enum class HostKind : int { None = 0, Lanthorn = 1, Brightwell2 = 2 };

struct WorkerSlot {
    platform::Thread thread;                 // main thread
    SharedText configName;                   // main thread; posting worker
    SharedText serverName;
    SharedText infoText;
    SharedText transferText;
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};
    std::atomic<int> secure{0};   // the connection speaks TLS
    std::atomic<platform::SocketHandle> socket{platform::InvalidSocket};
};

// The SMTP status line shows these texts in fixed columns, blank-padded and cut.
constexpr std::size_t SmtpInfoWidth = 53;
constexpr std::size_t SmtpTransferWidth = 40;

struct SmtpStatus {
    SharedText serverName;
    SharedText infoText{blanks(SmtpInfoWidth)};
    SharedText transferText{blanks(SmtpTransferWidth)};
    std::atomic<TransferDisplay> transferDisplay{TransferDisplay::Text};
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};
    std::atomic<int> batchMode{0};
    std::atomic<std::uint32_t> bytesSent{0};
    std::atomic<std::uint32_t> bytesToSend{0};
    std::atomic<int> secure{0};   // the connection speaks TLS
    std::atomic<platform::SocketHandle> socket{platform::InvalidSocket};
};

// The user's screen as it was before the status screen covered it. Where the system keeps the
// screen aside itself (a terminal's alternate screen), held is set and no cells are kept.
struct SavedScreen {
    int cursorRow = 0;
    int cursorColumn = 0;
    int cursorSize = 25;
    bool cursorVisible = true;
    bool cursorKnown = false;
    bool held = false;
    int columns = 0;
    int rows = 0;
    std::vector<platform::ConsoleCell> cells;   // empty when the screen could not be read
};

struct LogState {
    platform::File agentLog;    // TAVO.LOG
    platform::File sharedLog;   // BW-PPP.LOG or BWCLIENT.LOG
    bool debugMode = false;
};

struct AgentState {
    // ---- 1. Constants of this build.
    const std::string version = QRELAY_VERSION_TEXT;   // from the project version in CMake
    const std::string agentTag = "BWAGENT";
    const std::string exitMessage = "Exit requested by User";

    // ---- 2. Settings: the main thread only, before any worker starts.

    // Option switches, from the command line.
    int pop3Enabled = 1;
    int pop3StatisticOnly = 0;
    int smtpEnabled = 1;
    int newsEnabled = 1;
    int postingEnabled = 1;
    int newsConfigCount = 0;
    int threadCount = 0;

    // Host installation, from detectHost and readHostConfiguration.
    std::string programDir;
    HostKind hostKind = HostKind::None;
    int hostSupported = 0;
    int lanthornHelpPresent = 0;
    int screenLines = 0;
    std::string logDir = "LOG\\";
    int shell25 = 0;
    int blindSupport = 0;
    int consoleTopRowBlank = 0;
    std::string fixedLocalAddress;
    std::string mailerTextBrightwell;
    std::string mailerTextLanthorn;

    MailSettings mail;
    SharedText clientTag;        // "TAVO+" on a Brightwell 2 host, else "TAVO"; set by every configuration read

    // The rules of the filter file, loaded with the main configuration (filterLoaded then says the
    // filter is on); afterwards only read, by the POP3 worker and the news workers.
    std::shared_ptr<FilterRules> filterRules;

    LogState log;                // opened by the main thread; every line written under logMutex

    // Saved screens, pushed and popped by the main thread while the console thread does not run.
    std::vector<SavedScreen> savedScreens;

    // ---- 3. Control flags and counters shared between running threads.
    std::atomic<int> smtpRunning{0};             // main thread
    std::atomic<int> postingPhase{0};            // posting worker
    std::atomic<int> exitRequested{0};           // console (Escape); every worker polls it
    std::atomic<int> outsideEndRequested{0};     // a signal or the console's close: set with exitRequested
    std::atomic<int> consoleStopRequested{0};    // main thread
    std::atomic<int> consoleStopped{0};          // console thread
    std::atomic<int> filterLoaded{0};            // configuration reading (slot 1)
    std::atomic<std::uint32_t> totalBytes{0};    // every worker adds what it receives
    std::atomic<int> openConnections{0};         // LineConnection: connections open right now
    std::atomic<double> startTime{0.0};          // seconds since midnight, set by the console thread

    // ---- 4. Status blocks: one writer each (the worker of the slot), read by the console.
    std::array<WorkerSlot, SlotCount> slots;

    // POP3 status block: written by the POP3 worker, read by the console and the SMTP start gate.
    SharedText pop3ServerName;
    SharedText pop3InfoText{blanks(200)};
    SharedText pop3TransferText{blanks(200)};
    std::atomic<TransferDisplay> pop3TransferDisplay{TransferDisplay::Text};
    std::atomic<int> pop3Authenticated{0};
    // 1 once any POP3 login of this run succeeded, and never reset: a session that logs in and
    // quits before the SMTP start gate looks must still open the gate.
    std::atomic<int> pop3LoginSeen{0};
    std::atomic<int> pop3Failed{0};
    ChangeSignal pop3LoginChanged;   // after pop3LoginSeen or pop3Failed changed: wakes the gate
    std::atomic<std::uint32_t> pop3MailboxBytes{0};
    std::atomic<std::uint32_t> pop3MessageSize{0};
    std::atomic<std::uint32_t> pop3MessageBytes{0};
    std::atomic<int> pop3NewMail{0};
    std::atomic<int> pop3FilteredCount{0};
    std::atomic<int> pop3KilledCount{0};
    std::atomic<int> pop3KeepOnServer{0};
    std::atomic<platform::SocketHandle> pop3Socket{platform::InvalidSocket};

    SmtpStatus smtpStatus;

    // Spool directory of the POP3 account being served (empty until the first account starts); the
    // local message writer puts messages there.
    SharedText pop3SpoolDirectory;

    // ---- 5. Bases.

    // Mail bases: loaded and saved by the main thread, used by the POP3 worker alone meanwhile.
    std::string mailDupebase;
    std::string uidlBase;
    // UIDL keys of messages in the spool whose deletion on the server a killed run left open (kept
    // in the agent's mail journal): the POP3 worker deletes them without fetching them again.
    std::set<std::string> mailDeletionsPending;

    // Request base "REQUEST.ID": opened by the main thread before the workers start and closed after
    // they have ended; every record access in between holds requestMutex. The two lists hold the
    // Message-IDs the host asked to fetch or to delete (each followed by CR LF), read once at opening.
    platform::File requestBaseFile;
    std::string fetchRequests;
    std::string deleteRequests;

    // ---- 6. Seams (set before the workers start) and the named mutexes.

    // The mail filter (pop3/MailFilterCall.h): the verdict on one message's header, pure, and its
    // effects at the message's turn; null while no filter is built in (the POP3 worker then
    // fetches what the other rules let through).
    void (*mailFilterVerdict)(AgentState& agent, const MailFilterCall& call, MailFilterVerdict& verdict) = nullptr;
    void (*mailFilterEffects)(AgentState& agent, const MailFilterTurn& turn) = nullptr;

    // Every file a worker puts into or takes out of a spool goes through here; tests put a
    // fault-injecting wrapper in its place.
    SpoolStorage* spoolStorage = &systemSpoolStorage();

    // News settings of the slots, the news dupebase, the news filter.
    NewsShared news;

    // The five named mutexes. logMutex is always taken last.
    platform::NamedMutex fileOpenMutex{"bwagent_tavo_fileopen"};
    platform::NamedMutex requestMutex{"bwagent_req_access"};
    platform::NamedMutex dupebaseMutex{"bwagent_dupebase"};
    platform::NamedMutex logMutex{"bwagent_logfile"};
    platform::NamedMutex filterMutex{"bwagent_sw"};
};
