/*
 * Runs the loaded filter rules over a mail message or a news article and turns the result texts of
 * the matching conditions into a FilterVerdict. loadFilter installs the rules in
 * agent.filterRules, or clears them when the file does not load. Mail and news build their
 * FilterInput differently, news presenting the newsgroup as a slash path, and both go through the
 * same walk in decide. A failure comes back from decide as text and is logged only after the walk.
 * reportMailFilterAction counts and logs mail that was held back.
 */
#include "filter/Filter.h"

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/TreeLogText.h"
#include "core/WorkerStatus.h"
#include "filter/FilterEvaluation.h"
#include "filter/FilterRules.h"
#include "message/HeaderUtils.h"

namespace {

// The local date as a day count, stored in every FilterInput.
long long localToday() {
    platform::LocalTime now = platform::localNow();
    return daysFromCivil(now.year, now.month, now.day);
}

// What one result text does; `news` for the news filter's reading of it.
bool mapResult(const AgentState& agent, std::string_view resultText, bool news, FilterVerdict& verdict) {
    // False for a text naming no action, leaving the verdict as an earlier match set it. HEAD
    // gives HeaderOnly only on a Brightwell2 host; DELE kills only in mail. In news any other
    // nonempty text becomes the recipient. In mail a text containing ENVELOPE-TO: in any case
    // does, the recipient being what follows its first 12 characters, trimmed: "Envelope-To: bob"
    // gives "bob", and "ENVELOPE-TO:" alone an empty one.
    std::string result = trimBlanks(resultText);
    if (result == "RETR") {
        verdict.action = FilterAction::Fetch;
    } else if (result == "SKIP") {
        verdict.action = FilterAction::Skip;
    } else if (result == "HEAD") {
        verdict.action = agent.hostKind == HostKind::Brightwell2 ? FilterAction::HeaderOnly : FilterAction::None;
    } else if (result == "DELE") {
        verdict.action = news ? FilterAction::None : FilterAction::Kill;
    } else if (news) {
        if (result.empty()) return false;
        verdict.action = FilterAction::NewRecipient;
        verdict.recipient = result;
    } else if (toUpper(result).find("ENVELOPE-TO:") != std::string::npos) {
        verdict.action = FilterAction::NewRecipient;
        verdict.recipient = result.size() > 12 ? trimBlanks(std::string_view(result).substr(12)) : std::string();
    } else {
        return false;
    }
    return true;
}

// The walk of filterAction: every matching condition in turn, the last one with a known action
// deciding, unless a condition with Q ends the walk. Reports nothing: a failure comes back in
// failure, with the verdict None.
int decide(AgentState& agent, const FilterInput& input, bool news, FilterVerdict& verdict, std::string& failure) {
    // Returns 1 for a decision, including when there are no rules or no match, and 0 for a
    // failure, with the verdict reset.
    verdict = FilterVerdict{};
    failure.clear();
    if (!agent.filterRules)
        return 1;
    RuleWalk walk(agent, *agent.filterRules);
    FilterMessage message(input);
    EvaluationState state;
    ConditionMatch match;
    while (true) {
        if (!evaluateRules(walk, message, state, match, failure)) {
            verdict = FilterVerdict{};
            return 0;
        }
        // No further match: the verdict holds the last mapped result, or the default.
        if (!state.matched)
            return 1;
        // The reason is taken only with a result that maps, so it stays with the action it
        // explains.
        if (mapResult(agent, match.resultText, news, verdict))
            verdict.reason = match.reason;
        if (state.flags & filterflag::Q)
            return 1;
    }
}

FilterInput mailInput(const MailFilterInput& message, const std::string& recipient, const std::string& from) {
    FilterInput input;
    input.recipient = recipient;
    input.from = from;
    input.subject = message.subject;
    input.messageId = message.messageId;
    input.entries = message.entries;
    input.size = message.size;
    input.today = localToday();
    return input;
}

}  // namespace

int loadFilter(AgentState& agent, const std::string& path) {
    auto rules = std::make_shared<FilterRules>();
    std::string name = path;
    // loadFilterFile may change name; the final name is kept as the kill file even when loading
    // fails.
    int loaded = loadFilterFile(agent, name, *rules);
    agent.mail.killFile = name;
    // Only a result of 1 installs the rules; any other clears them, so decide then returns 1 with
    // the default verdict.
    agent.filterRules = loaded == 1 ? std::move(rules) : nullptr;
    return loaded;
}

int evaluateMailFilter(AgentState& agent, const MailFilterInput& message, FilterVerdict& verdict,
                       std::string& failure) {
    std::string recipient = toCommentForm(message.envelope);
    std::string from = toCommentForm(message.from);
    return decide(agent, mailInput(message, recipient, from), false, verdict, failure);
}

int mailFilterAction(AgentState& agent, const MailFilterInput& message, FilterVerdict& verdict) {
    std::string failure;
    // Reported only after the walk: a file-mode walk holds the filter mutex, and no thread holds two.
    if (evaluateMailFilter(agent, message, verdict, failure))
        return 1;
    reportFilterFailure(agent, failure, Pop3Slot);
    return 0;
}

int newsFilterAction(AgentState& agent, const NewsFilterInput& article, FilterVerdict& verdict, int slot) {
    // "comp.lang.c" becomes "/comp/lang/c", the recipient the rules see for an article.
    std::string board = "/" + replaceAll(article.newsgroup, ".", "/");
    FilterInput input;
    input.recipient = board;
    input.from = article.from;
    input.subject = article.subject;
    input.messageId = article.messageId;
    input.references = article.references;
    input.size = article.size;
    input.today = localToday();
    std::string failure;
    if (decide(agent, input, true, verdict, failure))
        return 1;
    reportFilterFailure(agent, failure, slot);
    return 0;
}

void reportFilterFailure(AgentState& agent, std::string_view failure, int slot) {
    logLine(agent, "Sievewright: " + std::string(failure), slot, LogKind::Warning);
}

std::string filterLogText(std::string_view head, std::string_view messageId, std::string_view from,
                          std::string_view subject, std::string_view reason) {
    // The head and the message id make the first line; the sender is shown in bracket form.
    return treeLogText(std::string(head).append(messageId),
                       {{"from", toBracketForm(from)}, {"Subject", subject}, {"Reason", reason}});
}

void reportMailFilterAction(AgentState& agent, const FilterVerdict& verdict, std::string_view messageId,
                            std::string_view from, std::string_view subject) {
    const char* head = nullptr;
    switch (verdict.action) {
    case FilterAction::Skip: head = "Filter: "; break;
    case FilterAction::HeaderOnly: head = "Header: "; break;
    case FilterAction::Kill: head = "Killing: "; break;
    // Only Skip, HeaderOnly and Kill are counted and logged; every other action returns here.
    default: return;
    }
    // Every logged action counts as filtered, Kill also as killed; the sound follows the log line.
    pop3WorkerStatus(agent).countFiltered(verdict.action == FilterAction::Kill);
    logLine(agent, filterLogText(head, messageId, from, subject, verdict.reason), Pop3Slot, LogKind::Message);
    if (verdict.action == FilterAction::Kill)
        playSound(agent, "PLONK.WAV");
}
