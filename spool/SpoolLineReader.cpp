#include "spool/SpoolLineReader.h"

#include <algorithm>

namespace {

std::string withoutCr(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text)
        if (c != '\r') line += c;
    return line;
}

}  // namespace

bool SpoolLineReader::rewind() {
    buffer_.clear();
    bufferStart_ = 0;
    lineCount_ = 0;
    readFailed_ = false;
    tooLong_ = false;
    sawNul_ = false;
    remaining_ = -1;
    return file_.seek(0);
}

bool SpoolLineReader::fill() {
    if (remaining_ < 0) {
        if (!file_.seek(0)) {
            readFailed_ = true;
            return false;
        }
        remaining_ = std::max<std::int64_t>(file_.size(), 0);
    }
    if (remaining_ == 0) return false;
    // Consumed bytes are dropped before the buffer grows, so it holds one line and one chunk.
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, SpoolChunkBytes));
    std::size_t oldSize = buffer_.size();
    buffer_.resize(oldSize + wanted);
    std::size_t got = file_.read(buffer_.data() + oldSize, wanted);
    buffer_.resize(oldSize + got);
    if (got == 0) {
        // The file is shorter than it was (or cannot be read): what was read is all there is.
        readFailed_ = true;
        remaining_ = 0;
        return false;
    }
    remaining_ -= static_cast<std::int64_t>(got);
    return true;
}

std::string SpoolLineReader::readLine(bool& end) {
    end = false;
    if (failed()) {
        end = true;
        return {};
    }
    for (;;) {
        std::size_t lineFeed = buffer_.find('\n', bufferStart_);
        if (lineFeed != std::string::npos) {
            std::string_view raw(buffer_.data() + bufferStart_, lineFeed - bufferStart_);
            if (raw.size() > MaxSpoolLineBytes) {
                tooLong_ = true;
                end = true;
                return {};
            }
            std::string line = withoutCr(raw);
            bufferStart_ = lineFeed + 1;
            ++lineCount_;
            if (line.find('\0') != std::string::npos) sawNul_ = true;
            // The end is known as soon as nothing follows: the last line carries the flag.
            if (bufferStart_ == buffer_.size() && remaining_ == 0) end = true;
            return line;
        }
        if (buffer_.size() - bufferStart_ > MaxSpoolLineBytes) {
            tooLong_ = true;
            end = true;
            return {};
        }
        if (!fill()) {
            end = true;
            if (readFailed_ || bufferStart_ == buffer_.size()) return {};
            // A last line without LF is still a line.
            std::string line = withoutCr(std::string_view(buffer_).substr(bufferStart_));
            bufferStart_ = buffer_.size();
            ++lineCount_;
            if (line.find('\0') != std::string::npos) sawNul_ = true;
            return line;
        }
        // After the first chunk an empty file is known to be at its end.
        if (remaining_ == 0 && bufferStart_ == buffer_.size()) {
            end = true;
            return {};
        }
    }
}
