/*
 * Implements the client side of SCRAM. parseServerFirst and parseServerFinal split the server's
 * messages into attributes with nextAttribute and check them, while ScramClient carries the state
 * between the two steps. The constructor fixes client-first-bare from the escaped user and the
 * nonce. answer checks server-first, derives the keys from the password, builds client-final and
 * keeps the server signature it expects; verify then compares server-final with that signature.
 * answer must run before verify, because an empty expected signature makes verify fail.
 */
#include "net/Scram.h"

#include "core/Base64.h"
#include "core/Secret.h"
#include "net/SaslName.h"

namespace {

// The GS2 header of a client without channel binding, and its base64 as client-final repeats it.
constexpr std::string_view Gs2Header = "n,,";
constexpr std::string_view Gs2HeaderBase64 = "biws";

// The attribute "name=value" at position, up to the next ","; position moves past it.
bool nextAttribute(std::string_view message, std::size_t& position, char& name, std::string_view& value) {
    // Attributes are read strictly in turn: position steps past the end after the last one, and
    // the next call then reports none.
    if (position >= message.size()) return false;
    std::size_t end = message.find(',', position);
    if (end == std::string_view::npos) end = message.size();
    std::string_view attribute = message.substr(position, end - position);
    position = end + 1;
    // A single letter followed by "=" is required, so "r=" gives an empty value and "rx=1" is
    // rejected.
    if (attribute.size() < 2 || attribute[1] != '=') return false;
    name = attribute[0];
    value = attribute.substr(2);
    return true;
}

bool isBase64Text(std::string_view text) {
    // Only whole groups of four characters are taken, with "=" allowed only in the last two
    // places: "QQ==" passes, "Q=Q=" fails.
    if (text.empty() || text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        bool padding = c == '=' && i + 2 >= text.size();
        if (!letter && !padding) return false;
    }
    return true;
}

std::string exclusiveOr(std::string_view left, std::string_view right) {
    std::string result(left);
    for (std::size_t i = 0; i < result.size() && i < right.size(); ++i)
        result[i] = static_cast<char>(result[i] ^ right[i]);
    return result;
}

}  // namespace

std::optional<ServerFirst> parseServerFirst(std::string_view message) {
    // r, s and i come first and in this order; a mandatory extension ("m=") is one we cannot know.
    ServerFirst first;
    std::size_t position = 0;
    char name = 0;
    std::string_view value;
    if (!nextAttribute(message, position, name, value) || name != 'r' || value.empty()) return std::nullopt;
    // The nonce must be printable ASCII without spaces.
    for (char c : value)
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    first.nonce = std::string(value);
    if (!nextAttribute(message, position, name, value) || name != 's' || !isBase64Text(value)) return std::nullopt;
    first.salt = base64Decode(value);
    if (!nextAttribute(message, position, name, value) || name != 'i' || value.empty() || value.size() > 9)
        return std::nullopt;
    // At most nine digits, so the count cannot overflow: "4096" builds up as 4, 40, 409, 4096.
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        first.iterations = first.iterations * 10 + static_cast<unsigned long>(c - '0');
    }
    return first;
}

std::optional<ServerFinal> parseServerFinal(std::string_view message) {
    ServerFinal final;
    std::size_t position = 0;
    char name = 0;
    std::string_view value;
    if (!nextAttribute(message, position, name, value)) return std::nullopt;
    if (name == 'e') {
        if (value.empty()) return std::nullopt;
        final.error = std::string(value);
        return final;
    }
    if (name != 'v' || !isBase64Text(value)) return std::nullopt;
    final.signature = base64Decode(value);
    return final;
}

ScramClient::ScramClient(SaslHash hash, std::string_view user, std::string clientNonce)
    : hash_(hash), clientFirstBare_("n=" + saslName(user) + ",r=" + clientNonce), clientNonce_(std::move(clientNonce)) {}

ScramClient::~ScramClient() { wipeSecret(expectedServerSignature_); }

std::string ScramClient::freshNonce() {
    std::string bytes = randomBytes(18);
    // 18 random bytes make exactly 24 base64 characters, with no padding.
    return bytes.empty() ? std::string() : base64Encode(bytes);
}

const char* ScramClient::mechanismName(SaslHash hash) {
    return hash == SaslHash::Sha1 ? "SCRAM-SHA-1" : "SCRAM-SHA-256";
}

std::string ScramClient::clientFirst() const { return std::string(Gs2Header) + clientFirstBare_; }

ScramStep ScramClient::answer(std::string_view serverFirst, std::string_view password, std::string& clientFinal) {
    std::optional<ServerFirst> first = parseServerFirst(serverFirst);
    if (!first) return ScramStep::Malformed;
    // The server's nonce must extend ours, not merely equal it: an equal or shorter nonce fails,
    // as does one that does not start with ours.
    if (first->nonce.size() <= clientNonce_.size() || first->nonce.compare(0, clientNonce_.size(), clientNonce_) != 0)
        return ScramStep::NonceMismatch;
    if (first->iterations == 0 || first->iterations > ScramIterationLimit) return ScramStep::IterationsRefused;

    std::string saltedPassword = pbkdf2Of(hash_, password, first->salt, static_cast<unsigned>(first->iterations));
    // An empty result means the library refused the derivation; answer reports it as Malformed,
    // having no step of its own for it.
    if (saltedPassword.empty()) return ScramStep::Malformed;
    std::string clientKey = hmacOf(hash_, saltedPassword, "Client Key");
    std::string storedKey = digestOf(hash_, clientKey);
    std::string serverKey = hmacOf(hash_, saltedPassword, "Server Key");
    std::string withoutProof = "c=" + std::string(Gs2HeaderBase64) + ",r=" + first->nonce;
    // The AuthMessage both sides sign: client-first-bare, server-first as received, and
    // client-final without its proof, joined by commas.
    std::string authMessage = clientFirstBare_ + "," + std::string(serverFirst) + "," + withoutProof;
    std::string clientSignature = hmacOf(hash_, storedKey, authMessage);
    // The proof is ClientKey XOR ClientSignature; the server recovers ClientKey from it and checks
    // its digest against StoredKey.
    std::string proof = exclusiveOr(clientKey, clientSignature);
    expectedServerSignature_ = hmacOf(hash_, serverKey, authMessage);
    clientFinal = withoutProof + ",p=" + base64Encode(proof);
    // The keys derived from the password are wiped here; only the expected server signature is
    // kept, and the destructor wipes it.
    wipeSecret(saltedPassword);
    wipeSecret(clientKey);
    wipeSecret(storedKey);
    wipeSecret(serverKey);
    return ScramStep::Continue;
}

ScramStep ScramClient::verify(std::string_view serverFinal) {
    std::optional<ServerFinal> final = parseServerFinal(serverFinal);
    if (!final) return ScramStep::Malformed;
    if (!final->error.empty()) {
        serverError_ = final->error;
        return ScramStep::ServerError;
    }
    // An empty expected signature means answer never reached Continue, so no signature can match.
    if (expectedServerSignature_.empty() || final->signature != expectedServerSignature_)
        return ScramStep::SignatureMismatch;
    return ScramStep::Verified;
}
