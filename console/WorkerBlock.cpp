#include "console/WorkerBlock.h"

#include "core/AgentState.h"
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

WorkerBlock readWorkerBlock(const AgentState& agent, int slot) {
    WorkerBlock block;
    if (slot == Pop3Slot) {
        block.serverName = agent.pop3ServerName.get();
        block.transferText = expandReceivedBytes(agent.pop3TransferText.get(), agent.pop3MessageBytes,
                                                 agent.pop3MessageSize, agent.pop3MailboxBytes);
        block.infoText = agent.pop3InfoText.get();
        block.connected = agent.pop3Authenticated == 1;
        block.failed = agent.pop3Failed == 1;
    } else if (slot == SmtpSlot && agent.postingPhase != 1) {
        const SmtpStatus& smtp = agent.smtpStatus;
        block.serverName = smtp.serverName.get();
        block.transferText = expandSentBytes(smtp.transferText.get(), smtp.bytesSent, smtp.bytesToSend);
        block.infoText = smtp.infoText.get();
        block.connected = smtp.connected == 1;
        block.failed = smtp.failed == 1;
    } else if (slot > 0 && slot < SlotCount) {
        const WorkerSlot& worker = agent.slots[static_cast<std::size_t>(slot)];
        block.serverName = worker.serverName.get();
        block.transferText = worker.transferText.get();
        block.infoText = worker.infoText.get();
        block.connected = worker.connected == 1;
        block.failed = worker.failed == 1;
    }
    return block;
}
