// The walk through the subscribed groups: for each group GROUP, the pointer rules, XOVER, the
// decision per article, pipelined ARTICLE into the group's news spool file, the new pointer.
//
// Invariants that keep an article from being lost or stored twice:
// - An article's Message-ID enters the dupebase when the overview shows it; it leaves again
//   whenever the article does not end up in a spool file (not found aside), so that a later run
//   fetches it.
// - A group's pointer never passes an article that should have been stored and was not: it stops
//   one before the first such article (articles behind it that were stored are dupes next time).
// - The pointer file is written only after the spool files of the whole scan are on disk; should
//   that fail, the old pointers stay and the articles' IDs leave the dupebase.
#include "nntp/GroupScan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/TreeLogText.h"
#include "message/HeaderUtils.h"
#include "net/CommandWindow.h"
#include "nntp/ArticleReceipt.h"
#include "spool/IncomingJournal.h"

namespace {

// An overview is asked for in ranges of at most this many article numbers, so that the fetch list
// of one range stays small whatever range the server announces.
constexpr std::int64_t OverviewRangeNumbers = 10000;

constexpr std::int64_t NoArticle = std::numeric_limits<std::int64_t>::max();

// What the scan has in flight on its command window; the tag's number is the entry's index in the
// fetch list.
enum class ScanCommand { Article };


// The replies that let a step go on.
bool groupSelected(std::string_view reply) { return startsWith(reply, "211"); }
bool overviewFollows(std::string_view reply) { return startsWith(reply, "224"); }

std::string answerText(std::string_view reply) {
    return reply.size() > 4 ? std::string(reply.substr(4, 80)) : std::string();
}

std::string articleLogText(std::string_view head, const OverviewEntry& entry, std::string_view reason) {
    return treeLogText(std::string(head), {{"from", toBracketForm(entry.from)},
                                           {"Subject", decodeEncodedWord(entry.subject)},
                                           {"Reason", reason}});
}

// The answers still in flight are read and dropped, so that the dialogue stays in step.
void dropAnswersInFlight(CommandWindow& window, ServerDialogue& dialogue) {
    while (!window.empty()) {
        std::string answer;
        if (!window.readStatusLine(answer) || (startsWith(answer, "220") && !dialogue.skipAnswer())) return;
    }
}

}  // namespace

// The state of one group while it is scanned.
struct GroupRun {
    GroupLine group;
    std::int64_t handled = 0;          // the highest article number the overview showed
    std::int64_t firstUnstored = NoArticle;
    SpoolFile articles;                // the group's news spool file, opened with the first article
    WrittenSpoolFile articlesWritten;
    std::int64_t firstArticleNumber = NoArticle;
    int fetched = 0, dupes = 0, filtered = 0;
    bool connectionLost = false;

    void unstored(std::int64_t number) { firstUnstored = std::min(firstUnstored, number); }
    std::int64_t pointer() const { return firstUnstored == NoArticle ? handled : std::min(handled, firstUnstored - 1); }
};

GroupScan::GroupScan(AgentState& agent, int slot, const NewsSettings& settings, ServerDialogue& dialogue,
                     SpoolNumbers& newsNumbers)
    : agent_(agent), slot_(slot), settings_(settings), status_(slotWorkerStatus(agent, slot)), dialogue_(dialogue),
      newsNumbers_(newsNumbers) {}

int GroupScan::scanPointerFile() {
    const std::string& path = settings_.groupPointerFile;
    if (!platform::fileExists(path)) {
        std::string message = "Error: Newsgroup File '" + path + "' not found!";
        log(message, LogKind::Error);
        setInfo(message);
        platform::sleepMs(5000);
        return 0;
    }
    platform::File file = openShared(agent_, path, slot_);
    if (!file.isOpen()) return 0;
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(file.size(), 0)), '\0');
    text.resize(file.read(text.data(), text.size()));

    std::vector<std::string> lines = pointerFileLines(text);
    bool stopped = false;
    for (std::string& line : lines) {
        if (!isGroupLine(line)) continue;
        if (agent_.exitRequested != 0) {
            setInfo(agent_.exitMessage);
            continue;
        }
        if (!stopped && !scanGroup(line)) stopped = true;
    }

    file.close();
    std::string pointerText = pointerFileText(lines);
    // Nothing stored and no pointer moved: the file stays as it is.
    if (unflushedFiles_.empty() && pointerText == text) return 1;
    commitScan(path, pointerText);
    return 1;
}

