// Reading an outgoing spool file line by line: the file is read in chunks of 4096 bytes into one
// buffer that is split at LF, never byte by byte. A CR anywhere in a line is dropped, so files with
// CR LF and with LF line ends give the same lines.
//
// The reader keeps at most one line plus one chunk: a line longer than MaxSpoolLineBytes is not
// collected but reported (tooLong), so that a broken or hostile file cannot make it grow without
// bound. The host writes mail lines far shorter than that.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

constexpr std::size_t SpoolChunkBytes = 4096;
constexpr std::size_t MaxSpoolLineBytes = 65536;

class SpoolLineReader {
public:
    explicit SpoolLineReader(platform::File& file) : file_(file) {}

    // Goes back to the start of the file; the next line is its first one.
    bool rewind();

    // The next line without its LF. `end` becomes true together with the file's last line (a last
    // line without LF is returned as well), so a caller handles the line before it stops; after
    // the end, or after a failure, every call returns an empty line with `end` set.
    std::string readLine(bool& end);

    int lineCount() const { return lineCount_; }
    // A read failed, or a line was longer than MaxSpoolLineBytes: the file ended there.
    bool failed() const { return readFailed_ || tooLong_; }
    bool tooLong() const { return tooLong_; }
    // A NUL byte was met in one of the lines returned so far.
    bool sawNul() const { return sawNul_; }

private:
    bool fill();

    platform::File& file_;
    std::string buffer_;
    std::size_t bufferStart_ = 0;
    std::int64_t remaining_ = -1;   // -1: not started (the first read starts at the file's start)
    int lineCount_ = 0;
    bool readFailed_ = false;
    bool tooLong_ = false;
    bool sawNul_ = false;
};
