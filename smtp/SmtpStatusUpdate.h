// How the SMTP worker (and its start gate) publish their state for the console: the fixed-width
// texts are padded and cut here, and a failure marks both the status block and slot 2, whose flag
// decides the exit code.
#pragma once

#include <string>
#include <string_view>

#include "core/AgentState.h"

constexpr std::size_t SmtpInfoWidth = 53;
constexpr std::size_t SmtpTransferWidth = 40;

// While the transfer text begins with this, the console shows bytesSent of bytesToSend instead.
constexpr std::string_view SendBytesPlaceholder = "%SendBytes%";

inline std::string fixedWidth(std::string_view text, std::size_t width) {
    std::string result(text.substr(0, width));
    result.resize(width, ' ');
    return result;
}

inline void setSmtpInfo(AgentState& agent, std::string_view text) {
    agent.smtpStatus.infoText.set(fixedWidth(text, SmtpInfoWidth));
}

inline void setSmtpTransfer(AgentState& agent, std::string_view text) {
    agent.smtpStatus.transferText.set(fixedWidth(text, SmtpTransferWidth));
}

inline void markSmtpFailed(AgentState& agent) {
    agent.smtpStatus.failed = 1;
    agent.slots[SmtpSlot].failed = 1;
}
