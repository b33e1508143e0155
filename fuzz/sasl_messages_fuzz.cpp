// What a server sends during a SASL login: SCRAM's server-first and server-final messages, and a
// token mechanism's failure response.
#include "fuzz/FuzzInput.h"
#include "net/OAuthLogin.h"
#include "net/Scram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::optional<ServerFirst> first = parseServerFirst(input);
    if (first) fuzz::require(!first->nonce.empty() && first->iterations < 1000000000, "a nonce and a bounded count");
    parseServerFinal(input);
    // The whole answer only where its key stretching stays short enough for a fuzz run.
    if (first && first->iterations <= 64) {
        ScramClient scram(SaslHash::Sha1, "user", "r");
        std::string clientFinal;
        if (scram.answer(input, "pencil", clientFinal) == ScramStep::Continue)
            fuzz::require(clientFinal.rfind("c=biws,r=r", 0) == 0, "client-final repeats the nonce");
    }
    fuzz::require(tokenFailureText(input).size() <= FailureTextLimit, "a bounded failure text");
    return 0;
}
