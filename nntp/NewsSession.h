// One news worker's session with its server, in the order it runs: connect and log in, keep the
// group list, walk the subscribed groups (GROUP, XOVER, pipelined ARTICLE), serve the Message-ID
// requests of its box, QUIT. Each step reports its own failure (log line, the slot's texts and
// failed flag) and returns 0, so the steps above it stay short. Internal to nntp/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AgentState.h"
#include "net/ServerDialogue.h"
#include "core/WorkerStatus.h"
#include "nntp/GroupPointers.h"
#include "core/NewsSettings.h"
#include "nntp/NewsWorker.h"
#include "nntp/Overview.h"
#include "nntp/RnewsRecord.h"
#include "spool/SpoolFile.h"
#include "spool/SpoolLineReader.h"

// Records go into a news spool file; a failed write shows when the file is finished.
class SpoolFileSink : public RecordSink {
public:
    explicit SpoolFileSink(SpoolFile& file) : file_(file) {}
    bool write(std::string_view bytes) override {
        file_.write(bytes);
        return file_.isOpen();
    }

private:
    SpoolFile& file_;
};

// A news spool file whose articles are only safe once it is on disk: the IDs it holds leave the
// dupebase again should that fail, and the smallest article number tells how far a pointer may go.
struct WrittenSpoolFile {
    std::string name;
    std::vector<std::string> messageIds;
};

struct GroupRun;

// What becomes of one article of an overview that is not a dupe.
enum class ArticleDecision {
    Fetch,
    Filtered,     // the filter said skip: logged and counted, not fetched
    TooLong,      // header-only on a host that takes no header-only records (Lanthorn): skipped
    HeaderOnly,   // only its overview goes into the spool, as a header-only record
};

// How the overview of one range of article numbers ended.
enum class OverviewOutcome {
    Complete,     // every line arrived and every article was decided
    Refused,      // the server refused XOVER: nothing more of this group
    Broken,       // the connection broke: nothing of the range counts as handled
};

// How the answer to one ARTICLE ended, after its "220" line.
enum class ArticleReceipt {
    Complete,     // the article is whole in the collector
    NotKept,      // it arrived, but the swap file failed: it cannot be stored
    Broken,       // the connection broke in the middle of it
};

class NewsSession {
public:
    NewsSession(AgentState& agent, int slot, const NewsSettings& settings);

    int connect();
    int updateGroupList();
    int scanGroupPointerFile();
    // Serves the requests addressed to box; without an open connection it connects at the first
    // request it takes (and says QUIT at the end).
    int serveRequests(const std::string& box);
    // Posts every outgoing article file of the spool (NewsPosting.cpp): connects only when there
    // is one, and says QUIT at the end. 1 when nothing failed.
    int postOutgoing();
    int quit();

private:
    // Login and list.
    int greeting();
    int upgradeToTls();
    // CAPABILITIES: whether STARTTLS is listed. 0 when the connection broke off.
    int startTlsListed(bool& offered);
    int authenticate();
    SpoolFile writeNewGroupsMessage();

    // Groups and articles (GroupScan.cpp).
    int scanGroup(std::string& line);
    OverviewOutcome readOverview(GroupRun& run, std::int64_t from, std::int64_t to, std::int64_t total,
                     std::vector<OverviewEntry>& fetchList);
    int fetchArticles(GroupRun& run, std::vector<OverviewEntry>& fetchList);
    ArticleReceipt receiveArticle(const OverviewEntry& entry, ArticleCollector& collector);
    int storeRecord(ArticleCollector& collector, SpoolFile& spoolFile, const std::string& messageId,
                    WrittenSpoolFile& written);
    int finishGroupFile(SpoolFile& spoolFile, WrittenSpoolFile& written, std::int64_t firstNumber, GroupRun& run);
    void forgetId(const std::string& messageId);
    void undoDupes(const std::vector<OverviewEntry>& fetchList, std::size_t from, std::size_t to);
    int makeSpoolFilesDurable();
    ArticleDecision decideArticle(const GroupLine& group, const OverviewEntry& entry, std::string& reason);
    ArticleDecision checkArticleSize(bool headerOnly, std::int64_t size, std::string& reason) const;

    // Requests (NewsRequestService.cpp).
    int requestArticle(const std::string& messageId, int type);

    // Posting (NewsPosting.cpp).
    int postArticle(const std::string& fileName, int articleNumber);
    int sendArticle(SpoolLineReader& reader, const std::string& fileName);
    int articleAccepted(const std::string& reply, const std::string& fileName, const std::string& messageId);
    int articleNotPosted(const std::string& fileName, const std::string& reason);
    int postingConnectionLost(const std::string& fileName);

    void setInfo(const std::string& text) { status_.setInfo(text); }
    void setTransfer(const std::string& text) { status_.setTransfer(text); }
    void log(const std::string& text, LogKind kind) { logLine(agent_, text, slot_, kind); }
    void markFailed() { status_.markFailed(); }
    std::string swapFilePath() const { return agent_.programDir + "E-NEWS.$$" + std::to_string(slot_); }

    AgentState& agent_;
    int slot_;
    NewsSettings settings_;
    WorkerStatus status_;
    ServerDialogue dialogue_;
    SpoolNumbers newsNumbers_;
    // Spool files of this run not yet known to be on disk; made durable before the pointers that
    // say their articles were handled are written.
    std::vector<WrittenSpoolFile> unflushedFiles_;
    // The local address of the posting connection, for the client header line.
    std::string postingAddress_;
};
