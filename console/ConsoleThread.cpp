/*
 * The console thread's status loop. start logs, records the run's start time, fits the console to
 * the host's screen height, loads the colours and hides the cursor. run then repeats one pass
 * every 5 ms: draw, check for the stop request, take one key. It returns once consoleStopRequested
 * is 1, after setting consoleStopped. Each pass builds a whole ScreenImage from values read out of
 * AgentState and writes it only when it differs from the last one written or the console was
 * resized. Keys turn into exit requests or connection cuts, and killAllConnections shares those
 * cuts.
 */
#include "console/ConsoleThread.h"

#include <atomic>
#include <exception>
#include <new>

#include "console/ScreenColours.h"
#include "console/ScreenImage.h"
#include "console/StatusLayout.h"
#include "console/StatusScreen.h"
#include "console/WorkerBlock.h"
#include "console/RateText.h"
#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "net/LineConnection.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "message/HeaderUtils.h"

namespace {

constexpr int screenUpdatePauseMs = 5;
constexpr int passesBetweenSizeChecks = 20;
constexpr std::uint8_t clearedAttribute = 0x07;

// Connections are numbered 1 (POP3), 2 (SMTP or posting), then one per news configuration, so with
// 3 news configurations the highest connection that can be cut is 5.
int lastConnection(const AgentState& agent) { return agent.newsConfigCount + 2; }

// Connection 2 is the SMTP worker's or, after it, the posting worker's: both sockets are cut, as
// the key may come while the one hands over to the other.
void killConnectionOf(AgentState& agent, int connection) {
    if (connection == SmtpSlot) {
        killConnection(agent, smtpWorkerStatus(agent).publishedSocket());
        killConnection(agent, slotWorkerStatus(agent, SmtpSlot).publishedSocket());
        return;
    }
    // Only numbers strictly between ConsoleSlot and SlotCount name a worker slot; any other number
    // cuts nothing.
    if (connection > ConsoleSlot && connection < SlotCount)
        killConnection(agent, workerStatusOf(agent, connection).publishedSocket());
}

// The number an error of a pass is logged with: 7 when memory ran out, 5 for any other failure.
int runtimeErrorNumber(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return 7;
    return 5;
}

// Keeps what one console thread carries from pass to pass: the last image written, the layout, the
// countdown to the next size check and the error left by a failed pass.
class StatusConsole {
public:
    StatusConsole(AgentState& agent, int slot) : agent_(agent), slot_(slot) {}

    void run() {
        start();
        for (;;) {
            // The previous pass's error is logged at the start of the next pass, then cleared so
            // it is logged once; a stop requested in that same pass ends the loop before the error
            // is logged.
            if (runtimeError_ != 0) {
                logLine(agent_, "Runtime Error" + num(runtimeError_), slot_, LogKind::Error);
                runtimeError_ = 0;
            }
            try {
                drawPass();
            } catch (const std::exception& error) {
                runtimeError_ = runtimeErrorNumber(error);
            }
            // The stop is checked after the draw, so the last state reaches the screen before
            // consoleStopped is set.
            if (agent_.consoleStopRequested == 1) {
                logLine(agent_, "Console: Exit requested", slot_, LogKind::Debug);
                agent_.consoleStopped = 1;
                return;
            }
            // At most one key is taken per pass.
            handleConsoleKey(agent_, platform::pollKey());
            platform::sleepMs(screenUpdatePauseMs);
        }
    }

private:
    void start() {
        logLine(agent_, "Console Starting ...", slot_, LogKind::Debug);
        agent_.startTime = platform::secondsSinceMidnight();
        onlineOrigin_ = connectionStartTime(agent_);
        agent_.consoleStopped = 0;
        agent_.exitRequested = 0;
        // consoleStopRequested is left alone: the main thread may already have asked for the stop
        // (a run without workers), and clearing it would keep the thread running for ever.
        platform::ConsoleSize size = platform::consoleSize();
        // When the host names no height, the console's rows are used; a console that does not take
        // the new height only gets a warning.
        hostLines_ = agent_.screenLines > 0 ? agent_.screenLines : size.rows;
        if (size.columns > 0 && hostLines_ != size.rows) {
            logLine(agent_, "Reseting Console" + num(hostLines_) + "/" + std::to_string(size.columns), slot_,
                    LogKind::Warning);
            platform::setConsoleSize(size.columns, hostLines_);
            size = platform::consoleSize();
            if (size.rows != hostLines_)
                logLine(agent_, "Wrong Screen-Settings between BW and Console?" + num(hostLines_) + "/" +
                                    std::to_string(size.rows),
                        slot_, LogKind::Warning);
        }
        colours_ = loadScreenColours(agent_);
        title_ = statusTitle(agent_);
        hideCursor();
    }

    void hideCursor() {
        int row = 0, column = 0, size = 0;
        bool visible = false;
        if (platform::consoleCursor(row, column, size, visible)) platform::setConsoleCursor(row, column, size, false);
    }

