// A POP3 server on a loopback port with one hostile message, for the memory benchmark: either its
// body holds one line of MEGABYTES MB, or its header holds one line of that size (which the TOP
// scan meets). The message is generated while it is sent, so the server itself stays small.
//   huge_message_server body|header MEGABYTES PORT-FILE   serves one session, then ends
//   huge_message_server body|header MEGABYTES --expected  prints the message as the spool file
//                                                         must hold it after its Received lines
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "tests/support/Loopback.h"

namespace {

struct Message {
    bool longBody = true;
    std::size_t longLineBytes = 0;

    template <typename Out>
    void writeHeader(const char* lineEnd, Out&& out) const {
        std::string end(lineEnd);
        out("From: Hostile <hostile@example.net>" + end + "Subject: one huge line" + end +
            "Message-ID: <huge@example.net>" + end);
        if (!longBody)
            writeLongLine("X-Huge: ", end, out);
        out(end);   // the empty line that ends the header
    }
    // Calls out(bytes) for the whole message with the given line end, the long line in blocks.
    template <typename Out>
    void write(const char* lineEnd, Out&& out) const {
        std::string end(lineEnd);
        writeHeader(lineEnd, out);
        out("first body line" + end);
        if (longBody)
            writeLongLine("", end, out);
        out("last body line" + end);
    }
    template <typename Out>
    void writeLongLine(const std::string& start, const std::string& end, Out&& out) const {
        out(start);
        const std::string block(1 << 20, 'h');
        for (std::size_t left = longLineBytes; left > 0;) {
            std::size_t now = left < block.size() ? left : block.size();
            out(block.substr(0, now));
            left -= now;
        }
        out(end);
    }
};

class Session {
public:
    explicit Session(platform::SocketHandle socket) : socket_(socket) {}

    bool send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (platform::waitWritable(socket_, 60000) != platform::SocketWait::Ready)
                return false;
            long count = platform::sendSome(socket_, bytes.data() + sent, bytes.size() - sent);
            if (count < 0)
                return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }
    bool line(std::string& text) {
        text.clear();
        for (;;) {
            std::size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                text = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                return true;
            }
            if (platform::waitReadable(socket_, 60000) != platform::SocketWait::Ready)
                return false;
            char buffer[4096];
            long count = platform::receiveSome(socket_, buffer, sizeof buffer);
            if (count <= 0)
                return false;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    platform::SocketHandle socket_;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    if (argc != 4 || (std::strcmp(argv[1], "body") != 0 && std::strcmp(argv[1], "header") != 0)) {
        std::fprintf(stderr, "usage: huge_message_server body|header MEGABYTES PORT-FILE|--expected\n");
        return 2;
    }
    Message message;
    message.longBody = std::strcmp(argv[1], "body") == 0;
    message.longLineBytes = static_cast<std::size_t>(std::atol(argv[2])) << 20;

    if (std::strcmp(argv[3], "--expected") == 0) {
        message.write("\n", [](const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); });
        std::fputs(".\nQUIT\n", stdout);
        return 0;
    }

    int port = 0;
    platform::SocketHandle listener = loopback::listen(port);
    if (listener == platform::InvalidSocket)
        return 1;
    if (FILE* portFile = std::fopen(argv[3], "w")) {
        std::fprintf(portFile, "%d\n", port);
        std::fclose(portFile);
    }
    platform::SocketHandle client = loopback::accept(listener, 60000);
    if (client == platform::InvalidSocket)
        return 1;
    Session session(client);
    std::size_t size = 0;
    message.write("\r\n", [&size](const std::string& bytes) { size += bytes.size(); });
    bool ok = session.send("+OK hostile server ready\r\n");
    std::string command;
    while (ok && session.line(command)) {
        auto sendMessage = [&](bool headerOnly) {
            auto out = [&](const std::string& bytes) { ok = ok && session.send(bytes); };
            headerOnly ? message.writeHeader("\r\n", out) : message.write("\r\n", out);
            out(".\r\n");
        };
        if (command == "STAT") {
            ok = session.send("+OK 1 " + std::to_string(size) + "\r\n");
        } else if (command == "UIDL") {
            ok = session.send("+OK\r\n1 huge-one\r\n.\r\n");
        } else if (command == "TOP 1 0") {
            ok = session.send("+OK " + std::to_string(size) + "\r\n");
            sendMessage(true);
        } else if (command == "RETR 1") {
            ok = session.send("+OK " + std::to_string(size) + " octets\r\n");
            sendMessage(false);
        } else if (command == "QUIT") {
            session.send("+OK bye\r\n");
            break;
        } else {
            ok = session.send("+OK\r\n");   // USER, PASS, DELE, LIST
        }
    }
    platform::closeSocket(client);
    platform::closeSocket(listener);
    return ok ? 0 : 1;
}
