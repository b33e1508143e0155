// The TOP scan of one message header: the values the POP3 worker decides on and the entries the
// filter matches against, from any header a server may send.
#include "fuzz/FuzzInput.h"
#include "message/HeaderScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AgentState& agent = fuzz::agent();
    HeaderScan scan;
    scan.collectEntries = true;
    scan.useEnvelope = true;
    scan.envelope = "postmaster@localhost";
    fuzz::forEachLine(fuzz::text(data, size), [&](std::string_view line) {
        HeaderLine kind = scanHeaderLine(agent, scan, line);
        fuzz::require(kind != HeaderLine::Removed || isBackdoorLine(line), "only backdoor lines are removed");
    });
    fuzz::require(scan.entries.size() <= MaxHeaderEntries, "entry list stays capped");
    std::string envelope = checkedEnvelope(agent, scan.envelope, "postmaster@localhost");
    fuzz::require(envelopeLooksValid(envelope), "the filter always gets a usable recipient");
    return 0;
}
