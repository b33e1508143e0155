/*
 * Runs one SASL login over a ServerDialogue. runSaslLogin sends AUTH without an initial response,
 * requires a challenge back, then hands an Exchange to the login of the chosen mechanism. Exchange
 * binds the dialogue to the protocol's reply style, so each mechanism deals only in base64
 * responses, decoded challenges and the style's success test. Every path ends in a SaslResult from
 * Exchange::result, and saslFailure turns each outcome other than success or a broken connection
 * into a log line and an information text.
 */
#include "net/SaslLogin.h"

#include "core/Base64.h"
#include "core/Secret.h"
#include "net/OAuthLogin.h"
#include "net/Scram.h"

namespace {

class Exchange {
public:
    Exchange(ServerDialogue& dialogue, const SaslReplyStyle& style) : dialogue_(dialogue), style_(style) {}

    // Sends a response (base64-encoded here) or a command as it is; reads the next reply.
    bool say(std::string_view line, std::string& reply) {
        // Cleared first, so a failed send leaves no earlier reply behind; readStatusLine is not
        // tried when the send failed.
        reply.clear();
        return dialogue_.send(line) && dialogue_.readStatusLine(reply);
    }
    bool respond(std::string_view bytes, std::string& reply) {
        std::string encoded = base64Encode(bytes);
        bool said = say(encoded, reply);
        // The encoded copy carries the secret as base64, so it is wiped whether the send worked or
        // not.
        wipeSecret(encoded);
        return said;
    }
    bool isChallenge(std::string_view reply) const {
        // A challenge is the prefix, or the prefix without its last character when nothing follows
        // the code: with "334 ", both "334 abc=" and a bare "334" count.
        std::string_view bare = style_.challengePrefix.substr(0, style_.challengePrefix.size() - 1);
        return reply.substr(0, style_.challengePrefix.size()) == style_.challengePrefix || reply == bare;
    }
    std::string challengeOf(std::string_view reply) const {
        // Only text past the prefix is decoded, so "334 " and "334" both give an empty challenge.
        return reply.size() > style_.challengePrefix.size() ? base64Decode(reply.substr(style_.challengePrefix.size()))
                                                             : std::string();
    }
    bool loggedIn(std::string_view reply) const { return style_.loggedIn(reply); }

    // A verdict stands once taken: a server that closes the connection after it (as one caught
    // without the password may) does not turn it into a mere connection failure.
    SaslResult result(SaslOutcome outcome, std::string reply = {}, std::string detail = {}) const {
        return {outcome, std::move(reply), std::move(detail)};
    }
    // Ends an exchange the client gives up ("*"), reading the server's answer to it.
    void cancel() {
        std::string ignored;
        // The answer is read only to keep the dialogue in step; whether it came does not change
        // the outcome the caller returns.
        say("*", ignored);
    }

private:
    ServerDialogue& dialogue_;
    const SaslReplyStyle& style_;
};

SaslResult plainLogin(Exchange& exchange, std::string_view user, std::string_view password) {
    std::string reply;
    // PLAIN's message is an empty authorization identity, then the user and the password, each
    // preceded by a NUL: user "a" with password "b" gives the four bytes NUL, a, NUL, b.
    std::string credentials = std::string(1, '\0') + std::string(user) + '\0' + std::string(password);
    bool said = exchange.respond(credentials, reply);
    wipeSecret(credentials);
    if (!said) return exchange.result(SaslOutcome::Broken);
    if (exchange.loggedIn(reply)) return exchange.result(SaslOutcome::LoggedIn, reply);
    // Any line that is not success counts as a refusal, including a further challenge.
    return exchange.result(SaslOutcome::Refused, reply);
}

// A refused token comes back as a challenge holding the failure response; the client answers it
// with the dummy response, and the server's refusal follows.
SaslResult tokenLogin(Exchange& exchange, TokenMechanism mechanism, std::string_view user, std::string_view token) {
    std::string reply;
    std::string response = tokenInitialResponse(mechanism, user, token);
    bool said = exchange.respond(response, reply);
    wipeSecret(response);
    if (!said) return exchange.result(SaslOutcome::Broken);
    if (exchange.loggedIn(reply)) return exchange.result(SaslOutcome::LoggedIn, reply);
    // A line that is not a challenge is already the server's verdict, so no dummy step follows.
    if (!exchange.isChallenge(reply)) return exchange.result(SaslOutcome::Refused, reply);
    // The failure text is taken before the dummy response, because the final reply holds only the
    // server's closing refusal.
    std::string failure = tokenFailureText(exchange.challengeOf(reply));
    std::string finalReply;
    if (!exchange.respond(tokenDummyResponse(mechanism), finalReply)) return exchange.result(SaslOutcome::Broken);
    // The final reply is kept but not judged: a token that drew a failure challenge counts as
    // refused whatever the server says after the dummy.
    return exchange.result(SaslOutcome::TokenRefused, finalReply, failure);
}

SaslResult scramLogin(Exchange& exchange, SaslHash hash, std::string_view user, std::string_view password) {
    std::string nonce = ScramClient::freshNonce();
    if (nonce.empty()) {
        // AUTH has already drawn the empty first challenge, so the exchange is cancelled before
        // giving up rather than left waiting for a response.
        exchange.cancel();
        return exchange.result(SaslOutcome::NoRandom);
    }
    ScramClient scram(hash, user, nonce);
    std::string reply;
    if (!exchange.respond(scram.clientFirst(), reply)) return exchange.result(SaslOutcome::Broken);
    if (!exchange.isChallenge(reply)) return exchange.result(SaslOutcome::Refused, reply);
    std::string clientFinal;
    // Any step other than Continue (malformed message, foreign nonce, an iteration count of 0 or
    // above ScramIterationLimit) cancels the exchange before any proof is sent.
    if (scram.answer(exchange.challengeOf(reply), password, clientFinal) != ScramStep::Continue) {
        exchange.cancel();
        return exchange.result(SaslOutcome::ProtocolViolation, reply);
    }
    bool said = exchange.respond(clientFinal, reply);
    wipeSecret(clientFinal);
    if (!said) return exchange.result(SaslOutcome::Broken);
    if (exchange.loggedIn(reply)) {
        // Success without the server's signature: it proved nothing.
        return exchange.result(SaslOutcome::ServerNotVerified, reply);
    }
    if (!exchange.isChallenge(reply)) return exchange.result(SaslOutcome::Refused, reply);
    ScramStep verdict = scram.verify(exchange.challengeOf(reply));
    if (verdict == ScramStep::ServerError) {
        // "e=" in place of the signature: the server refused the proof; its refusal follows.
        std::string finalReply;
        if (!exchange.respond("", finalReply)) return exchange.result(SaslOutcome::Broken);
        return exchange.result(SaslOutcome::Refused, finalReply, scram.serverError());
    }
    if (verdict != ScramStep::Verified) {
        exchange.cancel();
        // A malformed server-final, or a signature that differs from the one the password gives:
        // the client cancels rather than confirm the login.
        return exchange.result(SaslOutcome::ServerNotVerified, reply);
    }
    // After a verified signature the client sends the empty response, and only the reply to it
    // decides the login.
    if (!exchange.respond("", reply)) return exchange.result(SaslOutcome::Broken);
    if (exchange.loggedIn(reply)) return exchange.result(SaslOutcome::LoggedIn, reply);
    return exchange.result(SaslOutcome::Refused, reply);
}

}  // namespace

