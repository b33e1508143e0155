// Posting benchmark against a news server that allows POST: COUNT articles posted by the posting
// worker (the agent's own code from the file scan to QUIT; its settings are published before the
// clock starts, so it does not wait for a news worker), then COUNT
// articles of the same shape by a minimal lock-step client over one connection (POST, 340, the
// article in one send, 240; no files, checks, status or log). Four rounds, alternating who goes
// first, so that a server warming up or a busy machine does not favour one side.
//   posting_bench HOST PORT GROUP COUNT [DIRECTORY]
// DIRECTORY holds the agent's spool (default: the temporary directory); a memory file system there
// shows the cost of the dialogue alone, without the disk under the spool files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/RawLineClient.h"
#include "core/AgentState.h"
#include "nntp/PostingWorker.h"
#include "core/RequestBase.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

constexpr int Rounds = 4;

std::string articleText(const std::string& group, const std::string& messageId, int number) {
    std::string text = "Newsgroups: " + group + "\nFrom: Bench <bench@example.net>\nSubject: posting benchmark "
                       + std::to_string(number) + "\nMessage-ID: " + messageId + "\nX-Newsreader: Brightwell 2.1\n\n";
    for (int line = 0; line < 20; ++line) text += std::string(71, 'x') + "\n";
    return text + "--\nBench\n";
}

std::string messageId(const std::string& tag, int number) {
    return "<" + tag + "." + std::to_string(number) + "@bench.example.net>";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The posting worker on a fresh host directory with count files "n????.OUT". Returns the seconds
// it took, or -1 when not every file was posted.
double postWithAgent(const std::string& host, int port, const std::string& group, int count, const std::string& tag,
                     const fs::path& base) {
    fs::path directory = base / ("qrelay-posting-bench-" + tag);
    fs::remove_all(directory);
    fs::create_directories(directory / "NEWS");
    std::vector<std::string> written;
    for (int number = 1; number <= count; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d.OUT", number);
        std::FILE* file = std::fopen((directory / "NEWS" / name).string().c_str(), "wb");
        std::string text = articleText(group, messageId(tag, number), number);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        written.push_back((directory / "NEWS" / name).string());
    }
    // Files still on their way to the disk would be written out while the clock runs, and the
    // server's own disk writes would queue behind them.
    platform::flushFilesToDisk(written);
    auto agent = std::make_unique<AgentState>();
    agent->programDir = directory.string() + "/";
    agent->hostKind = HostKind::Brightwell2;
    agent->clientTag.set("TAVO+");
    agent->newsConfigCount = 1;
    NewsSettings settings;
    settings.configName = "BENCH.BFG";
    settings.serverName = host;
    settings.nntpPort = port;
    settings.nntpTimeOut = 60;
    settings.nntpSpool = (directory / "NEWS").string() + "\\";
    settings.nntpPosting = 1;
    agent->news.slotSettings[FirstNewsSlot].set(settings);
    openRequestBase(*agent);
    auto start = std::chrono::steady_clock::now();
    postingWorkerMain(*agent, SmtpSlot);
    double seconds = secondsSince(start);
    closeRequestBase(*agent);
    std::size_t left = platform::listDirectory((directory / "NEWS").string(), "n????.OUT").size();
    fs::remove_all(directory);
    return left == 0 ? seconds : -1;
}

// The article as the agent sends it, made once per article (the raw client reads no files).
std::string wireText(const std::string& article) {
    std::string wire;
    std::size_t at = 0;
    while (at < article.size()) {
        std::size_t end = article.find('\n', at);
        std::string line = article.substr(at, end - at);
        if (!line.empty() && line[0] == '.') line.insert(0, 1, '.');
        if (line == "--") line = "-- ";
        wire += line + "\r\n";
        at = end + 1;
    }
    return wire + ".\r\n";
}

double postRaw(const std::string& host, int port, const std::string& group, int count, const std::string& tag) {
    auto start = std::chrono::steady_clock::now();
    platform::SocketHandle socket = platform::connectTcp(host, port);
    if (socket == platform::InvalidSocket) return -1;
    RawLineClient client(socket);
    std::string line;
    client.line(line);
    int posted = 0;
    for (int number = 1; number <= count; ++number) {
        client.send("POST\r\n");
        if (!client.line(line) || line.rfind("340", 0) != 0) break;
        client.send(wireText(articleText(group, messageId(tag, number), number)));
        if (!client.line(line)) break;
        if (line.rfind("240", 0) == 0) ++posted;
    }
    client.send("QUIT\r\n");
    client.line(line);
    platform::closeSocket(socket);
    double seconds = secondsSince(start);
    return posted == count ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: posting_bench HOST PORT GROUP COUNT [DIRECTORY]\n");
        return 2;
    }
    platform::initProcess(argc, argv);
    std::string host = argv[1], group = argv[3];
    int port = std::atoi(argv[2]), count = std::atoi(argv[4]);
    std::string run = std::to_string(std::random_device{}());
    fs::path base = argc == 6 ? fs::path(argv[5]) : fs::temp_directory_path();
    double agentTotal = 0, rawTotal = 0;
    double agentBest = 1e9, rawBest = 1e9;
    for (int round = 1; round <= Rounds; ++round) {
        // Who goes first changes every round: a server that stores in bursts favours neither.
        std::string tag = std::to_string(round) + "." + run;
        double agent = 0, raw = 0;
        if (round % 2 == 1) {
            agent = postWithAgent(host, port, group, count, "agent" + tag, base);
            raw = postRaw(host, port, group, count, "raw" + tag);
        } else {
            raw = postRaw(host, port, group, count, "raw" + tag);
            agent = postWithAgent(host, port, group, count, "agent" + tag, base);
        }
        if (agent < 0 || raw < 0) {
            std::fprintf(stderr, "round %d: not every article was posted (agent %.2f s, raw %.2f s)\n", round, agent, raw);
            return 1;
        }
        std::printf("round %d: Q-RELAY posting worker %7.3f ms/article   lock-step client %7.3f ms/article   ratio %.2f\n",
                    round, 1000 * agent / count, 1000 * raw / count, agent / raw);
        agentTotal += agent;
        rawTotal += raw;
        agentBest = std::min(agentBest, agent);
        rawBest = std::min(rawBest, raw);
    }
    std::printf("all rounds: Q-RELAY %.3f ms/article, lock-step %.3f ms/article, ratio %.2f (%d articles each)\n",
                1000 * agentTotal / (Rounds * count), 1000 * rawTotal / (Rounds * count), agentTotal / rawTotal, count);
    // The server stalls now and then (it writes its history and overview in bursts) and a stall
    // lands on whoever is posting: the fastest rounds show what each client itself costs.
    std::printf("fastest rounds: Q-RELAY %.3f ms/article, lock-step %.3f ms/article, ratio %.2f\n",
                1000 * agentBest / count, 1000 * rawBest / count, agentBest / rawBest);
    return 0;
}
