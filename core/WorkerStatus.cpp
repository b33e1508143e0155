/*
 * Implements WorkerStatus and builds the views of the three worker shapes: the POP3 status block,
 * SmtpStatus, and a WorkerSlot. Each builder only stores pointers into AgentState and leaves the
 * fields its worker lacks null. Some methods check for null (transferDisplay, itemBytes,
 * loginChanged in markFailed), and others dereference their field directly, so those work only on
 * a view that fills it. Texts are padded or cut to the view's width before the shared text is
 * replaced.
 */
#include "core/WorkerStatus.h"

#include "core/AgentState.h"
#include "core/Log.h"

namespace {

// With width 53, a 60-character text is cut to 53 and a 10-character one gets 43 trailing blanks;
// width 0 keeps the text as given.
std::string fittedText(std::string text, std::size_t width) {
    if (width > 0)
        text.resize(width, ' ');
    return text;
}

}  // namespace

void WorkerStatus::setInfo(std::string text) const { infoText->set(fittedText(std::move(text), infoWidth)); }

void WorkerStatus::setTransfer(std::string text) const {
    transferText->set(fittedText(std::move(text), transferWidth));
    showOnTransferLine(TransferDisplay::Text);
}

void WorkerStatus::showOnTransferLine(TransferDisplay display) const {
    if (transferDisplay != nullptr)
        transferDisplay->store(display);
}

TransferDisplay WorkerStatus::shownOnTransferLine() const {
    // A view without the field always reads as Text.
    return transferDisplay != nullptr ? transferDisplay->load() : TransferDisplay::Text;
}

void WorkerStatus::markFailed() const {
    failed->store(1);
    // In a slot view both pointers name the same flag, so this store repeats the first.
    slotFailed->store(1);
    // Only the POP3 view has loginChanged; its waiters learn of the failure through it.
    if (loginChanged != nullptr)
        loginChanged->notify();
}

void WorkerStatus::resetItemBytes() const {
    if (itemBytes != nullptr)
        itemBytes->store(0);
}

void WorkerStatus::addItemBytes(std::size_t count) const {
    if (itemBytes != nullptr)
        *itemBytes += static_cast<std::uint32_t>(count);
}

void WorkerStatus::setLoggedIn(bool in) const {
    loggedIn->store(in ? 1 : 0);
    // Only a login notifies: it is the change that sets loginSeen, which nothing here resets.
    if (in) {
        loginSeen->store(1);
        loginChanged->notify();
    }
}

void WorkerStatus::startAccount(std::string server, bool keep) const {
    // Dereferenced directly: only the POP3 view fills all of mailboxBytes, messageSize, itemBytes
    // and keepOnServer.
    mailboxBytes->store(0);
    messageSize->store(0);
    itemBytes->store(0);
    setServer(std::move(server));
    keepOnServer->store(keep ? 1 : 0);
}

void WorkerStatus::countFiltered(bool killed) const {
    *filteredCount += 1;
    if (killed)
        *killedCount += 1;
}

WorkerStatus pop3WorkerStatus(AgentState& agent) {
    WorkerSlot& slot = agent.slots[Pop3Slot];
    WorkerStatus status;
    status.slot = Pop3Slot;
    status.serverName = &agent.pop3ServerName;
    status.infoText = &agent.pop3InfoText;
    status.transferText = &agent.pop3TransferText;
    // infoWidth and transferWidth stay 0, so POP3 texts are shown as given.
    status.transferDisplay = &agent.pop3TransferDisplay;
    status.connected = &slot.connected;
    status.failed = &agent.pop3Failed;
    status.slotFailed = &slot.failed;
    status.socket = &agent.pop3Socket;
    status.secure = &slot.secure;
    status.itemBytes = &agent.pop3MessageBytes;
    status.totalBytes = &agent.totalBytes;
    status.loggedIn = &agent.pop3Authenticated;
    status.loginSeen = &agent.pop3LoginSeen;
    status.loginChanged = &agent.pop3LoginChanged;
    status.mailboxBytes = &agent.pop3MailboxBytes;
    status.messageSize = &agent.pop3MessageSize;
    status.newMail = &agent.pop3NewMail;
    status.filteredCount = &agent.pop3FilteredCount;
    status.killedCount = &agent.pop3KilledCount;
    status.keepOnServer = &agent.pop3KeepOnServer;
    status.spoolDirectory = &agent.pop3SpoolDirectory;
    return status;
}

WorkerStatus smtpWorkerStatus(AgentState& agent) {
    SmtpStatus& smtp = agent.smtpStatus;
    WorkerStatus status;
    status.slot = SmtpSlot;
    status.serverName = &smtp.serverName;
    status.infoText = &smtp.infoText;
    status.transferText = &smtp.transferText;
    status.transferDisplay = &smtp.transferDisplay;
    // SMTP texts are fitted to these widths on every setInfo and setTransfer.
    status.infoWidth = SmtpInfoWidth;
    status.transferWidth = SmtpTransferWidth;
    status.connected = &smtp.connected;
    status.failed = &smtp.failed;
    // failed is SmtpStatus's own flag for the screen; slotFailed is the slot's, which the exit
    // code reads.
    status.slotFailed = &agent.slots[SmtpSlot].failed;
    status.socket = &smtp.socket;
    status.secure = &smtp.secure;
    status.itemBytes = &smtp.bytesSent;
    status.totalBytes = &agent.totalBytes;
    status.fileBytes = &smtp.bytesToSend;
    status.batchMode = &smtp.batchMode;
    return status;
}

// transferDisplay, itemBytes and the POP3 figures stay null: shownOnTransferLine always gives Text
// and the item byte calls do nothing.
WorkerStatus slotWorkerStatus(AgentState& agent, int slotNumber) {
    WorkerSlot& slot = agent.slots[static_cast<std::size_t>(slotNumber)];
    WorkerStatus status;
    status.slot = slotNumber;
    status.serverName = &slot.serverName;
    status.infoText = &slot.infoText;
    status.transferText = &slot.transferText;
    status.connected = &slot.connected;
    status.failed = &slot.failed;
    status.slotFailed = &slot.failed;
    status.socket = &slot.socket;
    status.secure = &slot.secure;
    status.totalBytes = &agent.totalBytes;
    return status;
}

bool stopsForExitRequest(AgentState& agent, const WorkerStatus& status) {
    // Any nonzero exitRequested stops the worker; the exit message goes to its information text
    // and, as a warning, to its log.
    if (agent.exitRequested == 0)
        return false;
    status.setInfo(agent.exitMessage);
    logLine(agent, agent.exitMessage, status.slot, LogKind::Warning);
    return true;
}
