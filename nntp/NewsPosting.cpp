#include "nntp/NewsPosting.h"

#include <algorithm>

#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/NewsDupebase.h"
#include "core/SpoolStorage.h"
#include "nntp/NewsRequests.h"
#include "nntp/OutgoingArticle.h"
#include "message/HeaderUtils.h"

namespace {

constexpr std::string_view OutgoingPattern = "n????.OUT";
constexpr std::string_view SentMarkPattern = "n????.SNT";
// Article text goes out in sends of about this size rather than line by line.
constexpr std::size_t SendChunkBytes = 16384;
constexpr std::size_t ReplyTextWidth = 80;


// POST answered with "send the article".
bool articleWanted(std::string_view reply) { return startsWith(reply, "340"); }
// STAT answered with "the article exists".
bool articleExists(std::string_view reply) { return startsWith(reply, "223"); }

// The mark of an article whose final "." went out and whose answer has not come: "n0001.OUT"
// has "n0001.SNT", a name the host neither writes nor imports.
std::string sentMarkPath(const NewsSettings& settings, const std::string& fileName) {
    return settings.nntpSpool + fileName.substr(0, fileName.size() - 4) + ".SNT";
}

// A reply without its code: from its 5th character.
std::string replyText(std::string_view reply, std::size_t width = std::string::npos) {
    return reply.size() > 4 ? std::string(reply.substr(4, width)) : std::string();
}

}  // namespace

std::vector<std::string> outgoingArticleFiles(const NewsSettings& settings) {
    std::string directory = settings.nntpSpool.substr(0, settings.nntpSpool.size() - 1);
    std::vector<std::string> names = platform::listDirectory(directory, OutgoingPattern);
    std::sort(names.begin(), names.end());
    return names;
}

void removeMarksWithoutArticle(const NewsSettings& settings, const std::vector<std::string>& articleNames) {
    std::string directory = settings.nntpSpool.substr(0, settings.nntpSpool.size() - 1);
    for (const std::string& mark : platform::listDirectory(directory, SentMarkPattern)) {
        std::string article = toUpper(mark.substr(0, mark.size() - 4) + ".OUT");
        bool present = std::any_of(articleNames.begin(), articleNames.end(),
                                   [&article](const std::string& name) { return toUpper(name) == article; });
        if (!present) platform::removeFile(settings.nntpSpool + mark);
    }
}

NewsPosting::NewsPosting(AgentState& agent, int slot, const NewsSettings& settings, ServerDialogue& dialogue)
    : agent_(agent), slot_(slot), settings_(settings), status_(slotWorkerStatus(agent, slot)), dialogue_(dialogue),
      postingAddress_(dialogue.localAddress()) {}

int NewsPosting::post(const std::string& fileName, int articleNumber) {
    platform::File file = openShared(agent_, settings_.nntpSpool + fileName, slot_, platform::File::Mode::Read);
    if (!file.isOpen()) return articleNotPosted(fileName, "it cannot be opened");
    SpoolLineReader reader(file);
    ArticleFacts facts = examineArticle(reader);
    if (!facts.fault.empty()) return articleNotPosted(fileName, facts.fault);
    const bool askable = !facts.messageId.empty();
    if (askable && platform::fileExists(sentMarkPath(settings_, fileName))) {
        OnServer onServer = askServerFor(facts.messageId);
        if (onServer == OnServer::Broken) return connectionLost(fileName);
        if (onServer == OnServer::Yes) {
            log("Article " + facts.messageId + " of " + fileName + " is on the server already", LogKind::Info);
            setInfo("Article posted");
            return countAsPosted(fileName, facts.messageId);
        }
    }

    std::string reply;
    if (!dialogue_.ask("POST", reply, articleWanted)) {
        if (dialogue_.broken()) return connectionLost(fileName);
        log(reply, LogKind::Error);
        articleNotPosted(fileName, "posting refused by the server");
        setInfo(reply);
        return 0;
    }
    log("Posting: " + settings_.nntpSpool + fileName, LogKind::Info);
    std::string progress = "Posting Article" + num(articleNumber);
    if (!facts.subject.empty()) progress += "  (" + decodeEncodedWord(facts.subject) + ")";
    setTransfer(progress);
    setInfo("");
    if (!sendArticle(reader, fileName, askable)) return 0;
    file.close();

    if (!dialogue_.readStatusLine(reply)) return connectionLost(fileName);
    // After a 240 the mark goes only with the file (see countAsPosted).
    if (startsWith(reply, "240")) return articleAccepted(reply, fileName, facts.messageId);
    if (askable) agent_.spoolStorage->remove(sentMarkPath(settings_, fileName));
    log(reply, LogKind::Error);
    articleNotPosted(fileName, "refused by the server");
    setInfo(replyText(reply, ReplyTextWidth));
    return 0;
}

