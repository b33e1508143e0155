// The two SASL mechanisms that carry an OAuth 2.0 access token (RFC 7628 OAUTHBEARER, and
// XOAUTH2 as the large providers defined it before): the initial responses, the dummy response a
// client sends after a refusal to end the exchange, and the server's failure response read for
// people.
#pragma once

#include <string>
#include <string_view>

enum class TokenMechanism { XOAuth2, OAuthBearer };

// "XOAUTH2", "OAUTHBEARER".
const char* tokenMechanismName(TokenMechanism mechanism);

// The initial client response, not yet base64-encoded. It holds the token: a secret.
std::string tokenInitialResponse(TokenMechanism mechanism, std::string_view user, std::string_view token);

// What a client answers a failure challenge with (not yet base64-encoded): a lone 0x01 for
// OAUTHBEARER, nothing for XOAUTH2. The server then ends the exchange with its refusal.
std::string tokenDummyResponse(TokenMechanism mechanism);

// The failure response (the JSON object, decoded from base64) as one line for the log and the
// status line: its members as "name: value" joined by ", " ("status: invalid_token, scope: mail").
// What is not such an object is shown as its printable characters. Never longer than
// FailureTextLimit.
std::string tokenFailureText(std::string_view failureResponse);
constexpr std::size_t FailureTextLimit = 240;
