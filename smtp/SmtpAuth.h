// Logging in to an SMTP server after its EHLO reply: the method is chosen from the login method
// word and the mechanisms the server lists, then one exchange runs (LOGIN, PLAIN in either form,
// CRAM-MD5, or the agent's own DIGEST-MD5 exchange, a plain MD5 of challenge and password and not
// the SASL mechanism of that name). There is no fall-back from one method to another.
#pragma once

#include <string>
#include <string_view>

struct AgentState;
class ServerDialogue;

enum class AuthMethod {
    None = 0, Login = 1, Plain = 2, DigestMd5 = 3, CramMd5 = 4,
    XOAuth2 = 5, OAuthBearer = 6, ScramSha256 = 7, ScramSha1 = 8,   // SASL exchanges (net/SaslLogin.h)
};

// "AUTO" and "ENABLED" take the strongest mechanism the server lists (CRAM-MD5, then DIGEST-MD5,
// then PLAIN, then LOGIN); a mechanism's own name takes it whether listed or not ("SCRAM-SHA-256"
// gives SCRAM-SHA-1 where the server lists only that); any other word gives None. The token
// mechanisms and SCRAM are never chosen by "AUTO": they need a token or a server that has them.
AuthMethod chooseAuthMethod(std::string_view authWord, std::string_view mechanisms);

// The mechanism names of one EHLO reply line ("250-AUTH LOGIN PLAIN" or "250-AUTH=LOGIN"), with
// a leading blank; empty for any other line.
std::string authMechanismsOf(std::string_view ehloLine);

// Runs the login on the open dialogue. Returns 1 (logged in: "SMTP Authentication established",
// connected := 1) or 0 (refused: the server's line logged, the information text set, failed := 1;
// a broken dialogue ends it without a message of its own).
int smtpAuthenticate(AgentState& agent, ServerDialogue& dialogue, std::string_view authWord,
                     std::string_view mechanisms, const std::string& user, const std::string& password);
