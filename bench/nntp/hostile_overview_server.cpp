// A news server on a loopback port that is hostile in what it puts into the overview, for the
// overview benchmark: one group of COUNT articles whose overview lines carry Subject, From,
// References and Xref of FIELD_BYTES each and Message-IDs of ID_BYTES, and which answers every
// ARTICLE with 430. Lines are generated while they are sent, so the server itself stays small.
//   hostile_overview_server COUNT FIELD_BYTES ID_BYTES PORT-FILE   serves one session, then ends
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Platform.h"
#include "tests/support/Loopback.h"

namespace {

// Wraps one client socket for blocking line exchange; pending_ keeps bytes received past the last
// returned line, so a command split over several receives, or several commands in one receive,
// still come out one line at a time.
class Session {
public:
    explicit Session(platform::SocketHandle socket) : socket_(socket) {}

    // Loops because sendSome may take only part of the bytes; each wait is bounded by the same
    // 60000 timeout, and a timeout or send error returns false without telling how much went out.
    bool send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (platform::waitWritable(socket_, 60000) != platform::SocketWait::Ready) return false;
            long count = platform::sendSome(socket_, bytes.data() + sent, bytes.size() - sent);
            if (count < 0) return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }
    // A bare LF also ends a line, and at most one CR before it is dropped. Returns false on
    // timeout, close or receive error, and any partial line still in pending_ is then never
    // returned.
    bool line(std::string& text) {
        for (;;) {
            std::size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                text = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                return true;
            }
            if (platform::waitReadable(socket_, 60000) != platform::SocketWait::Ready) return false;
            char buffer[4096];
            long count = platform::receiveSome(socket_, buffer, sizeof buffer);
            if (count <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    platform::SocketHandle socket_;
    std::string pending_;
};

struct Overview {
    long count = 0;
    std::size_t fieldBytes = 0;
    std::size_t idBytes = 0;

    // Pads with 'i' so the id is exactly idBytes long; for example, number 7 with idBytes 30 gives
    // "<7." (3) plus 10 'i' plus the 17-byte end. An idBytes below the fixed parts gives no
    // padding, so the id is longer than asked.
    std::string messageId(long number) const {
        std::string id = "<" + std::to_string(number) + ".";
        std::string end = "@hostile.example>";
        if (idBytes > id.size() + end.size()) id += std::string(idBytes - id.size() - end.size(), 'i');
        return id + end;
    }
    // Fields go in overview order: number, Subject, From, Date, Message-ID, References, bytes,
    // lines, Xref. The date and sizes are fixed, and each line is built whole, so it holds about
    // four times fieldBytes plus idBytes.
    std::string line(long number) const {
        const std::string field(fieldBytes, 'f');
        return std::to_string(number) + "\t" + field + "\t" + field + "\tSat, 12 Dec 2026 12:00:00 +0000\t"
               + messageId(number) + "\t" + field + "\t1000\t20\tXref: " + field + "\r\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: hostile_overview_server COUNT FIELD_BYTES ID_BYTES PORT-FILE\n");
        return 2;
    }
    Overview overview;
    overview.count = std::atol(argv[1]);
    overview.fieldBytes = static_cast<std::size_t>(std::atol(argv[2]));
    overview.idBytes = static_cast<std::size_t>(std::atol(argv[3]));

    int port = 0;
    platform::SocketHandle listener = loopback::listen(port);
    if (listener == platform::InvalidSocket) return 1;
    // The port is written after listen so a waiting client can learn it; if the file cannot be
    // opened, the server still waits for a client.
    if (FILE* portFile = std::fopen(argv[4], "w")) {
        std::fprintf(portFile, "%d\n", port);
        std::fclose(portFile);
    }
    platform::SocketHandle client = loopback::accept(listener, 60000);
    if (client == platform::InvalidSocket) return 1;
    Session session(client);
    const std::string count = std::to_string(overview.count);
    bool ok = session.send("200 hostile news server ready\r\n");
    std::string command;
    while (ok && session.line(command)) {
        if (command.rfind("GROUP ", 0) == 0) {
            // Echoes the requested name and fixes the first number at 1, so any group is accepted;
            // COUNT 5000 and "GROUP a.b" give "211 5000 1 5000 a.b".
            ok = session.send("211 " + count + " 1 " + count + " " + command.substr(6) + "\r\n");
        } else if (command.rfind("XOVER ", 0) == 0) {
            // "XOVER 10-20" gives 10 to 20 and "XOVER 10" gives only 10; numbers above count are
            // cut off, so the reply may hold no lines between 224 and the dot.
            long from = std::atol(command.c_str() + 6);
            std::size_t dash = command.find('-');
            long to = dash == std::string::npos ? from : std::atol(command.c_str() + dash + 1);
            ok = session.send("224 overview follows\r\n");
            for (long number = from; ok && number <= to && number <= overview.count; ++number)
                ok = session.send(overview.line(number));
            ok = ok && session.send(".\r\n");
        } else if (command.rfind("ARTICLE", 0) == 0) {
            ok = session.send("430 no such article\r\n");
        } else if (command == "MODE READER") {
            ok = session.send("200 reader\r\n");
        } else if (command == "QUIT") {
            // The reply's result is ignored and ok is kept, so the exit code does not depend on
            // it.
            session.send("205 bye\r\n");
            break;
        } else {
            ok = session.send("500 what?\r\n");
        }
    }
    platform::closeSocket(client);
    platform::closeSocket(listener);
    // A client that just closes leaves ok true, so that also ends with 0.
    return ok ? 0 : 1;
}
