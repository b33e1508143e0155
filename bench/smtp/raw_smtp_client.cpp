// The limit for the SMTP benchmark: sends every batch spool file of a directory over one
// connection in lock-step (one command, its reply, the next command; the message text in one
// send) and removes each file once its message was accepted. No checks, no status, no log.
//   raw_smtp_client HOST PORT DIRECTORY
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

class Reader {
public:
    explicit Reader(platform::SocketHandle socket) : socket_(socket) {}

    // The last line of one reply (continuation lines skipped); empty when the connection ended.
    std::string reply() {
        std::string text;
        do {
            if (!line(text)) return {};
        } while (text.size() > 3 && text[3] == '-');
        return text;
    }

private:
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
            long received = platform::receiveSome(socket_, buffer_, sizeof buffer_);
            if (received <= 0) return false;
            start_ = 0;
            end_ = static_cast<std::size_t>(received);
        }
    }

    platform::SocketHandle socket_;
    char buffer_[1 << 16];
    std::size_t start_ = 0, end_ = 0;
};

bool sendAll(platform::SocketHandle socket, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        long count = platform::sendSome(socket, text.data() + sent, text.size() - sent);
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: raw_smtp_client HOST PORT DIRECTORY\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[3]))
        if (entry.path().extension() == ".OUT") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    platform::SocketHandle socket = platform::connectTcp(argv[1], std::atoi(argv[2]));
    if (socket == platform::InvalidSocket) return 1;
    Reader reader(socket);
    if (reader.reply().rfind("220", 0) != 0) return 1;
    bool greeted = false;
    int sent = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> fileLines = lines(std::string(std::istreambuf_iterator<char>(in), {}));
        bool accepted = true;
        for (std::size_t i = 0; i < fileLines.size(); ++i) {
            const std::string& line = fileLines[i];
            if (i == 0) {
                if (greeted) continue;
                greeted = true;
            }
            if (line == "QUIT") break;
            sendAll(socket, line + "\r\n");
            std::string reply = reader.reply();
            if (line != "DATA") {
                accepted = accepted && (reply.rfind("250", 0) == 0);
                continue;
            }
            std::string message;
            for (++i; i < fileLines.size(); ++i) {
                message += fileLines[i] + "\r\n";
                if (fileLines[i] == ".") break;
            }
            sendAll(socket, message);
            accepted = reader.reply().rfind("250", 0) == 0 && accepted;
        }
        if (accepted) {
            std::filesystem::remove(file);
            ++sent;
        }
    }
    sendAll(socket, "QUIT\r\n");
    reader.reply();
    platform::closeSocket(socket);
    std::printf("%d files sent\n", sent);
    return 0;
}
