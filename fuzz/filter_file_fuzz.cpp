// The filter file as its user may write it, loaded both ways (rules in memory, and read from the
// file for each decision): the two must decide every message alike, and neither may fail on any
// file.
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/Filter.h"
#include "filter/FilterRules.h"
#include "fuzz/FuzzInput.h"
#include "platform/Platform.h"

namespace {

// The path is picked once per process with a random number, and every input overwrites that same
// file.
std::string scratchFile() {
    static const std::string path = [] {
        std::random_device random;
        return (std::filesystem::temp_directory_path() / ("qrelay-fuzz-" + std::to_string(random()) + ".sw")).string();
    }();
    return path;
}

struct Message {
    std::string envelope, from, subject;
    std::vector<std::string> entries;
    std::uint32_t size;
};

// input.entries points into message, so message must outlive the call. The Message-ID is the same
// for every message.
int decide(AgentState& agent, const Message& message, FilterVerdict& verdict) {
    MailFilterInput input;
    input.envelope = message.envelope;
    input.from = message.from;
    input.subject = message.subject;
    input.messageId = "<1@example.org>";
    input.entries = &message.entries;
    input.size = message.size;
    return mailFilterAction(agent, input, verdict);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const std::string path = scratchFile();
    {
        platform::File file = platform::File::open(path, platform::File::Mode::Write);
        fuzz::require(file.isOpen() && file.write(input), "scratch file written");
    }
    AgentState& agent = fuzz::agent();
    // fuzz::agent() is shared by every input, so its host kind is set again for each one.
    agent.hostKind = HostKind::Brightwell2;

    auto inMemory = std::make_shared<FilterRules>();
    auto fromFile = std::make_shared<FilterRules>();
    std::string memoryName = path, fileName = path;
    // The last argument is the only difference between the two loads: the largest size_t for one,
    // zero for the other.
    int memoryLoaded = loadFilterFile(agent, memoryName, *inMemory, static_cast<std::size_t>(-1));
    int fileLoaded = loadFilterFile(agent, fileName, *fromFile, 0);
    fuzz::require(memoryLoaded == 1 && fileLoaded == 1, "an existing file always loads");
    // Each load receives its name by reference and may rewrite it. Both start from the same path,
    // so they must end alike.
    fuzz::require(memoryName == fileName, "both loads name the file alike");

    // Messages: fixed ones, and one made of the input's last line, which often shares words with
    // the patterns before it.
    std::string_view lastLine = input.substr(input.rfind('\n') == std::string_view::npos ? 0 : input.rfind('\n') + 1);
    // The third message's size is the input's byte count, so the size tests also see values chosen
    // by the fuzzer.
    const std::vector<Message> messages = {
        {"user@example.net", "Ann Example <ann@example.org>", "Free money, free!",
         {"X-Mailer: Spammer 1.0", "EDA:20200101", "To: user@example.net"}, 4000},
        {"other@example.org", "bob@example.com", "Re: meeting", {"Subject: Re: meeting"}, 120000},
        {"user@example.net", std::string(lastLine), std::string(lastLine), {std::string(lastLine)},
         static_cast<std::uint32_t>(size)},
    };
    for (const Message& message : messages) {
        FilterVerdict memoryVerdict, fileVerdict;
        // The same agent decides each message twice, and the rule set is swapped in just before
        // each call.
        agent.filterRules = inMemory;
        int memoryResult = decide(agent, message, memoryVerdict);
        agent.filterRules = fromFile;
        int fileResult = decide(agent, message, fileVerdict);
        fuzz::require(memoryResult == fileResult, "same success in both modes");
        fuzz::require(memoryVerdict.action == fileVerdict.action, "same action in both modes");
        fuzz::require(memoryVerdict.reason == fileVerdict.reason, "same reason in both modes");
        fuzz::require(memoryVerdict.recipient == fileVerdict.recipient, "same recipient in both modes");
    }
    // Clears the rules so the shared agent keeps neither set once this input is done.
    agent.filterRules.reset();
    return 0;
}
