// Time the mail filter takes per message: a filter file of 200 rules (the common kinds: subject
// and sender patterns, header fields, whole words, AND-ed pieces, keywords, a few regular
// expressions; scopes for all and for single recipients) against 10,000 generated message
// headers, as the POP3 worker asks it (mailFilterAction). Prints the time per message for the
// rules in memory and, for comparison, in file mode (the same file read for every message).
//
//   filter_bench [messages] [rounds] [memory|file|both]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "filter/Filter.h"
#include "filter/FilterRules.h"
#include "platform/Platform.h"

namespace {

const char* const words[] = {"offer", "meeting", "invoice", "free", "viagra", "lottery", "report", "urgent",
                             "hello", "newsletter", "update", "account", "winner", "minutes", "draft", "release"};

// Wraps the index modulo the 16 words, so any unsigned value picks a word.
std::string word(unsigned index) { return words[index % (sizeof words / sizeof *words)]; }

std::string filterFile() {
    std::string text = "' 200 rules of the usual kinds\r\n";
    for (unsigned rule = 0; rule < 200; ++rule) {
        // Every tenth rule gets a scope line naming single addresses, and all the others get the
        // scope for all.
        text += rule % 10 == 0 ? "--- *@EXAMPLE.NET* *LIST-" + std::to_string(rule) + "@*\r\n" : "--- ALLE\r\n";
        std::string tag = word(rule) + std::to_string(rule);
        // The rule kind cycles through eight forms, so each kind covers 25 of the 200 rules.
        switch (rule % 8) {
        case 0: text += "\"*" + tag + "*\" \xEAS \xAFSKIP\r\n"; break;
        case 1: text += "\"*@spam" + std::to_string(rule) + ".example*\" \xEAN \xAF" "DELE\r\n"; break;
        case 2: text += "\"MAILER " + tag + "*\" \xEAH\"X-MAILER:\" \xAFHEAD\r\n"; break;
        case 3: text += "\"*" + tag + "*\";\"*" + word(rule + 1) + "*\" \xEASG \xAFSKIP\r\n"; break;
        case 4: text += "TIMES@3," + tag + " \xEAS \xAFSKIP\r\n"; break;
        case 5: text += "\"*" + tag + "*\" \xEAS \xAF" "Envelope-To: archive@example.net\r\n"; break;
        case 6: text += "BYTES@" + std::to_string(500000 + rule) + " \xEAS \xAFHEAD\r\n"; break;
        case 7:
            // Only rules 7, 47, 87, 127 and 167 become regular expressions; the other case-7 rules
            // test the List-Id field.
            text += rule % 40 == 7 ? "REGEXPR\"^\\[" + tag + "\\] .*\\d{4}\" \xEAS \xAFSKIP\r\n"
                                   : "\"*" + tag + "*\" \xEA\"LIST-ID:\" \xAFRETR\r\n";
            break;
        }
    }
    return text;
}

struct Message {
    std::string envelope, from, subject, messageId;
    std::vector<std::string> entries;
    std::uint32_t size;
};

std::vector<Message> messages(unsigned count) {
    std::vector<Message> list;
    for (unsigned n = 0; n < count; ++n) {
        Message message;
        // Every fifth message is addressed to a list address, and the rest to one single
        // recipient.
        message.envelope = n % 5 == 0 ? "list-" + std::to_string(n % 200) + "@lists.example.org" : "user@example.net";
        message.from = "Sender " + std::to_string(n) + " <sender" + std::to_string(n % 300) + "@spam"
                       + std::to_string(n % 400) + ".example>";
        message.subject = "Re: the " + word(n) + " " + word(n / 16) + std::to_string(n % 250) + " of 2003";
        message.messageId = "<" + std::to_string(n) + ".bench@example.org>";
        message.entries = {
            "Return-Path: <sender@example.org>",
            "Received: from mx.example.org by pop.example.net; Fri, 7 Mar 2003 14:05:09 +0100",
            "From: " + message.from,
            "To: " + message.envelope,
            "Subject: " + message.subject,
            "Date: Fri, 7 Mar 2003 14:05:09 +0100",
            "Message-ID: " + message.messageId,
            "X-Mailer: Mailer " + word(n * 7) + std::to_string(n % 230),
            "List-Id: <" + word(n * 3) + std::to_string(n % 210) + ".lists.example.org>",
            "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=iso-8859-1",
        };
        // Sizes run from 1000 to 900999; message 1 gets 1000 + 7919 = 8919.
        message.size = 1000 + (n * 7919) % 900000;
        list.push_back(std::move(message));
    }
    return list;
}

// Processor seconds per message of the best round, and how many messages got an action. Processor
// time, not wall time: the machine is shared, and waiting for it is no cost of the filter.
double timeRun(AgentState& agent, const std::vector<Message>& list, int rounds, int& decided) {
    // Starts above any real time, so the first round always sets it.
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        decided = 0;
        std::clock_t start = std::clock();
        for (const Message& message : list) {
            MailFilterInput input;
            input.envelope = message.envelope;
            input.from = message.from;
            input.subject = message.subject;
            input.messageId = message.messageId;
            input.entries = &message.entries;
            input.size = message.size;
            FilterVerdict verdict;
            // Any evaluation that does not return 1 ends the benchmark, so a failure never counts
            // as a fast message.
            if (mailFilterAction(agent, input, verdict) != 1) {
                std::fprintf(stderr, "filter_bench: evaluation failed\n");
                std::exit(1);
            }
            decided += verdict.action != FilterAction::None;
        }
        double elapsed = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        // Keeps the best round's time per message; decided holds the count of the last round.
        best = std::min(best, elapsed / static_cast<double>(list.size()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string modes = argc > 3 ? argv[3] : "both";
    std::string path = (std::filesystem::temp_directory_path() / "qrelay-filter-bench.sw").string();
    {
        // The file is closed at the end of this block, before the rules are loaded from it.
        platform::File file = platform::File::open(path, platform::File::Mode::Write);
        std::string text = filterFile();
        if (!file.isOpen() || !file.write(text)) {
            std::fprintf(stderr, "filter_bench: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    auto agent = std::make_unique<AgentState>();
    agent->hostKind = HostKind::Brightwell2;
    std::vector<Message> list = messages(count);

    auto inMemory = std::make_shared<FilterRules>();
    std::string name = path;
    // The second set, loaded with the extra 0 argument, is the one timed as file mode below.
    loadFilterFile(*agent, name, *inMemory);
    auto fromFile = std::make_shared<FilterRules>();
    name = path;
    loadFilterFile(*agent, name, *fromFile, 0);

    int decided = 0;
    double memory = 0;
    if (modes != "file") {
        agent->filterRules = inMemory;
        memory = timeRun(*agent, list, rounds, decided);
        std::printf("rules: %zu, messages: %u, with an action: %d\n", inMemory->ruleCount(), count, decided);
        std::printf("in memory: %8.2f us per message (goal: under 20 us)\n", memory * 1e6);
    }
    if (modes != "memory") {
        agent->filterRules = fromFile;
        // File mode is timed in one round only, whatever rounds says.
        double file = timeRun(*agent, list, 1, decided);
        std::printf("file mode: %8.2f us per message", file * 1e6);
        // The ratio is printed only when the in-memory time was measured.
        if (memory > 0) std::printf(" (%.1f x in memory)", file / memory);
        std::printf("\n");
    }
    // Removes the temporary filter file at the end.
    std::filesystem::remove(path);
    return 0;
}
