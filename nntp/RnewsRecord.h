// Articles as the host imports them from a news spool file: a sequence of rnews records, each
// "#! rnews <length>" LF followed by exactly <length> bytes of article (header lines, an empty
// line, body lines, every line ended by one LF, dot-stuffing removed).
//
// The length comes first, so an article is complete before any byte of its record is written: a
// connection that breaks off mid-article leaves nothing of it in the spool file. An article stays
// in memory up to SwapThresholdBytes; a larger one (by the overview's word or by what actually
// arrives) goes line by line to the worker's swap file and is copied over in blocks, so memory
// stays bounded whatever a server sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

struct OverviewEntry;

constexpr std::int64_t SwapThresholdBytes = 128000;

// Where a record goes: the news spool file, or a table in tests.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

std::string rnewsRecordHeader(std::int64_t articleLength);

// The record that stands in for an article that is not fetched.
std::string headerOnlyArticle(const OverviewEntry& entry, std::string_view groupName);

// "X-BW-Mode" (any case) at the start of a header line: the host takes it as an order, so a
// fetched article must not carry it.
bool isModeHeader(std::string_view line);

// One article being received. Lines come in pieces (a line longer than the connection's buffer
// arrives as several); lineStart says whether a piece begins a line, lineEnd whether it ends one.
class ArticleCollector {
public:
    // swapPath: the worker's swap file ("E-NEWS.$$" + slot in the program directory).
    explicit ArticleCollector(std::string swapPath);
    ~ArticleCollector();   // removes the swap file when one was used
    ArticleCollector(const ArticleCollector&) = delete;
    ArticleCollector& operator=(const ArticleCollector&) = delete;

    // Starts a new article; largeByOverview sends it to the swap file from its first line.
    // Returns false when the swap file cannot be opened.
    bool begin(bool largeByOverview);
    // Stores the piece; returns false when it was a mode header line and dropped (the caller logs
    // it). Pieces of a dropped line are dropped with it.
    bool addPiece(std::string_view piece, bool lineStart, bool lineEnd);
    // Puts bytes in front of the article as they are (a header line of the agent's own).
    void prepend(std::string_view bytes);
    // The record ("#! rnews" line and article) into sink. Returns false when the swap file failed
    // or the sink refused a write.
    bool writeRecord(RecordSink& sink);
    std::int64_t length() const { return length_; }
    bool usesSwapFile() const { return swapping_; }
    bool failed() const { return failed_; }
    const std::string& swapPath() const { return swapPath_; }

private:
    void store(std::string_view bytes);
    bool spillToSwap();
    void flushToSwap();

    std::string swapPath_;
    std::string prefix_;
    std::string text_;   // the article, or once it swaps, what has not reached the swap file yet
    platform::File swapFile_;
    bool swapping_ = false;
    bool swapUsed_ = false;
    bool inHeader_ = true;
    bool droppingLine_ = false;
    bool failed_ = false;
    std::int64_t length_ = 0;
};
