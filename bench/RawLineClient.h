// The line reading and sending of the benchmarks' raw clients: the least a client can do over one
// socket (one receive buffer split at LF, blocking sends), so that they show the limit set by the
// server and the loopback rather than by a client.
#pragma once

#include <cstring>
#include <string>

#include "platform/Platform.h"

class RawLineClient {
public:
    explicit RawLineClient(platform::SocketHandle socket) : socket_(socket) {}

    // One line without CR LF; false when the connection ended.
    bool line(std::string& text) {
        text.clear();
        for (;;) {
            if (start_ < end_) {
                const char* newline = static_cast<const char*>(std::memchr(buffer_ + start_, '\n', end_ - start_));
                std::size_t stop = newline ? static_cast<std::size_t>(newline - buffer_) : end_;
                text.append(buffer_ + start_, stop - start_);
                start_ = stop;
                if (newline) {
                    ++start_;
                    if (!text.empty() && text.back() == '\r') text.pop_back();
                    return true;
                }
            }
            if (platform::waitReadable(socket_, -1) != platform::SocketWait::Ready) return false;
            long received = platform::receiveSome(socket_, buffer_, sizeof buffer_);
            if (received <= 0) return false;
            start_ = 0;
            end_ = static_cast<std::size_t>(received);
        }
    }

    // Every byte of text; false when the connection failed.
    bool send(const std::string& text) {
        for (std::size_t sent = 0; sent < text.size();) {
            if (platform::waitWritable(socket_, -1) != platform::SocketWait::Ready) return false;
            long count = platform::sendSome(socket_, text.data() + sent, text.size() - sent);
            if (count < 0) return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

private:
    platform::SocketHandle socket_;
    char buffer_[1 << 16];
    std::size_t start_ = 0, end_ = 0;
};
