// The header helpers every worker feeds with server text: address forms, the encoded-word decoder
// and base64.
#include "fuzz/FuzzInput.h"
#include "message/Digest.h"
#include "message/HeaderUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::string commentForm = toCommentForm(input);
    toBracketForm(input);
    toBracketForm(commentForm);
    decodeEncodedWord(input);
    extractAddress(fuzz::agent(), input);
    base64Decode(input);
    fuzz::require(base64Decode(base64Encode(input)) == input, "base64 round trip");
    return 0;
}
