// Key lookup in a configuration text the host (or its user) wrote: the first line of the input is
// the key looked up, the rest the text.
#include "core/ConfigKeys.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::size_t lineEnd = input.find('\n');
    std::string_view key = input.substr(0, lineEnd);
    std::string_view configText = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    for (std::string_view fixedKey : {"Pop3Server=", "PPP_Killfile=", "SmtpServer="})
        parseSwitch(lookUpKey(configText, fixedKey, "N"));
    std::string value = lookUpKey(configText, key, "default");
    fuzz::require(value.size() <= configText.size() || value == "default", "a value comes from the text");
    return 0;
}
