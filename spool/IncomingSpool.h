// The messages the POP3 worker and the other workers put into the host's incoming mail spool: each
// file one message in batched-SMTP form with LF line ends ("HELO", "RCPT TO:", "DATA", the message,
// ".", "QUIT").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/ServerDialogue.h"
#include "spool/SpoolFile.h"

struct AgentState;

// Where a message comes from after the positive RETR reply: the server dialogue, piece by piece
// (a line longer than the connection's buffer arrives as several pieces), up to the "." line,
// which is not passed on. nextPiece returns false at that line (complete() true) or when the
// connection failed before it.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual bool nextPiece(AnswerPiece& piece) = 0;
    virtual bool complete() const = 0;
};

// The same as whole lines, the "." line included: a table of lines in tests. nextLine returns
// false when the connection failed before the message was complete.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual bool nextLine(std::string& line) = 0;
};

// What a message of one account is written with.
struct SpoolTarget {
    std::string spoolDirectory;   // ends with "\"
    std::string serverName;
    std::string envelope;
    bool requested = false;       // fetched because the host asked for it
    SpoolNumbers* numbers = nullptr;   // the worker's view of the spool directory (see createSpoolFile)
    // When given, files are not pushed to disk one by one: they stay under their partial names,
    // collected here for the writer's commit of the batch (spool/IncomingJournal.h).
    std::vector<PartialSpoolFile>* uncommittedFiles = nullptr;
};

// "Received: from <server> by localhost (BWAgent <version>) with POP3;" LF TAB <date and zone>.
std::string receivedHeader(const AgentState& agent, std::string_view serverName);
std::string receivedHeader(const AgentState& agent, std::string_view serverName, std::string_view dateTime);

// Reads one message after the positive RETR reply, up to and including ".", into a new spool file,
// streaming: however long a line is, it is never held whole. A message that breaks off is removed
// again and never becomes visible. Every line read counts its length + 1 into pop3MessageBytes
// and its length + 2 into totalBytes. Returns 1 when the file is complete under its final name.
int writeSpoolMessage(AgentState& agent, const SpoolTarget& target, MessageSource& message);
int writeSpoolMessage(AgentState& agent, const SpoolTarget& target, LineSource& lines);

// The notice that stands in for a message that is not fetched: header lines only, no body.
std::string tooLongNotice(std::uint32_t size, std::string_view headerText);
std::string filteredNotice(std::uint32_t size, std::string_view headerText);
int writeNotice(AgentState& agent, const SpoolTarget& target, std::string_view noticeText);

// The spool directory local messages go to: the POP3 account being served, else the first one.
std::string localSpoolDirectory(const AgentState& agent);

// Messages the agent writes to the user itself (refused mail, news requests).
SpoolFile beginLocalMessage(AgentState& agent, std::string_view to, std::string_view from,
                            std::string_view extraHeaderLine, int slot);
void writeLocalLine(SpoolFile& spoolFile, std::string_view text);
int endLocalMessage(AgentState& agent, SpoolFile& spoolFile, int slot);
