// The raw limit for the news benchmark: selects a group, then asks ARTICLE for every number of its
// range with DEPTH commands kept in flight, reads every answer to its end and throws it away.
//   raw_nntp_client HOST PORT GROUP DEPTH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

class Reader {
public:
    explicit Reader(platform::SocketHandle socket) : socket_(socket) {}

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

private:
    platform::SocketHandle socket_;
    char buffer_[1 << 16];
    std::size_t start_ = 0, end_ = 0;
};

bool sendAll(platform::SocketHandle socket, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (platform::waitWritable(socket, -1) != platform::SocketWait::Ready) return false;
        long count = platform::sendSome(socket, text.data() + sent, text.size() - sent);
        if (count < 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_nntp_client HOST PORT GROUP DEPTH\n");
        return 2;
    }
    platform::SocketHandle socket = platform::connectTcp(argv[1], std::atoi(argv[2]));
    if (socket == platform::InvalidSocket) return 1;
    int depth = std::atoi(argv[4]) > 0 ? std::atoi(argv[4]) : 1;
    Reader reader(socket);
    std::string line;
    reader.line(line);
    sendAll(socket, std::string("GROUP ") + argv[3] + "\r\n");
    reader.line(line);
    if (line.rfind("211", 0) != 0) return 1;
    long long first = 0, last = 0, count = 0;
    std::sscanf(line.c_str(), "211 %lld %lld %lld", &count, &first, &last);
    long long bytes = 0, articles = 0, sent = first;
    auto sendNext = [&] {
        if (sent <= last) sendAll(socket, "ARTICLE " + std::to_string(sent++) + "\r\n");
    };
    while (sent <= last && sent < first + depth) sendNext();
    for (long long number = first; number <= last; ++number) {
        if (!reader.line(line)) return 1;
        if (line.rfind("220", 0) == 0) {
            ++articles;
            while (reader.line(line) && line != ".") bytes += static_cast<long long>(line.size()) + 2;
        }
        sendNext();
    }
    sendAll(socket, "QUIT\r\n");
    reader.line(line);
    platform::closeSocket(socket);
    std::printf("%lld articles, %lld bytes\n", articles, bytes);
    return 0;
}
