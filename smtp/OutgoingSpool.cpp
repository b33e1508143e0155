/*
 * Checks spool files before sending and prepares what goes out with them. The structure check
 * reads the whole file, and spoolFileFault reports a line fault ahead of a structural one. Header
 * lines are rewritten one at a time, and a refused message becomes an error mail in the incoming
 * spool. Only spoolFileFault needs an order of calls: it rewinds the reader before and after its
 * pass.
 */
#include "smtp/OutgoingSpool.h"

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Text.h"
#include "spool/IncomingSpool.h"
#include "message/HeaderUtils.h"

namespace {

// Sender address of the error mail; errorMailSender adds the agent's version after it in
// parentheses.
constexpr std::string_view errorMailAddress = "mailer-daemon@bwagent.local";


// The structure of a batch file: after "HELO", envelope blocks with their messages up to "QUIT"
// (or the end of the file after a complete message).
std::string batchStructureFault(SpoolLineReader& reader) {
    bool end = false;
    reader.readLine(end);   // "HELO ..."
    int messages = 0;
    while (!end) {
        std::string line = reader.readLine(end);
        // QUIT ends the check as sound at once, and nothing after it is read.
        if (line == "QUIT") return {};
        if (line.empty() && end) break;
        bool sender = false, recipient = false, data = false;
        // Envelope lines are gathered until DATA, and lines of no known kind are passed over. An
        // empty line or QUIT ends the block, so an empty line between two messages yields "no
        // envelope".
        for (;;) {
            if (startsWith(line, "MAIL FROM:")) sender = true;
            else if (startsWith(line, "RCPT TO:")) recipient = true;
            else if (line == "DATA") data = true;
            else if (line.empty() || line == "QUIT") break;
            if (data || end) break;
            line = reader.readLine(end);
        }
        if (!sender || !recipient) return "no envelope";
        if (!data) return "an envelope without DATA";
        bool finished = false;
        while (!end && !finished) finished = reader.readLine(end) == ".";
        if (!finished) return "it ends inside a message";
        ++messages;
    }
    return messages == 0 ? "no envelope" : std::string();
}

// The structure of a single-message file: the envelope is scanned from the first line on, as the
// transfer does; the header must end with an empty line.
std::string singleStructureFault(SpoolLineReader& reader) {
    bool end = false;
    bool sender = false, recipient = false, headerEnded = false;
    while (!end) {
        std::string line = reader.readLine(end);
        // A failed read also returns an empty line, so only an empty line read cleanly ends the
        // header.
        if (line.empty() && !reader.failed()) {
            headerEnded = true;
            break;
        }
        if (startsWithNoCase(line, "FROM:")) sender = true;
        // Needs at least two characters after the colon: "To: " alone names no recipient.
        if (startsWithNoCase(line, "TO:") && line.size() > 4) recipient = true;
    }
    while (!end) reader.readLine(end);
    if (!sender || !recipient) return "no sender or no recipient";
    if (!headerEnded) return "it ends inside the header";
    return {};
}

}  // namespace

SpoolFormat spoolFormatOf(std::string_view firstBytes) {
    std::string word = toUpper(firstBytes.substr(0, 4));
    if (word == "HELO") return SpoolFormat::Batch;
    if (word == "FROM") return SpoolFormat::Single;
    return SpoolFormat::Unknown;
}

std::string spoolFileFault(SpoolLineReader& reader, SpoolFormat format) {
    if (!reader.rewind()) return "it cannot be read";
    // Every format but Batch, Unknown included, gets the single-message check.
    std::string fault = format == SpoolFormat::Batch ? batchStructureFault(reader) : singleStructureFault(reader);
    // A broken line explains a broken structure, so it is named first.
    if (reader.tooLong()) fault = "a line longer than " + std::to_string(MaxSpoolLine) + " bytes";
    else if (reader.failed()) fault = "it cannot be read";
    else if (reader.sawNul()) fault = "a NUL byte";
    // Rewound so that sending starts at the first line; the result of this rewind is not checked.
    reader.rewind();
    return fault;
}

RewrittenHeader rewriteHeaderLine(AgentState& agent, std::string_view line, SpoolFormat format,
                                  std::string_view senderRedirect, std::string_view localAddress) {
    RewrittenHeader result;
    bool batch = format == SpoolFormat::Batch;
    // Only the exact case "From:" is changed. When extractAddress gives nothing or the whole line,
    // the line stays; otherwise each occurrence of that address becomes the redirect.
    if (startsWith(line, "From:") && !senderRedirect.empty()) {
        std::string address = extractAddress(agent, line);
        result.line = address.empty() || address == line ? std::string(line) : replaceAll(line, address, senderRedirect);
    } else if (startsWith(line, "X-Mailer:")) {
        result.line = rewriteMailerId(agent, line) + (batch ? ", via BSMTP" : ", via SMTP");
        result.clientLine = clientHeaderLine(agent, batch ? "X-BSmtp-Client:" : "X-Smtp-Client:", localAddress);
    } else {
        result.line = std::string(line);
    }
    return result;
}

std::string errorMailSender(const AgentState& agent) {
    return std::string(errorMailAddress) + " (BWAgent " + agent.version + ")";
}

int writeErrorMail(AgentState& agent, std::string_view recipient, std::string_view replyLine) {
    SpoolFile mail = beginLocalMessage(agent, recipient, errorMailSender(agent), "Subject: Error Sending Message ",
                                       SmtpSlot);
    // 0 when the incoming spool file could not be opened, and nothing is written.
    if (!mail.isOpen()) return 0;
    const std::string rule(70, '-');
    // The header writer ends the header with one empty line; two more separate the body from it.
    std::string body = "\n\nSmtp-Server: " + agent.smtpStatus.serverName.get() + "\n\n\n" + rule + "\n" +
                       std::string(replyLine) + "\n" + rule + "\n\n\n";
    writeLocalLine(mail, body);
    return endLocalMessage(agent, mail, SmtpSlot);
}
