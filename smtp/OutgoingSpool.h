// The host's outgoing mail spool: the two file formats, the checks a file must pass before any of
// it goes to a server, the two header lines rewritten on the way out, and the error mail that tells
// the user about a refused message.
//
// A batch file ("M????.OUT", first word "HELO") holds the SMTP dialogue itself: "HELO argument",
// then per message an envelope block ("MAIL FROM:", "RCPT TO:"..., "DATA"), the dot-stuffed
// message ending in ".", and finally "QUIT". A single-message file ("*.EML", first word "From")
// holds one mail: an envelope line that is never sent, the header (sender and recipient are taken
// from its "From:" and "To:" lines), an empty line and the body, not dot-stuffed.
#pragma once

#include <string>
#include <string_view>

#include "spool/SpoolLineReader.h"

struct AgentState;

enum class SpoolFormat { Unknown, Batch, Single };

// Decided by the first four bytes only, in any case.
SpoolFormat spoolFormatOf(std::string_view firstBytes);

// Reads the whole file once and returns why it must not be sent, or empty when it is sound: a
// message is only ever begun when the file holds all of it, since a message begun with DATA can
// only be taken back by dropping the connection. Rewinds the reader.
std::string spoolFileFault(SpoolLineReader& reader, SpoolFormat format);

// The longest line a spool file may hold (longer ones are a fault of the file).
constexpr std::size_t MaxSpoolLine = MaxSpoolLineBytes;

// The lines one header line becomes on the way out. An "X-Mailer:" line names the agent and is
// followed by the client line; a "From:" line carries the redirect address when one is set.
struct RewrittenHeader {
    std::string line;
    std::string clientLine;   // empty unless line is the rewritten "X-Mailer:" line
};
RewrittenHeader rewriteHeaderLine(AgentState& agent, std::string_view line, SpoolFormat format,
                                  std::string_view senderRedirect, std::string_view localAddress);

// The sender of the error mail: a local placeholder of a mailer daemon, named after the agent.
std::string errorMailSender(const AgentState& agent);

// Writes the error mail for a refused message into the incoming spool: to the envelope sender used,
// quoting the server's refusing reply. Returns 1, or 0 when the file could not be written (logged
// by the spool writer).
int writeErrorMail(AgentState& agent, std::string_view recipient, std::string_view replyLine);
