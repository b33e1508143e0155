// The raw limit for the POP3 benchmark: logs in, then asks RETR and DELE for every message with the
// commands pipelined in windows, reads every answer to its end and throws it away.
//   raw_pop3_client HOST PORT USER PASSWORD
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

constexpr int Window = 64;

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
                    if (!text.empty() && text.back() == '\r')
                        text.pop_back();
                    return true;
                }
            }
            long received = platform::receiveSome(socket_, buffer_, sizeof buffer_);
            if (received <= 0)
                return false;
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
        long count = platform::sendSome(socket, text.data() + sent, text.size() - sent);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_pop3_client HOST PORT USER PASSWORD\n");
        return 2;
    }
    platform::SocketHandle socket = platform::connectTcp(argv[1], std::atoi(argv[2]));
    if (socket == platform::InvalidSocket)
        return 1;
    Reader reader(socket);
    std::string line;
    reader.line(line);
    sendAll(socket, std::string("USER ") + argv[3] + "\r\nPASS " + argv[4] + "\r\nSTAT\r\n");
    reader.line(line);
    reader.line(line);
    if (line.rfind("+OK", 0) != 0)
        return 1;
    reader.line(line);
    int count = std::atoi(line.c_str() + 4);
    long long bytes = 0;
    for (int first = 1; first <= count; first += Window) {
        int last = first + Window - 1 < count ? first + Window - 1 : count;
        std::string commands;
        for (int n = first; n <= last; ++n)
            commands += "RETR " + std::to_string(n) + "\r\nDELE " + std::to_string(n) + "\r\n";
        sendAll(socket, commands);
        for (int n = first; n <= last; ++n) {
            reader.line(line);
            while (reader.line(line) && line != ".")
                bytes += static_cast<long long>(line.size()) + 2;
            reader.line(line);
        }
    }
    sendAll(socket, "QUIT\r\n");
    reader.line(line);
    platform::closeSocket(socket);
    std::printf("%d messages, %lld bytes\n", count, bytes);
    return 0;
}
