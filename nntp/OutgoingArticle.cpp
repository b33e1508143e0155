/*
 * Checks one outgoing article file before POST and turns each of its lines into what goes on the
 * wire. examineArticle reads the file once through the reader, keeping the Subject and Message-ID
 * of the header and naming a fault when the file must not be posted, then rewinds it for the
 * posting pass. postedLine is then called line by line, with the caller keeping inHeader between
 * calls.
 */
#include "nntp/OutgoingArticle.h"

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Text.h"
#include "message/HeaderUtils.h"

namespace {

constexpr std::string_view NewsreaderHeader = "X-Newsreader: ";

}  // namespace

ArticleFacts examineArticle(SpoolLineReader& reader) {
    ArticleFacts facts;
    if (!reader.rewind()) {
        facts.fault = "it cannot be read";
        return facts;
    }
    bool end = false;
    bool headerEnded = false;
    bool newsgroups = false;
    while (!end) {
        int linesBefore = reader.lineCount();
        std::string line = reader.readLine(end);
        if (reader.lineCount() == linesBefore) break;   // no line came: the end, or a failure
        // Body lines are still read to the end, so the reader's too-long, failure and NUL checks
        // below cover the whole file and not just its header.
        if (headerEnded) continue;
        if (line.empty()) headerEnded = true;
        else if (startsWithNoCase(line, "Subject:")) facts.subject = line.size() > 9 ? line.substr(9) : std::string();
        else if (startsWithNoCase(line, "Message-ID:")) facts.messageId = blankField(line, 2);
        else if (startsWithNoCase(line, "Newsgroups:")) newsgroups = !blankField(line, 2).empty();
    }
    // A broken line explains a broken structure, so it is named first.
    if (reader.tooLong()) facts.fault = "a line longer than " + std::to_string(MaxSpoolLineBytes) + " bytes";
    else if (reader.failed()) facts.fault = "it cannot be read";
    else if (reader.sawNul()) facts.fault = "a NUL byte";
    else if (reader.lineCount() == 0) facts.fault = "it is empty";
    else if (!headerEnded) facts.fault = "no empty line after the header";
    else if (!newsgroups) facts.fault = "no Newsgroups header";
    // Leaves the reader at the first line so the posting pass can read the file again from its
    // start.
    reader.rewind();
    return facts;
}

PostedLine postedLine(const AgentState& agent, std::string line, bool& inHeader, std::string_view localAddress) {
    // The raw line is tested before prepareTextLine changes it, and the empty separator line
    // itself is already outside the header, so it is never rewritten.
    if (line.empty()) inHeader = false;
    prepareTextLine(line);
    PostedLine posted;
    // Only the host's header line is touched: it is rewritten with ", via NNTP" appended, and the
    // X-Nntp-Client line that follows it is built here.
    if (inHeader && startsWithNoCase(line, NewsreaderHeader)) {
        posted.line = rewriteMailerId(agent, line) + ", via NNTP";
        posted.clientLine = clientHeaderLine(agent, "X-Nntp-Client:", localAddress);
    } else {
        posted.line = std::move(line);
    }
    return posted;
}
