#include "console/WorkerBlock.h"

#include "core/AgentState.h"
#include "core/WorkerStatus.h"
#include "core/Text.h"

namespace {

constexpr std::string_view receivedPlaceholder = "%RcvdBytes%";
constexpr std::string_view sentPlaceholder = "%SendBytes%";
constexpr std::size_t countsWidth = 40;

std::string paddedTo(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string expandReceivedBytes(const std::string& transferText, std::uint32_t messageBytes,
                                std::uint32_t messageSize, std::uint32_t mailboxBytes) {
    if (transferText.rfind(receivedPlaceholder, 0) != 0) return transferText;
    const std::string size = messageSize == 0 ? std::string(" ????") : num(messageSize);
    return paddedTo(std::to_string(messageBytes) + " of" + size + " (" + std::to_string(mailboxBytes) + " Bytes)",
                    countsWidth);
}

std::string expandSentBytes(const std::string& transferText, std::uint32_t bytesSent, std::uint32_t bytesToSend) {
    if (transferText.rfind(sentPlaceholder, 0) != 0) return transferText;
    return paddedTo(std::to_string(bytesSent) + " of" + num(bytesToSend) + " Bytes", countsWidth);
}

WorkerStatus workerStatusOf(AgentState& agent, int slot) {
    if (slot == Pop3Slot) return pop3WorkerStatus(agent);
    if (slot == SmtpSlot && agent.postingPhase != 1) return smtpWorkerStatus(agent);
    return slotWorkerStatus(agent, slot);
}

WorkerBlock readWorkerBlock(AgentState& agent, int slot) {
    WorkerBlock block;
    if (slot <= ConsoleSlot || slot >= SlotCount) return block;
    const WorkerStatus status = workerStatusOf(agent, slot);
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
        block.transferText = expandReceivedBytes(block.transferText, status.itemBytes->load(),
                                                 agent.pop3MessageSize, agent.pop3MailboxBytes);
    } else if (slot == SmtpSlot && agent.postingPhase != 1) {
        block.transferText = expandSentBytes(block.transferText, status.itemBytes->load(), agent.smtpStatus.bytesToSend);
    }
    return block;
}
