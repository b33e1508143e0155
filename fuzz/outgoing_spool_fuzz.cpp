// An outgoing spool file as the host (or anything else) may have left it: read in chunks, checked
// in both formats, and every header line rewritten as on the way out.
#include "fuzz/FuzzInput.h"
#include "smtp/OutgoingSpool.h"
#include "spool/SpoolLineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::InputFile input("spool");
    const std::string& path = input.write(data, size);
    platform::File file = platform::File::open(path, platform::File::Mode::Read);
    fuzz::require(file.isOpen(), "the input file opens");
    SpoolLineReader reader(file);

    std::size_t bytesInLines = 0;
    bool end = false;
    for (int lines = 0; !end; ++lines) {
        std::string line = reader.readLine(end);
        fuzz::require(line.size() <= MaxSpoolLineBytes, "a line stays within its bound");
        fuzz::require(line.find_first_of("\r\n") == std::string::npos, "no line end inside a line");
        fuzz::require(lines <= static_cast<int>(size) + 1, "the reader ends");
        bytesInLines += line.size();
        rewriteHeaderLine(fuzz::agent(), line, SpoolFormat::Batch, "box@example.org", "127.0.0.1");
    }
    fuzz::require(reader.failed() || bytesInLines <= size, "no byte is read twice");
    spoolFileFault(reader, SpoolFormat::Batch);
    spoolFileFault(reader, SpoolFormat::Single);
    bool again = false;
    reader.readLine(again);
    fuzz::require(reader.lineCount() == 1 || size == 0 || reader.failed(), "the check leaves the reader at the start");
    return 0;
}
