// The SASL exchanges that POP3 (AUTH, RFC 5034) and SMTP (AUTH, RFC 4954) share: the command, the
// server's challenges, the client's responses, each base64-encoded on a line of its own. The
// protocol gives its reply style; the worker maps the outcome to its own log lines and texts.
// The command always goes out without an initial response (a token would overrun POP3's command
// length), so the first challenge is empty.
#pragma once

#include <string>
#include <string_view>

#include "net/ServerDialogue.h"

enum class SaslMechanism { Plain, XOAuth2, OAuthBearer, ScramSha1, ScramSha256 };

// "PLAIN", "XOAUTH2", "OAUTHBEARER", "SCRAM-SHA-1", "SCRAM-SHA-256".
const char* saslMechanismName(SaslMechanism mechanism);

struct SaslReplyStyle {
    std::string_view challengePrefix;   // "+ " (POP3), "334 " (SMTP); a bare "+" or "334" is an empty challenge
    bool (*loggedIn)(std::string_view line);
};

enum class SaslOutcome {
    LoggedIn,
    NotSupported,          // the command got no challenge: reply holds the server's line
    Refused,               // the credentials were refused: reply holds the server's line
    TokenRefused,          // detail: the server's failure response, read for people (net/OAuthLogin.h)
    ServerNotVerified,     // SCRAM: the server could not prove it knows the password; reply: its line
    ProtocolViolation,     // a challenge that is not what the mechanism expects; reply: its line
    NoRandom,              // no nonce could be made
    Broken,                // the connection failed: the dialogue's failure() says why
};

struct SaslResult {
    SaslOutcome outcome = SaslOutcome::Broken;
    std::string reply;
    std::string detail;
};

// What a login that did not succeed shows: the log line (kind Error) and the information text.
// Not for Broken, which the worker reports as the connection failure it is.
struct SaslFailure {
    std::string logText;
    std::string infoText;
};
SaslFailure saslFailure(const SaslResult& result);

// Runs the whole exchange. The secret (password or token) is used, never kept.
SaslResult runSaslLogin(ServerDialogue& dialogue, const SaslReplyStyle& style, SaslMechanism mechanism,
                        std::string_view user, std::string_view secret);
