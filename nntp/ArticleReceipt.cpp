/*
 * Feeds the pieces of one ARTICLE answer into the collector and reports how the answer ended, and
 * names the swap file used for each slot.
 */
#include "nntp/ArticleReceipt.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "net/ServerDialogue.h"

ArticleReceipt receiveArticle(AgentState& agent, int slot, ServerDialogue& dialogue, ArticleCollector& collector,
                              bool largeByOverview) {
    if (!collector.begin(largeByOverview))
        logLine(agent, "Error Swapfile: " + collector.swapPath(), slot, LogKind::Warning);
    AnswerPiece piece;
    while (dialogue.nextPiece(piece)) {
        if (!collector.addPiece(piece.bytes, piece.startsLine, piece.endsLine))
            logLine(agent, "Security Violation (Backdoor attack), String removed!", slot, LogKind::Error);
    }
    // A broken answer is reported before a failed swap file is looked at.
    if (!dialogue.answerComplete()) return ArticleReceipt::Broken;
    return collector.failed() ? ArticleReceipt::NotKept : ArticleReceipt::Complete;
}

std::string swapFilePath(const AgentState& agent, int slot) {
    // Slot 3, for example, gives programDir followed by "E-NEWS.$$3".
    return agent.programDir + "E-NEWS.$$" + std::to_string(slot);
}
