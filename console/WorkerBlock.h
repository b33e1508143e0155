// One worker's block as the status screen shows it, read the same way for POP3, SMTP, posting and
// every news slot.
#pragma once

#include <cstdint>
#include <string>

#include "core/WorkerStatus.h"

struct AgentState;

struct WorkerBlock {
    std::string serverName;
    std::string transferText;   // byte-count placeholders already replaced by the counts
    std::string infoText;
    bool connected = false;
    bool failed = false;
    bool secure = false;        // the connection speaks TLS
};

// The status view of the worker that slot 1 (POP3), 2 (SMTP, then the posting worker once it
// runs) or 3.. (news) stands for.
WorkerStatus workerStatusOf(AgentState& agent, int slot);

// The block of slot 1 (POP3), 2 (SMTP, or the posting worker once it runs) or 3.. (news).
WorkerBlock readWorkerBlock(AgentState& agent, int slot);

// A POP3 transfer text that begins with "%RcvdBytes%" shown as the bytes of the message read so
// far, its size and the mailbox's size ("1200 of 5000 (80000 Bytes)"; a size of 0 is unknown and
// shown as "????"); padded to 40 characters. Any other text comes back as it is.
std::string expandReceivedBytes(const std::string& transferText, std::uint32_t messageBytes,
                                std::uint32_t messageSize, std::uint32_t mailboxBytes);
// An SMTP transfer text that begins with "%SendBytes%" shown as "1200 of 5000 Bytes"; padded to
// 40 characters. Any other text comes back as it is.
std::string expandSentBytes(const std::string& transferText, std::uint32_t bytesSent, std::uint32_t bytesToSend);
