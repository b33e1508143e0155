// The limit for the SMTP benchmark: sends every batch spool file of a directory over one
// connection and removes each file once its message was accepted. No checks, no status, no log.
// In lock-step: one command, its reply, the next command; the message text in one send. With
// --pipelining (RFC 2920, the server must offer it): EHLO, then per message one write that holds
// the previous message's text and "." and this message's MAIL, RCPT and DATA, then their replies:
// one round trip per message, the least DATA allows.
//   raw_smtp_client [--pipelining] HOST PORT DIRECTORY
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

// One message of a batch file: its envelope commands (without DATA) and its text with the ".".
struct BatchMessage {
    std::vector<std::string> envelope;
    std::string text;
};

BatchMessage firstMessage(const std::vector<std::string>& fileLines) {
    BatchMessage message;
    std::size_t i = 1;
    for (; i < fileLines.size() && fileLines[i] != "DATA"; ++i)
        message.envelope.push_back(fileLines[i]);
    for (++i; i < fileLines.size(); ++i) {
        message.text += fileLines[i] + "\r\n";
        if (fileLines[i] == ".") break;
    }
    return message;
}

bool isCode(const std::string& reply, const char* code) { return reply.rfind(code, 0) == 0; }

int sendPipelined(RawLineClient& reader, const std::vector<std::filesystem::path>& files) {
    reader.send("EHLO bench.example.net\r\n");
    if (!isCode(lastReplyLine(reader), "250")) return 0;
    int sent = 0;
    std::string pendingText;
    const std::filesystem::path* pendingFile = nullptr;
    auto settlePending = [&] {
        if (pendingFile && isCode(lastReplyLine(reader), "250")) {
            std::filesystem::remove(*pendingFile);
            ++sent;
        }
        pendingFile = nullptr;
    };
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        BatchMessage message = firstMessage(lines(std::string(std::istreambuf_iterator<char>(in), {})));
        std::string write = pendingText;
        for (const std::string& command : message.envelope)
            write += command + "\r\n";
        write += "DATA\r\n";
        reader.send(write);
        settlePending();
        bool accepted = true;
        for (std::size_t i = 0; i < message.envelope.size(); ++i)
            accepted = isCode(lastReplyLine(reader), "250") && accepted;
        bool goAhead = isCode(lastReplyLine(reader), "354");
        if (goAhead && !accepted) {
            reader.send(".\r\n");   // a partial envelope: end the empty transaction
            lastReplyLine(reader);
        }
        pendingText = goAhead && accepted ? message.text : std::string();
        if (goAhead && accepted) pendingFile = &file;
    }
    if (pendingFile) {
        reader.send(pendingText);
        settlePending();
    }
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    bool pipelining = argc == 5 && std::string(argv[1]) == "--pipelining";
    if (pipelining) {
        ++argv;
        --argc;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: raw_smtp_client [--pipelining] HOST PORT DIRECTORY\n");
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
    if (pipelining) {
        sent = sendPipelined(reader, files);
        greeted = true;
        files.clear();
    }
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