int GroupScan::scanGroup(std::string& line) {
    GroupRun run;
    run.group = parseGroupLine(line, agent_.hostKind);
    const GroupLine& group = run.group;
    setTransfer(group.name);
    setInfo("");
    log("Scanning: " + group.name, LogKind::Info);
    std::string reply;
    if (!dialogue_.ask("GROUP " + group.name, reply, groupSelected)) {
        std::string text = answerText(reply);
        setInfo(text);
        markFailed();
        if (startsWith(reply, "411")) {
            log(text, LogKind::Warning);
            return 1;
        }
        log(dialogue_.broken() ? "Connection lost at GROUP " + group.name : reply, LogKind::Error);
        return 0;
    }
    std::string countField = blankField(reply, 2), firstField = blankField(reply, 3), lastField = blankField(reply, 4);
    if (countField.empty() || firstField.empty() || lastField.empty()) {
        // One malformed answer says nothing about the other groups: they go on.
        log("Article Header corrupt, Newsgroup ignored", LogKind::Warning);
        return 1;
    }
    std::int64_t count = leadingNumber(countField), first = leadingNumber(firstField), last = leadingNumber(lastField);
    log("-> Article:" + num(count) + ", " + "Start:" + num(first) + ", " + "End:" + num(last) + ", " + "Ptr:"
            + num(group.pointer),
        LogKind::Debug);

    if (settings_.nntpRescan == 1) {
        line = formatGroupLine(group.name, last, group.headerOnly);
        log("-> Articlepointer rescanned: " + std::to_string(last), LogKind::Step);
        return 1;
    }
    PointerPlan plan = planPointer(group.pointer, count, first, last, settings_.nntpNewMax);
    if (plan.corrupt) log("Article pointer is corrupt, Reset to Zero.", LogKind::Warning);
    line = formatGroupLine(group.name, plan.storedPointer, group.headerOnly);
    if (plan.nothingNew) {
        setInfo("No new messages");
        log("-> No new messages", LogKind::Step);
        return 1;
    }

    run.handled = plan.fetchAfter;
    bool complete = true;
    for (std::int64_t from = plan.fetchAfter + 1; from <= last && complete; from += OverviewRangeNumbers) {
        std::int64_t to = std::min(last, from + OverviewRangeNumbers - 1);
        std::vector<ArticleToFetch> fetchList;
        OverviewOutcome overview = readOverview(run, from, to, last - plan.fetchAfter, fetchList);
        if (overview == OverviewOutcome::Refused) break;
        if (overview == OverviewOutcome::Broken) {
            complete = false;
            break;
        }
        if (!fetchList.empty() && !fetchArticles(run, fetchList)) complete = false;
    }
    finishGroupFile(run.articles, run.articlesWritten, run.firstArticleNumber, run);

    if (run.connectionLost && run.handled == plan.fetchAfter) {
        // The overview broke off before anything was handled: the line keeps the pointer above.
        log("Error during GROUP/XOVER", LogKind::Warning);
        return 0;
    }
    line = formatGroupLine(group.name, run.pointer(), group.headerOnly);
    log("-> New Article:" + num(run.fetched) + ", " + "Dupes:" + num(run.dupes) + ", " + "Filter:" + num(run.filtered),
        LogKind::Step);
    return run.connectionLost ? 0 : 1;
}

