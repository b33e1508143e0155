// The walk through the subscribed groups of a news worker's pointer file, on the session's open
// connection: for each group GROUP, the pointer rules, XOVER, the decision per article, pipelined
// ARTICLE into the group's news spool file; at the end the new pointers. Each step reports its own
// failure (log line, the slot's texts and failed flag). Internal to nntp/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/NewsSettings.h"
#include "core/WorkerStatus.h"
#include "net/ServerDialogue.h"
#include "nntp/ArticleDecision.h"
#include "nntp/GroupPointers.h"
#include "nntp/Overview.h"
#include "nntp/RnewsRecord.h"
#include "spool/SpoolFile.h"

// How the overview of one range of article numbers ended.
enum class OverviewOutcome {
    Complete,     // every line arrived and every article was decided
    Refused,      // the server refused XOVER: nothing more of this group
    Broken,       // the connection broke: nothing of the range counts as handled
};

// A news spool file whose articles are only safe once it is on disk: the IDs it holds leave the
// dupebase again should that fail.
struct WrittenSpoolFile {
    std::string name;
    std::vector<std::string> messageIds;
};

struct GroupRun;

class GroupScan {
public:
    // newsNumbers: the worker's view of its news spool directory, shared with its other steps.
    GroupScan(AgentState& agent, int slot, const NewsSettings& settings, ServerDialogue& dialogue,
              SpoolNumbers& newsNumbers);

    // Scans every group of the pointer file and writes the file back with the new pointers. 0 when
    // the file is missing or cannot be opened; a group that fails stops the walk (the rest keep
    // their pointers).
    int scanPointerFile();

private:
    int scanGroup(std::string& line);
    OverviewOutcome readOverview(GroupRun& run, std::int64_t from, std::int64_t to, std::int64_t total,
                                 std::vector<ArticleToFetch>& fetchList);
    // The filter, when loaded, is asked here; decideArticle (nntp/ArticleDecision.h) decides.
    ArticleVerdict articleVerdict(const GroupLine& group, const OverviewEntry& entry);
    int fetchArticles(GroupRun& run, std::vector<ArticleToFetch>& fetchList);
    int storeRecord(ArticleCollector& collector, SpoolFile& spoolFile, const std::string& messageId,
                    WrittenSpoolFile& written);
    int finishGroupFile(SpoolFile& spoolFile, WrittenSpoolFile& written, std::int64_t firstNumber, GroupRun& run);
    void forgetId(const std::string& messageId);
    void undoDupes(const std::vector<ArticleToFetch>& fetchList, std::size_t from, std::size_t to);
    void commitScan(const std::string& pointerPath, const std::string& pointerText);

    void setInfo(const std::string& text) { status_.setInfo(text); }
    void setTransfer(const std::string& text) { status_.setTransfer(text); }
    void log(const std::string& text, LogKind kind) { logLine(agent_, text, slot_, kind); }
    void markFailed() { status_.markFailed(); }

    AgentState& agent_;
    int slot_;
    const NewsSettings& settings_;
    WorkerStatus status_;
    ServerDialogue& dialogue_;
    SpoolNumbers& newsNumbers_;
    // Spool files of this scan not yet known to be on disk; made durable before the pointers that
    // say their articles were handled are written.
    std::vector<WrittenSpoolFile> unflushedFiles_;
    std::vector<PartialSpoolFile> uncommittedFiles_;   // their files, under their partial names
};
