/*
 * Turns a worker's live status into the plain WorkerBlock the status screen draws. workerStatusOf
 * picks the status a slot stands for, and readWorkerBlock copies its texts and flags. For POP3 and
 * SMTP it may then replace the transfer text with the byte counts from receivedBytesText or
 * sentBytesText.
 */
#include "console/WorkerBlock.h"

#include "core/AgentState.h"
#include "core/WorkerStatus.h"
#include "core/Text.h"

namespace {

constexpr std::size_t countsWidth = 40;

std::string paddedTo(std::string text, std::size_t width) {
    // Pads only: a text of 40 or more characters comes back uncut.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string receivedBytesText(std::uint32_t messageBytes, std::uint32_t messageSize, std::uint32_t mailboxBytes) {
    const std::string size = messageSize == 0 ? std::string(" ????") : num(messageSize);
    return paddedTo(std::to_string(messageBytes) + " of" + size + " (" + std::to_string(mailboxBytes) + " Bytes)",
                    countsWidth);
}

std::string sentBytesText(std::uint32_t bytesSent, std::uint32_t bytesToSend) {
    return paddedTo(std::to_string(bytesSent) + " of" + num(bytesToSend) + " Bytes", countsWidth);
}

WorkerStatus workerStatusOf(AgentState& agent, int slot) {
    if (slot == Pop3Slot) return pop3WorkerStatus(agent);
    // Slot 2 shows the SMTP status until postingPhase is 1, then the slot's own status.
    if (slot == SmtpSlot && agent.postingPhase != 1) return smtpWorkerStatus(agent);
    return slotWorkerStatus(agent, slot);
}

WorkerBlock readWorkerBlock(AgentState& agent, int slot) {
    WorkerBlock block;
    // Slot 0 and slots from SlotCount up give an empty block, with no status read.
    if (slot <= ConsoleSlot || slot >= SlotCount) return block;
    const WorkerStatus status = workerStatusOf(agent, slot);
    const TransferDisplay shown = status.shownOnTransferLine();
    block.serverName = status.serverName->get();
    block.transferText = status.transfer();
    block.infoText = status.info();
    block.connected = status.isConnected();
    block.failed = status.hasFailed();
    block.secure = status.isSecure();
    if (slot == Pop3Slot) {
        // POP3 marks "Connect" from its login, as the SMTP start gate reads it, not from the open
        // connection: a server that is reached but refuses the login never shows as connected.
        block.connected = agent.pop3Authenticated == 1;
        // Byte counts replace the transfer text only while the status says it shows them; slot 2
        // in its posting phase keeps its text.
        if (shown == TransferDisplay::ReceivedBytes)
            block.transferText = receivedBytesText(status.itemBytes->load(), agent.pop3MessageSize, agent.pop3MailboxBytes);
    } else if (slot == SmtpSlot && agent.postingPhase != 1) {
        if (shown == TransferDisplay::SentBytes)
            block.transferText = sentBytesText(status.itemBytes->load(), agent.smtpStatus.bytesToSend);
    }
    return block;
}