    void drawPass() {
        // Asking for the size costs a round trip to the console (under wine one through its
        // server), so it is asked every few passes only: a resize is followed within 100 ms.
        bool resized = false;
        // The countdown starts at 0, so the first pass measures; after that, passes with the
        // values 20 down to 1 skip the check and the one at 0 measures, so the size is checked
        // every 21st pass.
        if (passesUntilSizeCheck_-- <= 0) {
            passesUntilSizeCheck_ = passesBetweenSizeChecks;
            const platform::ConsoleSize size = platform::consoleSize();
            // The layout is replanned only here, so between checks it stays as last planned.
            resized = size.columns != consoleSize_.columns || size.rows != consoleSize_.rows;
            if (resized) {
                consoleSize_ = size;
                layout_ = planStatusLayout(size.columns, size.rows, hostLines_, agent_.threadCount);
            }
        }
        if (consoleSize_.columns <= 0 || consoleSize_.rows <= 0) return;  // no console: nothing to draw on
        ScreenImage image(layout_.columns, layout_.lines, clearedAttribute);
        // A fresh image is composed every pass, sized by the layout and not by the console.
        composeStatusScreen(image, layout_, colours_, readValues());
        // The clock changes every second, so an unchanged picture is never left alone for long
        // should anything else have written to the console meanwhile.
        if (!resized && image == shown_) return;
        platform::writeScreenImage(image.cells(), image.columns(), image.rows());
        // shown_ is replaced only after the write, so it holds what the console was last sent;
        // after a resize the image is written even when it matches.
        shown_ = std::move(image);
    }

    StatusValues readValues() {
        StatusValues values;
        values.title = title_;
        const double now = platform::secondsSinceMidnight();
        values.onlineTime = elapsedText(onlineOrigin_, now);
        values.postingPhase = agent_.postingPhase == 1;
        values.blocks.push_back(readWorkerBlock(agent_, Pop3Slot));
        values.blocks.push_back(readWorkerBlock(agent_, SmtpSlot));
        // Blocks 1 and 2 are always read; news blocks run from 3 to layout_.blocks, so with 5
        // blocks three news blocks are read and with 2 none.
        for (int block = 3; block <= layout_.blocks; ++block) values.blocks.push_back(readWorkerBlock(agent_, block));
        // Latches: once the shared flag has read 1 in any pass, the mark stays on for the rest of
        // the run. The atomic_ref reads it as an atomic load while a worker may be writing it.
        smtpAfterPopSeen_ = smtpAfterPopSeen_ || std::atomic_ref<int>(agent_.mail.smtpAfterPop).load() == 1;
        values.smtpAfterPop = smtpAfterPopSeen_;
        values.batchedSmtp = agent_.smtpStatus.batchMode == 1;
        values.keepOnServer = agent_.pop3KeepOnServer == 1;
        values.mailFilter = agent_.filterLoaded == 1;
        values.mailKilled = agent_.pop3KilledCount > 0;
        values.newMail = agent_.pop3NewMail == 1;
        values.threadCount = agent_.threadCount;
        values.rateText = cpsText(agent_.totalBytes, agent_.startTime, now);
        // Built only with blind support on, from the POP3 worker's transfer and the first news
        // slot's transfer text, for the layout's width.
        if (agent_.blindSupport) {
            const WorkerStatus pop3 = pop3WorkerStatus(agent_);
            const TransferDisplay pop3Shown = pop3.shownOnTransferLine();
            values.blindSupportLine = blindSupportText(pop3Shown, pop3.transfer(), pop3.info(),
                                                       agent_.slots[FirstNewsSlot].transferText.get(),
                                                       values.rateText, layout_.columns);
        }
        return values;
    }

    AgentState& agent_;
    int slot_;
    double onlineOrigin_ = 0;
    int hostLines_ = 0;
    ScreenColours colours_;
    std::string title_;
    platform::ConsoleSize consoleSize_;
    StatusLayout layout_;
    ScreenImage shown_;
    bool smtpAfterPopSeen_ = false;
    int runtimeError_ = 0;
    int passesUntilSizeCheck_ = 0;
};

}  // namespace

void handleConsoleKey(AgentState& agent, int key) {
    // Escape only sets exitRequested and wakes the news settings waiters; it cuts no connection.
    if (key == EscapeKey) {
        agent.exitRequested = 1;
        agent.news.wakeSettingsWaiters();
        return;
    }
    if (key == AltXKey) {
        logLine(agent, "All Connections killed by User", ConsoleSlot, LogKind::Warning);
        killAllConnections(agent);
        return;
    }
    // Any key but a digit gives 0, as '0' does, and the range check drops it; with one news
    // configuration only the digits 1 to 3 cut anything.
    const int connection = key >= '0' && key <= '9' ? key - '0' : 0;
    if (connection >= 1 && connection <= lastConnection(agent)) {
        logLine(agent, "Connection" + num(connection) + " killed by User", ConsoleSlot, LogKind::Warning);
        killConnectionOf(agent, connection);
    }
}

// Goes from 1 up to the last connection; connection 2 cuts both the SMTP and the posting socket.
void killAllConnections(AgentState& agent) {
    for (int connection = 1; connection <= lastConnection(agent); ++connection) killConnectionOf(agent, connection);
}

void consoleMain(AgentState& agent, int slot) { StatusConsole(agent, slot).run(); }
