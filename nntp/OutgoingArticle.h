// The host's outgoing news articles: one file "n????.OUT" per article in a configuration's news
// spool, holding header lines, an empty line and the body, with LF line ends (CR bytes dropped).
//
// An article is examined whole before POST goes out: once the server has said 340, the article
// can only be taken back by dropping the connection, which would cost every file after it.
#pragma once

#include <string>
#include <string_view>

#include "spool/SpoolLineReader.h"

struct AgentState;

struct ArticleFacts {
    std::string subject;     // the "Subject:" line from its 10th character
    // The second blank-separated field of the "Message-ID:" line; empty when there is none, and
    // then the server gives the article its ID.
    std::string messageId;
    std::string fault;       // why the file must not be posted; empty when it may be
};

// Reads the whole file once from its start and leaves the reader rewound. Only the header counts
// for the facts: a "Subject:" line in the body is text.
ArticleFacts examineArticle(SpoolLineReader& reader);

// What one line of the file becomes on the wire (each without CR LF): the line itself and, behind
// the host's "X-Newsreader:" line, the client line naming the agent.
struct PostedLine {
    std::string line;
    std::string clientLine;   // empty unless line is the rewritten "X-Newsreader:" line
};

// inHeader is on for the first line of a file; the first empty line switches it off, and only
// header lines are rewritten. Every line is dot-stuffed and a bare "--" becomes "-- ".
PostedLine postedLine(const AgentState& agent, std::string line, bool& inHeader, std::string_view localAddress);