// Only the server knows whether it took an article it had no chance to answer.
NewsPosting::OnServer NewsPosting::askServerFor(const std::string& messageId) {
    std::string reply;
    if (dialogue_.ask("STAT " + messageId, reply, articleExists)) return OnServer::Yes;
    return dialogue_.broken() ? OnServer::Broken : OnServer::No;
}

// The article with its final "." line. Should the file fail after POST was accepted (the host
// cut it meanwhile), the connection is dropped: ending the article with "." would post a part.
int NewsPosting::sendArticle(SpoolLineReader& reader, const std::string& fileName, bool markSent) {
    std::string text;
    bool inHeader = true;
    bool end = false;
    while (!end) {
        int linesBefore = reader.lineCount();
        std::string line = reader.readLine(end);
        if (reader.failed()) {
            log("Error: parsing file", LogKind::Error);
            dialogue_.close();
            status_.setConnected(false);
            return articleNotPosted(fileName, "it changed while it was sent; connection dropped");
        }
        if (reader.lineCount() == linesBefore) break;
        PostedLine posted = postedLine(agent_, std::move(line), inHeader, postingAddress_);
        text += posted.line;
        text += "\r\n";
        if (!posted.clientLine.empty()) {
            text += posted.clientLine;
            text += "\r\n";
        }
        if (text.size() >= SendChunkBytes) {
            if (!dialogue_.sendText(text)) return connectionLost(fileName);
            text.clear();
        }
    }
    text += ".\r\n";
    // From here on the server may have the article whatever becomes of its answer: without a
    // durable mark a run that ends before the answer would post it again. Without the "." the
    // server discards the part it has.
    if (markSent && !markAsSent(fileName)) {
        log("Error writing " + sentMarkPath(settings_, fileName), LogKind::Error);
        dialogue_.close();
        status_.setConnected(false);
        return articleNotPosted(fileName, "its mark could not be written; connection dropped");
    }
    if (!dialogue_.sendText(text)) return connectionLost(fileName);
    return 1;
}

// A mark an earlier run left is there already; its name is made durable all the same, since
// that run may have ended before it did so.
bool NewsPosting::markAsSent(const std::string& fileName) {
    SpoolStorage& storage = *agent_.spoolStorage;
    const std::string markPath = sentMarkPath(settings_, fileName);
    if (!storage.exists(markPath) && !storage.createNew(markPath, nullptr).isOpen()) return false;
    // The mark is empty: its name is all there is to make durable.
    return storage.flushNames({markPath});
}

int NewsPosting::articleAccepted(const std::string& reply, const std::string& fileName, const std::string& messageId) {
    setInfo("Article posted");
    log(replyText(reply), LogKind::Info);
    return countAsPosted(fileName, messageId);
}

int NewsPosting::countAsPosted(const std::string& fileName, const std::string& messageId) {
    if (!messageId.empty()) dupebaseAdd(agent_, messageId);
    SpoolStorage& storage = *agent_.spoolStorage;
    const std::string path = settings_.nntpSpool + fileName;
    // A file that came back after a power loss would be offered again. With a Message-ID its mark
    // comes back with it (it goes after the file), and the server is asked; without one the
    // removal is made durable before the next article goes.
    if (!storage.remove(path) || (messageId.empty() && !storage.flushNames({path}))) {
        // The server has the article: a file that stays would offer it a second time next run.
        log("Error deleting " + path, LogKind::Warning);
        markFailed();
    } else {
        storage.remove(sentMarkPath(settings_, fileName));
    }
    if (settings_.replaceOwn == 1 && !messageId.empty()
        && !addReplaceOwnRequest(agent_, configurationBaseName(settings_.configName), messageId))
        log("Error Reading/Writing Requestbase", LogKind::Warning);
    return 1;
}

int NewsPosting::articleNotPosted(const std::string& fileName, const std::string& reason) {
    log("Article file " + fileName + " kept: " + reason, LogKind::Warning);
    setInfo(fileName + " kept: " + reason);
    markFailed();
    return 0;
}

int NewsPosting::connectionLost(const std::string& fileName) {
    std::string cause = dialogue_.failureText();
    if (cause.empty()) cause = "Connection lost";
    dialogue_.close();
    status_.setConnected(false);
    return articleNotPosted(fileName, cause);
}
