// The raw limit for the news benchmark: selects a group, then asks ARTICLE for every number of its
// range with DEPTH commands kept in flight, reads every answer to its end and throws it away.
//   raw_nntp_client HOST PORT GROUP DEPTH
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/RawLineClient.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: raw_nntp_client HOST PORT GROUP DEPTH\n");
        return 2;
    }
    platform::SocketHandle socket = platform::connectTcp(argv[1], std::atoi(argv[2]));
    if (socket == platform::InvalidSocket) return 1;
    int depth = std::atoi(argv[4]) > 0 ? std::atoi(argv[4]) : 1;
    RawLineClient reader(socket);
    std::string line;
    reader.line(line);
    reader.send(std::string("GROUP ") + argv[3] + "\r\n");
    reader.line(line);
    if (line.rfind("211", 0) != 0) return 1;
    long long first = 0, last = 0, count = 0;
    std::sscanf(line.c_str(), "211 %lld %lld %lld", &count, &first, &last);
    long long bytes = 0, articles = 0, sent = first;
    auto sendNext = [&] {
        if (sent <= last) reader.send("ARTICLE " + std::to_string(sent++) + "\r\n");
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
    reader.send("QUIT\r\n");
    reader.line(line);
    platform::closeSocket(socket);
    std::printf("%lld articles, %lld bytes\n", articles, bytes);
    return 0;
}
