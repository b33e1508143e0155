// Receiving one article the server sends in answer to ARTICLE, and writing it to a news spool
// file: shared by the group scan and the Message-ID requests.
#pragma once

#include <string>
#include <string_view>

#include "nntp/RnewsRecord.h"
#include "spool/SpoolFile.h"

struct AgentState;
class ServerDialogue;

// How the answer to one ARTICLE ended, after its "220" line.
enum class ArticleReceipt {
    Complete,     // the article is whole in the collector
    NotKept,      // it arrived, but the swap file failed: it cannot be stored
    Broken,       // the connection broke in the middle of it
};

// The lines of the answer into the collector, read to the "." line whatever happens to the
// article, so that the dialogue stays in step. largeByOverview sends it to the swap file from its
// first line. A failed swap file and every mode header line dropped are logged for the slot.
ArticleReceipt receiveArticle(AgentState& agent, int slot, ServerDialogue& dialogue, ArticleCollector& collector,
                              bool largeByOverview);

// The news worker's swap file for articles too large to hold in memory.
std::string swapFilePath(const AgentState& agent, int slot);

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
