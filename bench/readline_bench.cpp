// Throughput of LineConnection::readLine against the raw limit of the same loopback stream read
// by plain receives into a buffer that is thrown away. Prints both rates and their ratio.
//
//   readline_bench [megabytes] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "net/LineConnection.h"
#include "platform/Platform.h"
#include "tests/support/Loopback.h"

namespace {

constexpr std::size_t LineBytes = 80;  // 78 characters, CR, LF

// A block of whole lines that the sender repeats.
std::string lineBlock() {
    // 8192 lines of exactly LineBytes each: "Line N " padded with one letter up to 78 characters,
    // then CRLF, 655360 bytes in all.
    std::string block;
    for (int line = 0; line < 8192; ++line) {
        std::string text = "Line " + std::to_string(line) + " ";
        text.resize(LineBytes - 2, static_cast<char>('a' + line % 26));
        block += text + "\r\n";
    }
    return block;
}

// Accepts one client on the listener and sends it totalBytes of lines, then closes.
void serveStream(platform::SocketHandle listener, std::size_t totalBytes, const std::string& block) {
    // Sends the block over and over; since totalBytes is a multiple of LineBytes and the block
    // holds whole lines, the last, shorter chunk still ends at a line end.
    platform::SocketHandle client = loopback::accept(listener, 10000);
    if (client == platform::InvalidSocket) return;
    std::size_t left = totalBytes;
    while (left > 0) {
        std::size_t chunk = std::min(left, block.size());
        std::size_t offset = 0;
        while (offset < chunk) {
            long sent = platform::sendSome(client, block.data() + offset, chunk - offset);
            // A failed send stops early; the reader then counts fewer bytes and main reports the
            // stream as incomplete.
            if (sent <= 0) {
                platform::closeSocket(client);
                return;
            }
            offset += static_cast<std::size_t>(sent);
        }
        left -= chunk;
    }
    // Closing is what lets the reader see the end of the stream.
    platform::closeSocket(client);
}

using Clock = std::chrono::steady_clock;

struct Result {
    double seconds = 0;
    std::size_t bytes = 0;
};

// Counts each line as its text plus 2, which matches totalBytes in main only when readLine strips
// exactly CRLF. The time includes the connect, and a failed open returns zero bytes, which main
// catches.
Result readWithLineConnection(int port) {
    AgentState agent;
    LineConnection connection(agent);
    Result result;
    Clock::time_point start = Clock::now();
    if (!connection.open("127.0.0.1", port, 10000)) return result;
    for (;;) {
        std::string line = connection.readLine();
        // Checked after the read, so the read that meets the end is not counted.
        if (connection.endOfStream() || connection.lastError() != 0) break;
        result.bytes += line.size() + 2;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// Same loop as above, but through the overload that fills one string passed in by the caller on
// every read.
Result readIntoKeptText(int port) {
    AgentState agent;
    LineConnection connection(agent);
    Result result;
    Clock::time_point start = Clock::now();
    if (!connection.open("127.0.0.1", port, 10000)) return result;
    std::string line;
    for (;;) {
        connection.readLine(line);
        if (connection.endOfStream() || connection.lastError() != 0) break;
        result.bytes += line.size() + 2;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

Result readRaw(int port) {
    Result result;
    // Reads pieces of LinePieceBytes and ends on close (0) or on error.
    std::vector<char> buffer(LinePieceBytes);
    Clock::time_point start = Clock::now();
    platform::SocketHandle socket = platform::connectTcp("127.0.0.1", port);
    if (socket == platform::InvalidSocket) return result;
    for (;;) {
        long received = platform::receiveSome(socket, buffer.data(), buffer.size());
        if (received <= 0) break;
        result.bytes += static_cast<std::size_t>(received);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    platform::closeSocket(socket);
    return result;
}

// Each run gets a fresh listener and sender thread; std::cref keeps std::thread from copying the
// block. The sender is joined before the listener is closed.
template <typename Reader>
Result measure(Reader reader, std::size_t totalBytes, const std::string& block) {
    int port = 0;
    platform::SocketHandle listener = loopback::listen(port);
    if (listener == platform::InvalidSocket) return {};
    std::thread sender(serveStream, listener, totalBytes, std::cref(block));
    Result result = reader(port);
    sender.join();
    platform::closeSocket(listener);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    // An even count averages the two middle values, so {0.8, 0.9, 1.0, 1.2} gives 0.95.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double megabytesPerSecond(const Result& result) {
    // Decimal megabytes; a run with no measured time gives 0.
    return result.seconds > 0 ? result.bytes / 1e6 / result.seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Rounds down to whole lines, so every stream ends at a line end.
    const std::size_t totalBytes = megabytes * 1000 * 1000 / LineBytes * LineBytes;
    const std::string block = lineBlock();

    // The readers take turns within each round so that a busy machine hurts all alike. Each
    // round gives a ratio to the raw rate of the same round; the median ratio is the result.
    std::vector<double> ratios, keptRatios;
    double bestRaw = 0, bestLines = 0;
    for (int round = 0; round < rounds; ++round) {
        Result raw = measure(readRaw, totalBytes, block);
        Result lines = measure(readWithLineConnection, totalBytes, block);
        Result kept = measure(readIntoKeptText, totalBytes, block);
        // One short stream in any reader ends the whole benchmark.
        if (raw.bytes != totalBytes || lines.bytes != totalBytes || kept.bytes != totalBytes) {
            std::fprintf(stderr, "stream incomplete: raw %zu, readLine %zu, kept text %zu of %zu bytes\n", raw.bytes,
                         lines.bytes, kept.bytes, totalBytes);
            return 1;
        }
        ratios.push_back(megabytesPerSecond(lines) / megabytesPerSecond(raw));
        keptRatios.push_back(megabytesPerSecond(kept) / megabytesPerSecond(raw));
        std::printf("round %2d: raw %7.1f MB/s   readLine %7.1f MB/s (%.2f)   into kept text %7.1f MB/s (%.2f)\n",
                    round + 1, megabytesPerSecond(raw), megabytesPerSecond(lines), ratios.back(),
                    megabytesPerSecond(kept), keptRatios.back());
        // Only the raw and readLine rates are kept as bests; the kept-text reader shows up only in
        // its ratios.
        bestRaw = std::max(bestRaw, megabytesPerSecond(raw));
        bestLines = std::max(bestLines, megabytesPerSecond(lines));
    }
    std::printf("%zu MB of %zu-byte lines, %d rounds: median ratio readLine/raw %.2f (into kept text %.2f); "
                "best rates raw %.1f MB/s, readLine %.1f MB/s\n",
                megabytes, LineBytes, rounds, median(ratios), median(keptRatios), bestRaw, bestLines);
    return 0;
}
