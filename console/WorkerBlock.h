// One worker's block as the status screen shows it, read the same way for POP3, SMTP, posting and
// every news slot.
#pragma once

#include <cstdint>
#include <string>

#include "core/WorkerStatus.h"

struct AgentState;

struct WorkerBlock {
    std::string serverName;
    std::string transferText;   // or the byte counts, when the worker shows them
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

// The POP3 byte counts: the bytes of the message read so far, its size and the mailbox's size
// ("1200 of 5000 (80000 Bytes)"; a size of 0 is unknown and shown as "????"); padded to 40
// characters.
std::string receivedBytesText(std::uint32_t messageBytes, std::uint32_t messageSize, std::uint32_t mailboxBytes);
// The SMTP byte counts "1200 of 5000 Bytes"; padded to 40 characters.
std::string sentBytesText(std::uint32_t bytesSent, std::uint32_t bytesToSend);
