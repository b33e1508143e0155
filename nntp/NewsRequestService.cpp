// Serving the Message-ID requests of the request base: every news request addressed to a box is
// asked for with ARTICLE <id>, stored as one rnews record in a news spool file of its own with the
// request's mode header in front, and marked done only once that file is on disk.
#include "core/Log.h"
#include "core/Text.h"
#include "nntp/NewsRequests.h"
#include "nntp/NewsSession.h"

int NewsSession::serveRequests(const std::string& box) {
    if (!agent_.requestBaseFile.isOpen()) {
        log("Error Reading/Writing Requestbase", LogKind::Warning);
        return 0;
    }
    bool connectedHere = false;
    bool triedToConnect = dialogue_.isOpen();
    int count = requestCount(agent_);
    RequestRecord record;
    for (int recordNumber = 1; recordNumber <= count; ++recordNumber) {
        if (agent_.exitRequested != 0) break;
        if (!readRequest(agent_, recordNumber, record)) {
            log("Error Reading/Writing Requestbase", LogKind::Warning);
            return 0;
        }
        if (!requestForBox(record, box)) continue;
        if (!triedToConnect) {
            triedToConnect = true;
            connectedHere = connect() == 1;
        }
        if (!dialogue_.isOpen()) continue;
        int served = requestArticle(record.id, record.type);
        RequestRecord updated = served ? servedRequest(record, agent_.hostKind) : failedRequest(record);
        if (!writeRequest(agent_, recordNumber, updated)) {
            log("Error Reading/Writing Requestbase", LogKind::Warning);
            return 0;
        }
    }
    if (connectedHere) quit();
    return 1;
}

int NewsSession::requestArticle(const std::string& messageId, int type) {
    setTransfer("Request Article: " + messageId);
    setInfo("");
    bool sent = dialogue_.send("ARTICLE " + messageId);
    log("Request Article " + messageId, LogKind::Info);
    std::string reply;
    if (!sent || !dialogue_.readStatusLine(reply) || !startsWith(reply, "220")) {
        setInfo("Article not found");
        log("Article " + messageId + " not found.", LogKind::Warning);
        return 0;
    }
    setInfo("Article found");
    log("Read Article " + messageId, LogKind::Info);
    SpoolFile spoolFile = createSpoolFile(agent_, settings_.nntpSpool, "N", ".MSG", slot_, &newsNumbers_);
    ArticleCollector collector(swapFilePath());
    OverviewEntry unknownSize;
    // The article is read to its end in any case: the dialogue must stay in step.
    ArticleReceipt received = receiveArticle(unknownSize, collector);
    if (received == ArticleReceipt::Broken) {
        log("Error Message-ID Request: " + messageId, LogKind::Warning);
        dialogue_.close();
        return 0;
    }
    if (received == ArticleReceipt::NotKept || !spoolFile.isOpen()) return 0;
    collector.prepend(requestModeHeader(agent_.hostKind, type));
    SpoolFileSink sink(spoolFile);
    // Without a batch list the file is on disk before it gets its name, so before the request is
    // marked done.
    if (!collector.writeRecord(sink) || !finishSpoolFile(agent_, spoolFile, slot_)) {
        log("Error Message-ID Request: " + messageId, LogKind::Warning);
        discardSpoolFile(spoolFile);
        return 0;
    }
    return 1;
}
