// An outgoing article file as the host (or anything else) may have left it: examined whole, then
// every line turned into what goes over the wire, as the posting worker does after POST.
#include "fuzz/FuzzInput.h"
#include "nntp/OutgoingArticle.h"
#include "spool/SpoolLineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::InputFile input("article");
    platform::File file = platform::File::open(input.write(data, size), platform::File::Mode::Read);
    fuzz::require(file.isOpen(), "the input file opens");
    SpoolLineReader reader(file);

    ArticleFacts facts = examineArticle(reader);
    fuzz::require(facts.messageId.find(' ') == std::string::npos, "the Message-ID is one word");
    if (!facts.fault.empty()) return 0;

    bool inHeader = true;
    bool end = false;
    while (!end) {
        int linesBefore = reader.lineCount();
        std::string line = reader.readLine(end);
        if (reader.lineCount() == linesBefore) break;
        PostedLine posted = postedLine(fuzz::agent(), line, inHeader, "127.0.0.1");
        fuzz::require(posted.line != ".", "no line ends the article early");
        fuzz::require(posted.line.find_first_of("\r\n") == std::string::npos, "no line end inside a line");
        fuzz::require(posted.line.size() <= line.size() + 1 || !posted.clientLine.empty(), "a line grows by one dot at most");
    }
    fuzz::require(!inHeader, "a sound article leaves its header");
    return 0;
}
