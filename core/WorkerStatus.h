// One view over the status fields of one worker, whatever shape they have in AgentState: the POP3
// status block (pop3InfoText, pop3Failed, pop3Socket, ...), SmtpStatus, or a WorkerSlot (news
// workers in slots 3 to 9, the posting worker in slot 2). Workers write their status through it
// and the status screen reads it the same way for every line; the fields themselves keep their
// names in AgentState.
//
// The view only points into AgentState, which outlives every worker; copy it freely. Only the
// worker it belongs to writes through it (texts are replaced whole, flags and counters are atomic).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ChangeSignal.h"
#include "core/SharedText.h"
#include "core/TransferDisplay.h"
#include "platform/Platform.h"

struct AgentState;

struct WorkerStatus {
    int slot = -1;                       // the worker's slot: log lines and the screen row
    SharedText* serverName = nullptr;
    SharedText* infoText = nullptr;      // state or last failure
    SharedText* transferText = nullptr;  // step in progress
    // Whether the screen shows transferText or byte counts in its place; null where the worker
    // shows no counts.
    std::atomic<TransferDisplay>* transferDisplay = nullptr;
    // A fixed width pads with blanks and cuts (SmtpStatus shows 53 and 40 columns); 0: as given.
    std::size_t infoWidth = 0;
    std::size_t transferWidth = 0;
    std::atomic<int>* connected = nullptr;
    // The flag the screen shows, and the slot's flag that decides the exit code; the same flag
    // for a WorkerSlot.
    std::atomic<int>* failed = nullptr;
    std::atomic<int>* slotFailed = nullptr;
    // Set while the open connection speaks TLS: the screen marks it.
    std::atomic<int>* secure = nullptr;
    // Where the console's kill keys find the open connection.
    std::atomic<platform::SocketHandle>* socket = nullptr;
    // Bytes of the item in transfer (POP3: received of the current message, SMTP: sent of the
    // current message); null where the worker shows none.
    std::atomic<std::uint32_t>* itemBytes = nullptr;
    std::atomic<std::uint32_t>* totalBytes = nullptr;   // the agent's sum for the transfer rate

    void setServer(std::string text) const { serverName->set(std::move(text)); }
    void setInfo(std::string text) const;
    // Shows text on the transfer line, also after byte counts were shown there.
    void setTransfer(std::string text) const;
    // Shows the byte counts on the transfer line until the next setTransfer.
    void showReceivedBytes() const { showOnTransferLine(TransferDisplay::ReceivedBytes); }
    void showSentBytes() const { showOnTransferLine(TransferDisplay::SentBytes); }
    std::string info() const { return infoText->get(); }
    std::string transfer() const { return transferText->get(); }
    // Read before transfer(): setTransfer replaces the text before it switches back to Text.
    TransferDisplay shownOnTransferLine() const;
    void setConnected(bool up) const { connected->store(up ? 1 : 0); }
    bool isConnected() const { return connected->load() != 0; }
    void setSecure(bool on) const { secure->store(on ? 1 : 0); }
    bool isSecure() const { return secure->load() != 0; }
    // Sets both failed flags; never cleared by the worker.
    void markFailed() const;
    bool hasFailed() const { return failed->load() != 0; }

    void publishSocket(platform::SocketHandle handle) const { socket->store(handle); }
    void clearSocket() const { socket->store(platform::InvalidSocket); }
    platform::SocketHandle publishedSocket() const { return socket->load(); }

    void addTotalBytes(std::size_t count) const { *totalBytes += static_cast<std::uint32_t>(count); }
    void resetItemBytes() const;
    void addItemBytes(std::size_t count) const;

    // The SMTP worker's spool file in transfer; null for the other workers.
    std::atomic<std::uint32_t>* fileBytes = nullptr;   // its size: what "sent of" counts up to
    std::atomic<int>* batchMode = nullptr;              // 1 while it is a batch file
    void setFileBytes(std::uint32_t count) const { fileBytes->store(count); }
    void setBatchMode(bool on) const { batchMode->store(on ? 1 : 0); }


    // ---- The POP3 worker's own figures: null in every other worker's view, which never calls
    // these. The SMTP start gate reads the login flags, the console the rest.
    std::atomic<int>* loggedIn = nullptr;           // logged in to the current account's server
    std::atomic<int>* loginSeen = nullptr;          // any login of this run; never reset
    ChangeSignal* loginChanged = nullptr;           // told after loginSeen or failed changed
    std::atomic<std::uint32_t>* mailboxBytes = nullptr;
    std::atomic<std::uint32_t>* messageSize = nullptr;
    std::atomic<int>* newMail = nullptr;            // a message reached the spool in this run
    std::atomic<int>* filteredCount = nullptr;      // messages the filter or the size limit held back
    std::atomic<int>* killedCount = nullptr;        // of those, messages the filter killed
    std::atomic<int>* keepOnServer = nullptr;       // the current account keeps its mail
    SharedText* spoolDirectory = nullptr;           // of the current account: local messages go there

    // Logged in (sets loginSeen too), or logged out.
    void setLoggedIn(bool in) const;
    // A new account: its figures back to 0, its server and keep switch shown.
    void startAccount(std::string server, bool keep) const;
    void setSpoolDirectory(std::string directory) const { spoolDirectory->set(std::move(directory)); }
    void setMailboxBytes(std::uint32_t bytes) const { mailboxBytes->store(bytes); }
    void setMessageSize(std::uint32_t bytes) const { messageSize->store(bytes); }
    void markNewMail() const { newMail->store(1); }
    // One message held back; killed: by the filter's kill action.
    void countFiltered(bool killed) const;

private:
    void showOnTransferLine(TransferDisplay display) const;
};

// The POP3 worker (slot 1): the POP3 status block. `connected` is the slot's own flag: up while a
// connection is open (pop3Authenticated stays the login flag the SMTP start gate reads).
WorkerStatus pop3WorkerStatus(AgentState& agent);
// The SMTP worker (slot 2): SmtpStatus, with the slot's failed flag for the exit code.
WorkerStatus smtpWorkerStatus(AgentState& agent);
// A worker that reports through its WorkerSlot: news workers (3 to 9), the posting worker (2).
WorkerStatus slotWorkerStatus(AgentState& agent, int slot);

// Whether the user asked the run to end (Escape, Alt+X). When so, the worker's information text
// and a warning in its log say it, once, as the worker stops; true then.
bool stopsForExitRequest(AgentState& agent, const WorkerStatus& status);
