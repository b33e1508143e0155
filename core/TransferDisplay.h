// What the status screen shows on a worker's transfer line.
#pragma once

enum class TransferDisplay : int {
    Text,            // the transfer text
    ReceivedBytes,   // POP3: the bytes of the message read so far, its size, the mailbox's size
    SentBytes,       // SMTP: the bytes of the message sent so far and its size
};