// Reads the overview of from..to and decides every article. When the connection broke, nothing of
// this range counts as handled and its IDs have left the dupebase again.
OverviewOutcome GroupScan::readOverview(GroupRun& run, std::int64_t from, std::int64_t to, std::int64_t total,
                                        std::vector<ArticleToFetch>& fetchList) {
    std::string reply;
    if (!dialogue_.ask("XOVER" + num(from) + "-" + std::to_string(to), reply, overviewFollows)) {
        if (dialogue_.broken()) {
            run.connectionLost = true;
            log("Connection lost during XOVER", LogKind::Warning);
            setInfo("Connection lost during XOVER");
            return OverviewOutcome::Broken;
        }
        log(reply, LogKind::Warning);
        return OverviewOutcome::Refused;
    }

    SpoolFile headers;
    WrittenSpoolFile headersWritten;
    std::int64_t firstHeaderNumber = NoArticle;
    std::vector<std::string> addedIds;   // entered the dupebase in this range
    std::int64_t handled = run.handled;
    std::string line;
    for (std::int64_t n = 1;; ++n) {
        if (!dialogue_.nextLine(line, LinePieceBytes)) {
            if (dialogue_.answerComplete()) break;
            run.connectionLost = true;
            log("Connection lost during XOVER", LogKind::Warning);
            setInfo("Connection lost during XOVER");
            dialogue_.close();
            // The header-only records already written are complete; what was only noted for
            // fetching is not, and a later run must see it again.
            for (const ArticleToFetch& entry : fetchList) forgetId(entry.messageId);
            fetchList.clear();
            finishGroupFile(headers, headersWritten, firstHeaderNumber, run);
            return OverviewOutcome::Broken;
        }
        setInfo("Receiving Header" + num(n) + " of" + num(total));
        OverviewEntry entry = parseOverviewLine(line);
        if (entry.number <= 0) {
            log("Illegal Article Number during XOVER", LogKind::Warning);
            continue;
        }
        handled = std::max(handled, entry.number);
        bool knownId = usableMessageId(entry.messageId);
        if (!knownId)
            log("Article" + num(entry.number) + " without Message-ID in the overview", LogKind::Warning);
        if (knownId && dupebaseTestAndAdd(agent_, entry.messageId)) {
            ++run.dupes;
            continue;
        }
        ArticleVerdict verdict = articleVerdict(run.group, entry);
        if (verdict.decision == ArticleDecision::Fetch) {
            fetchList.push_back(articleToFetch(std::move(entry)));
        } else if (verdict.decision == ArticleDecision::Filtered) {
            ++run.filtered;
            log(articleLogText("Filter: " + entry.messageId, entry, verdict.reason), LogKind::Message);
        } else if (verdict.decision == ArticleDecision::TooLong) {
            log("Message" + num(entry.number) + " is to long, skipped", LogKind::Debug);
        } else {
            if (!headers.isOpen()) {
                headers = createSpoolFile(agent_, settings_.nntpSpool, "N", ".MSG", slot_, &newsNumbers_);
                if (!headers.isOpen()) {
                    // Nothing of this range can be kept: the group ends as if the connection broke.
                    forgetId(entry.messageId);
                    for (const ArticleToFetch& listed : fetchList) forgetId(listed.messageId);
                    fetchList.clear();
                    dialogue_.close();
                    run.connectionLost = true;
                    return OverviewOutcome::Broken;
                }
            }
            std::string article = headerOnlyArticle(entry, run.group.name);
            headers.write(rnewsRecordHeader(static_cast<std::int64_t>(article.size())));
            headers.write(article);
            if (knownId) headersWritten.messageIds.push_back(entry.messageId);
            firstHeaderNumber = std::min(firstHeaderNumber, entry.number);
            if (!run.group.headerOnly)
                log(articleLogText("Header: " + entry.messageId, entry, verdict.reason), LogKind::Message);
        }
    }
    finishGroupFile(headers, headersWritten, firstHeaderNumber, run);
    run.handled = handled;
    return OverviewOutcome::Complete;
}

