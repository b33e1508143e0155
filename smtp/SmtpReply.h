// What a reply means for the command it answers, where commands go out ahead of their replies
// (PIPELINING, and the chunks of CHUNKING). SMTP replies carry no tag: a reply is tied to its
// command by its place alone, so a server that leaves one out or adds one shifts every reply
// after it. Such a shift shows as a code that the command cannot get (a 354 to anything but DATA,
// a 2xx to DATA, a line that is no code), and where the server gives enhanced status codes, as an
// address reply (2.1.x) to anything but MAIL and RCPT or another 250 to them. The dialogue is then
// out of step, and nothing it says afterwards may decide the fate of a message.
#pragma once

#include <string_view>

// The commands of one message as the session sends them.
enum class SmtpStep {
    Mail,        // MAIL FROM
    Recipient,   // RCPT TO
    Other,       // any other line of a batch file's envelope, passed on
    Data,        // DATA: its 354 lets the text go
    Chunk,       // BDAT with a chunk of the text, not the last
    LastChunk,   // BDAT ... LAST
    Reset,       // RSET
};

enum class ReplyVerdict {
    Accepted,    // the command did what the message needs
    Refused,     // a refusal the command can get (4xx, 5xx, or a code that is not the one wanted)
    OutOfStep,   // a reply this command cannot get: it answers another command
};

ReplyVerdict judgeReply(SmtpStep step, std::string_view reply);
