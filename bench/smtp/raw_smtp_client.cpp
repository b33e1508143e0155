// The limit for the SMTP benchmark: sends every batch spool file of a directory over one
// connection in lock-step (one command, its reply, the next command; the message text in one
// send) and removes each file once its message was accepted. No checks, no status, no log.
//   raw_smtp_client HOST PORT DIRECTORY
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/RawLineClient.h"
#include "platform/Platform.h"

namespace {

// The last line of one reply (continuation lines skipped); empty when the connection ended.
std::string lastReplyLine(RawLineClient& reader) {
    std::string text;
    do {
        if (!reader.line(text)) return {};
    } while (text.size() > 3 && text[3] == '-');
    return text;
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
    RawLineClient reader(socket);
    if (lastReplyLine(reader).rfind("220", 0) != 0) return 1;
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
            reader.send(line + "\r\n");
            std::string reply = lastReplyLine(reader);
            if (line != "DATA") {
                accepted = accepted && (reply.rfind("250", 0) == 0);
                continue;
            }
            std::string message;
            for (++i; i < fileLines.size(); ++i) {
                message += fileLines[i] + "\r\n";
                if (fileLines[i] == ".") break;
            }
            reader.send(message);
            accepted = lastReplyLine(reader).rfind("250", 0) == 0 && accepted;
        }
        if (accepted) {
            std::filesystem::remove(file);
            ++sent;
        }
    }
    reader.send("QUIT\r\n");
    lastReplyLine(reader);
    platform::closeSocket(socket);
    std::printf("%d files sent\n", sent);
    return 0;
}
