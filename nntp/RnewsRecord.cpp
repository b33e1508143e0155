/*
 * Builds the rnews records of fetched articles and the header-only records that stand in for
 * articles not fetched. ArticleCollector is used in a fixed order: begin, then addPiece and
 * prepend for the article's lines, then writeRecord. It keeps the article in text_ until it passes
 * the threshold, then in the swap file. It counts length_ as bytes arrive, so the "#! rnews" line
 * can state the length before any article byte is written.
 */
#include "nntp/RnewsRecord.h"

#include <vector>

#include "core/Text.h"
#include "nntp/Overview.h"

namespace {

// Used both as the flush size while swapping and as the block size of the copy into the sink.
constexpr std::size_t CopyBlockBytes = 64 * 1024;

}  // namespace

// articleLength counts the article bytes only, not this line: 1234 gives "#! rnews 1234" followed
// by LF.
std::string rnewsRecordHeader(std::int64_t articleLength) {
    return "#! rnews " + std::to_string(articleLength) + "\n";
}

std::string headerOnlyArticle(const OverviewEntry& entry, std::string_view groupName) {
    std::string article;
    article += "From: " + entry.from + "\n";
    article += "Newsgroups: " + std::string(groupName) + "\n";
    // Double blanks in References are replaced with single ones.
    article += "References: " + replaceAll(entry.references, "  ", " ") + "\n";
    article += "Subject: " + entry.subject + "\n";
    article += "Date: " + entry.date + "\n";
    article += "Message-ID: " + entry.messageId + "\n";
    article += "Lines: " + entry.lineCount + "\n";
    article += "Summary: Header Only (Original Size:" + num(entry.size) + " Bytes)\n";
    article += "Path: localhost\n";
    // The record's own mode line, written here; fetched articles have theirs dropped by addPiece.
    article += "X-BW-Mode: HdrOnly\n";
    article += "\n";
    return article;
}

bool isModeHeader(std::string_view line) {
    return startsWithNoCase(line, "X-BW-MODE");
}

ArticleCollector::ArticleCollector(std::string swapPath) : swapPath_(std::move(swapPath)) {}

ArticleCollector::~ArticleCollector() {
    swapFile_.close();
    // swapUsed_ is also set after a failed open, so a partly written swap file is removed as well.
    if (swapUsed_) platform::removeFile(swapPath_);
}

bool ArticleCollector::begin(bool largeByOverview) {
    // All per-article state is reset here except swapUsed_, so a swap file left by an earlier
    // article is still removed by the destructor.
    prefix_.clear();
    text_.clear();
    swapping_ = false;
    inHeader_ = true;
    droppingLine_ = false;
    failed_ = false;
    length_ = 0;
    if (largeByOverview) return spillToSwap();
    return true;
}

bool ArticleCollector::spillToSwap() {
    // Opened afresh (and emptied) for every article that needs it.
    swapFile_ = platform::File::open(swapPath_, platform::File::Mode::ReadWrite);
    swapUsed_ = true;
    swapping_ = true;
    // seek(0) and truncateHere empty whatever an earlier article left in the file.
    if (!swapFile_.isOpen() || !swapFile_.seek(0) || !swapFile_.truncateHere()) {
        failed_ = true;
        return false;
    }
    flushToSwap();
    return !failed_;
}

void ArticleCollector::flushToSwap() {
    if (!failed_ && !text_.empty() && !swapFile_.write(text_)) failed_ = true;
    text_.clear();
}

void ArticleCollector::store(std::string_view bytes) {
    // length_ keeps counting after a failure; writeRecord then refuses the record anyway.
    length_ += static_cast<std::int64_t>(bytes.size());
    if (failed_) return;
    text_ += bytes;
    if (swapping_) {
        // Lines arrive a few dozen bytes at a time: the swap file gets them in blocks.
        if (text_.size() >= CopyBlockBytes) flushToSwap();
        return;
    }
    // With the threshold at 128000, text_ reaching 128001 bytes moves the whole article to the
    // swap file.
    if (static_cast<std::int64_t>(text_.size()) > SwapThresholdBytes) spillToSwap();
}

bool ArticleCollector::addPiece(std::string_view piece, bool lineStart, bool lineEnd) {
    if (lineStart) {
        droppingLine_ = false;
        if (lineEnd && piece.empty()) inHeader_ = false;
        // Only a piece that starts a line is checked, so "..x" becomes ".x" and a lone "." becomes
        // an empty line.
        if (inHeader_ && isModeHeader(piece)) droppingLine_ = true;
        else if (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    }
    // A dropped line's first piece returns false, so the caller logs it once; its continuation
    // pieces return true.
    if (droppingLine_) return !lineStart;
    store(piece);
    if (lineEnd) store("\n");
    return true;
}

void ArticleCollector::prepend(std::string_view bytes) {
    prefix_ += bytes;
    // The prefix counts in length_ but stays out of text_ and the swap file, and is written ahead
    // of them.
    length_ += static_cast<std::int64_t>(bytes.size());
}

bool ArticleCollector::writeRecord(RecordSink& sink) {
    if (failed_) return false;
    if (!sink.write(rnewsRecordHeader(length_)) || !sink.write(prefix_)) return false;
    if (!swapping_) return sink.write(text_);
    flushToSwap();
    if (failed_) return false;
    // The swap file holds length_ - prefix bytes; copying exactly those keeps the record's
    // length true even should the file hold more.
    std::int64_t left = length_ - static_cast<std::int64_t>(prefix_.size());
    if (!swapFile_.seek(0)) return false;
    std::vector<char> block(CopyBlockBytes);
    while (left > 0) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, CopyBlockBytes));
        std::size_t got = swapFile_.read(block.data(), wanted);
        // A swap file shorter than expected ends the copy as a failure.
        if (got == 0) return false;
        if (!sink.write(std::string_view(block.data(), got))) return false;
        left -= static_cast<std::int64_t>(got);
    }
    swapFile_.close();
    platform::removeFile(swapPath_);
    // The swap file is already removed here, so clearing swapUsed_ keeps the destructor from
    // removing it again.
    swapUsed_ = false;
    return true;
}
