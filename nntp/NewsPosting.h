// Posting the host's outgoing articles, one POST each, on the session's open connection. A file
// is deleted only after the server answered 240, and only then does its Message-ID go into the
// dupebase: a refused or broken-off article stays for the next run and is not hidden from the
// group walk should it reach the server some other way.
//
// An article whose answer never came (the connection was lost, or the program ended, after its
// final "." went out) may well be on the server. A mark file beside it, made durable before the
// "." and removed once any answer came, says so; the next run asks the server for the Message-ID
// (STAT) before it posts the article again, and counts it as posted when the server has it.
// An article without a Message-ID gets its ID from the server: it cannot be asked for, and it
// goes neither into the dupebase nor into a ReplaceOwn request; its file's removal is made
// durable before the next article goes. Internal to nntp/.
#pragma once

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/NewsSettings.h"
#include "core/WorkerStatus.h"
#include "net/ServerDialogue.h"
#include "spool/SpoolLineReader.h"

// The outgoing article files ("n????.OUT") of the configuration's news spool, sorted by name.
std::vector<std::string> outgoingArticleFiles(const NewsSettings& settings);
// Removes the marks of articles that are gone (the host withdrew them): articleNames are the
// outgoing article files that are there.
void removeMarksWithoutArticle(const NewsSettings& settings, const std::vector<std::string>& articleNames);

class NewsPosting {
public:
    // After the session connected: the client header line names the address the articles leave
    // from, the same for the whole connection.
    NewsPosting(AgentState& agent, int slot, const NewsSettings& settings, ServerDialogue& dialogue);

    // POST for one file of the spool; articleNumber counts the articles of this connection. 1 when
    // the server took it. A lost connection is closed, and the slot marked disconnected.
    int post(const std::string& fileName, int articleNumber);

private:
    // Whether the server has an article whose answer never came: Yes, No, or the connection broke.
    enum class OnServer { Yes, No, Broken };
    OnServer askServerFor(const std::string& messageId);
    int sendArticle(SpoolLineReader& reader, const std::string& fileName, bool markSent);
    // Creates the article's mark and makes it durable; false when that failed.
    bool markAsSent(const std::string& fileName);
    int articleAccepted(const std::string& reply, const std::string& fileName, const std::string& messageId);
    int countAsPosted(const std::string& fileName, const std::string& messageId);
    int articleNotPosted(const std::string& fileName, const std::string& reason);
    int connectionLost(const std::string& fileName);

    void setInfo(const std::string& text) { status_.setInfo(text); }
    void setTransfer(const std::string& text) { status_.setTransfer(text); }
    void log(const std::string& text, LogKind kind) { logLine(agent_, text, slot_, kind); }
    void markFailed() { status_.markFailed(); }

    AgentState& agent_;
    int slot_;
    const NewsSettings& settings_;
    WorkerStatus status_;
    ServerDialogue& dialogue_;
    std::string postingAddress_;
};