ArticleVerdict GroupScan::articleVerdict(const GroupLine& group, const OverviewEntry& entry) {
    ArticleCircumstances article;
    article.hostKind = agent_.hostKind;
    article.headerOnlyGroup = group.headerOnly;
    article.size = entry.size;
    article.maximumSize = settings_.nntpMaxLen;
    article.filterLoaded = agent_.filterLoaded == 1;
    if (article.filterLoaded) {
        NewsFilterCall call;
        call.slot = slot_;
        call.size = entry.size;
        call.group = group.name;
        call.from = decodeEncodedWord(toCommentForm(entry.from));
        call.subject = decodeEncodedWord(entry.subject);
        call.messageId = entry.messageId;
        call.references = entry.references;
        if (agent_.news.newsFilter == nullptr || agent_.news.newsFilter(agent_, call) != 1)
            call.action = NewsFilterAction::NoRule;
        article.filterAction = call.action;
        article.filterReason = call.reason;
    }
    return decideArticle(article);
}

// ARTICLE for every entry, with up to nntpQueue commands in flight. Returns 0 when the run was
// cut short (connection lost, or the user asked to exit).
int GroupScan::fetchArticles(GroupRun& run, std::vector<ArticleToFetch>& fetchList) {
    const std::size_t queue = static_cast<std::size_t>(articleQueueDepth(settings_.nntpQueue));
    const std::size_t count = fetchList.size();
    if (!run.articles.isOpen()) {
        run.articles = createSpoolFile(agent_, settings_.nntpSpool, "N", ".MSG", slot_, &newsNumbers_);
        if (!run.articles.isOpen()) {
            undoDupes(fetchList, 0, count);
            run.unstored(fetchList.front().number);
            return 0;
        }
    }
    ArticleCollector collector(swapFilePath(agent_, slot_));
    // The first `queue` commands go out in one write; after that one more for every answer read, so
    // that `queue` stay in flight. Only their number bounds the window, so room for one more does not
    // depend on its bytes.
    CommandWindow window(dialogue_, {.commands = queue, .commandBytes = SIZE_MAX, .answerBytes = SIZE_MAX,
                                     .batchCommands = queue});
    std::size_t queued = 0;   // entries whose ARTICLE went into the window
    auto sendArticleCommands = [&] {
        for (; queued < count && window.hasRoom(0, 0); ++queued)
            window.queue({ScanCommand::Article, static_cast<std::int64_t>(queued)},
                         "ARTICLE" + num(fetchList[queued].number), 0);
        // A write that fails breaks the dialogue: the next read fails and reports it.
        window.sendQueued();
    };
    sendArticleCommands();

    for (std::size_t i = 0; i < count; ++i) {
        const ArticleToFetch& entry = fetchList[i];
        setInfo("Receiving Article" + num(static_cast<long long>(i + 1)) + " of" + num(static_cast<long long>(count)));
        // A command that could not be sent broke the connection: its answer is lost with it.
        std::string reply;
        if (!window.readStatusLine(reply)) {
            log("Connection lost at Article" + num(entry.number), LogKind::Warning);
            undoDupes(fetchList, i, count);
            run.unstored(entry.number);
            dialogue_.close();
            run.connectionLost = true;
            return 0;
        }
        if (startsWith(reply, "220")) {
            ArticleReceipt received =
                receiveArticle(agent_, slot_, dialogue_, collector, entry.size > SwapThresholdBytes);
            if (received == ArticleReceipt::Broken) {
                log("Error at Article" + num(static_cast<long long>(i + 1)), LogKind::Warning);
                undoDupes(fetchList, i, count);
                run.unstored(entry.number);
                dialogue_.close();
                run.connectionLost = true;
                return 0;
            }
            if (received == ArticleReceipt::Complete && storeRecord(collector, run.articles, entry.messageId, run.articlesWritten)) {
                ++run.fetched;
                run.firstArticleNumber = std::min(run.firstArticleNumber, entry.number);
            } else {
                // A record that failed takes the whole file with it (see storeRecord).
                forgetId(entry.messageId);
                run.unstored(std::min(run.firstArticleNumber, entry.number));
                run.firstArticleNumber = NoArticle;
            }
        } else if (startsWith(reply, "423") || startsWith(reply, "430")) {
            log("Article" + num(entry.number) + " not found", LogKind::Warning);
            forgetId(entry.messageId);
        } else {
            // The server may well have the article: a later run must still fetch it.
            log("Error reading article" + num(entry.number), LogKind::Warning);
            forgetId(entry.messageId);
            run.unstored(entry.number);
        }
        // Checked before the next command goes out, so that an exit fetches nothing more.
        if (agent_.exitRequested != 0 && i + 1 < count) {
            setInfo(agent_.exitMessage);
            undoDupes(fetchList, i + 1, count);
            run.unstored(fetchList[i + 1].number);
            dropAnswersInFlight(window, dialogue_);
            return 0;
        }
        sendArticleCommands();
    }
    return 1;
}