const char* saslMechanismName(SaslMechanism mechanism) {
    switch (mechanism) {
    case SaslMechanism::Plain: return "PLAIN";
    case SaslMechanism::XOAuth2: return "XOAUTH2";
    case SaslMechanism::OAuthBearer: return "OAUTHBEARER";
    case SaslMechanism::ScramSha1: return "SCRAM-SHA-1";
    case SaslMechanism::ScramSha256: return "SCRAM-SHA-256";
    }
    return "";
}

SaslFailure saslFailure(const SaslResult& result) {
    switch (result.outcome) {
    case SaslOutcome::NotSupported: return {result.reply, "Authentication not supported"};
    case SaslOutcome::Refused: return {result.reply, "No Permission, wrong Username/Password"};
    case SaslOutcome::TokenRefused: return {"Token refused: " + result.detail, "Token refused: " + result.detail};
    case SaslOutcome::ServerNotVerified:
        return {"Server signature does not match: the server does not know the password", "Server not verified"};
    case SaslOutcome::ProtocolViolation: return {"Unexpected login challenge: " + result.reply, "Authentication failed"};
    case SaslOutcome::NoRandom: return {"No random numbers for the login", "Authentication failed"};
    case SaslOutcome::LoggedIn:
    case SaslOutcome::Broken: break;
    }
    // LoggedIn and Broken get empty texts: a success needs none, and a broken connection is
    // reported from the dialogue's failure.
    return {};
}

SaslResult runSaslLogin(ServerDialogue& dialogue, const SaslReplyStyle& style, SaslMechanism mechanism,
                        std::string_view user, std::string_view secret) {
    Exchange exchange(dialogue, style);
    std::string reply;
    if (!exchange.say("AUTH " + std::string(saslMechanismName(mechanism)), reply))
        return exchange.result(SaslOutcome::Broken);
    // A server that answers AUTH with a status instead of a challenge does not take the mechanism;
    // its line is kept for the failure text.
    if (!exchange.isChallenge(reply)) return exchange.result(SaslOutcome::NotSupported, reply);
    switch (mechanism) {
    case SaslMechanism::Plain: return plainLogin(exchange, user, secret);
    case SaslMechanism::XOAuth2: return tokenLogin(exchange, TokenMechanism::XOAuth2, user, secret);
    case SaslMechanism::OAuthBearer: return tokenLogin(exchange, TokenMechanism::OAuthBearer, user, secret);
    case SaslMechanism::ScramSha1: return scramLogin(exchange, SaslHash::Sha1, user, secret);
    case SaslMechanism::ScramSha256: return scramLogin(exchange, SaslHash::Sha256, user, secret);
    }
    return exchange.result(SaslOutcome::NotSupported, reply);
}
