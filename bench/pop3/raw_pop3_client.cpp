// The raw limit for the POP3 benchmark: logs in, then asks RETR and DELE for every message with the
// commands pipelined in windows, reads every answer to its end and throws it away.
//   raw_pop3_client HOST PORT USER PASSWORD
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/RawLineClient.h"
#include "platform/Platform.h"

namespace {

constexpr int Window = 64;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_pop3_client HOST PORT USER PASSWORD\n");
        return 2;
    }
    platform::SocketHandle socket = platform::connectTcp(argv[1], std::atoi(argv[2]));
    if (socket == platform::InvalidSocket)
        return 1;
    RawLineClient reader(socket);
    std::string line;
    reader.line(line);
    reader.send(std::string("USER ") + argv[3] + "\r\nPASS " + argv[4] + "\r\nSTAT\r\n");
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
        reader.send(commands);
        for (int n = first; n <= last; ++n) {
            reader.line(line);
            while (reader.line(line) && line != ".")
                bytes += static_cast<long long>(line.size()) + 2;
            reader.line(line);
        }
    }
    reader.send("QUIT\r\n");
    reader.line(line);
    platform::closeSocket(socket);
    std::printf("%d messages, %lld bytes\n", count, bytes);
    return 0;
}