int GroupScan::storeRecord(ArticleCollector& collector, SpoolFile& spoolFile, const std::string& messageId,
                             WrittenSpoolFile& written) {
    SpoolFileSink sink(spoolFile);
    if (!collector.writeRecord(sink)) {
        // Part of the record may be in the file already: the file as a whole is no longer sound.
        log("Error Spoolfile: " + spoolFile.name(), LogKind::Warning);
        for (const std::string& id : written.messageIds) forgetId(id);
        written.messageIds.clear();
        discardSpoolFile(spoolFile);
        return 0;
    }
    written.messageIds.push_back(messageId);
    return 1;
}

// Gives a group's spool file its final name. Should that fail, its articles were never stored:
// their IDs leave the dupebase and the pointer stops before the first of them.
int GroupScan::finishGroupFile(SpoolFile& spoolFile, WrittenSpoolFile& written, std::int64_t firstNumber,
                                 GroupRun& run) {
    if (!spoolFile.isOpen()) {
        if (!written.messageIds.empty() || firstNumber != NoArticle) {
            for (const std::string& id : written.messageIds) forgetId(id);
            run.unstored(firstNumber);
        }
        return 0;
    }
    if (written.messageIds.empty() && firstNumber == NoArticle) {
        discardSpoolFile(spoolFile);
        return 1;
    }
    if (!closeSpoolFile(agent_, spoolFile, slot_, uncommittedFiles_)) {
        for (const std::string& id : written.messageIds) forgetId(id);
        run.unstored(firstNumber);
        return 0;
    }
    written.name = uncommittedFiles_.back().finalName;
    unflushedFiles_.push_back(std::move(written));
    written = WrittenSpoolFile();
    return 1;
}

// Only an ID this worker entered is taken out again: a text of any other form could match parts
// of other IDs in the dupebase.
void GroupScan::forgetId(const std::string& messageId) {
    if (usableMessageId(messageId)) dupebaseRemove(agent_, messageId);
}

void GroupScan::undoDupes(const std::vector<ArticleToFetch>& fetchList, std::size_t from, std::size_t to) {
    if (from >= to) return;
    log("-> Update Dupebase from Article" + num(static_cast<long long>(from + 1)) + " to"
            + num(static_cast<long long>(to)),
        LogKind::Debug);
    for (std::size_t k = from; k < to; ++k) forgetId(fetchList[k].messageId);
}

// The articles and the pointers that pass them must agree whatever happens: the spool files and
// the new pointer file are committed as one batch (spool/IncomingJournal.h), together with the
// articles' IDs for the dupebase.
void GroupScan::commitScan(const std::string& pointerPath, const std::string& pointerText) {
    std::vector<JournalEntry> entries;
    for (const WrittenSpoolFile& written : unflushedFiles_)
        for (const std::string& id : written.messageIds)
            if (usableMessageId(id)) entries.push_back({JournalBase::NewsDupebase, id});
    std::vector<PartialSpoolFile> files = std::move(uncommittedFiles_);
    uncommittedFiles_.clear();
    CommitOutcome outcome = commitIncoming(agent_, newsJournalPath(agent_), files, entries, &newsNumbers_,
                                           {{pointerPath, pointerText}});
    if (outcome == CommitOutcome::Committed) {
        unflushedFiles_.clear();
        return;
    }
    log("Error writing the news spool files to disk, article pointers left unchanged", LogKind::Error);
    markFailed();
    for (const WrittenSpoolFile& written : unflushedFiles_)
        for (const std::string& id : written.messageIds) forgetId(id);
    unflushedFiles_.clear();
}
