// The token mechanisms' messages, and the server's failure response as the log shows it.
#include <gtest/gtest.h>

#include <string>

#include "net/OAuthLogin.h"

namespace {

TEST(OAuthLogin, InitialResponsesCarryUserAndToken) {
    // XOAuth2 sends "user=" and "auth=Bearer" fields, each followed by \x01, with one more \x01 at
    // the end.
    EXPECT_EQ(tokenInitialResponse(TokenMechanism::XOAuth2, "ann@example.org", "ya29.t0k"),
              std::string("user=ann@example.org\x01" "auth=Bearer ya29.t0k\x01\x01"));
    // RFC 7628's example, without the optional host and port.
    EXPECT_EQ(tokenInitialResponse(TokenMechanism::OAuthBearer, "user@example.com", "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
              std::string("n,a=user@example.com,\x01" "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"));
    // A comma in the user name becomes "=2C" in the OAuthBearer header, whose fields are
    // comma-separated.
    EXPECT_EQ(tokenInitialResponse(TokenMechanism::OAuthBearer, "a,b", "t"), std::string("n,a=a=2Cb,\x01" "auth=Bearer t\x01\x01"));
    // The dummy response is "\x01" for OAuthBearer and empty for XOAuth2.
    EXPECT_EQ(tokenDummyResponse(TokenMechanism::OAuthBearer), "\x01");
    EXPECT_EQ(tokenDummyResponse(TokenMechanism::XOAuth2), "");
}

TEST(OAuthLogin, FailureResponsesAsOneLine) {
    struct Row {
        const char* response;
        const char* shown;
    };
    // A JSON object becomes "key: value" pairs joined by ", ", nested objects and arrays are left
    // out, escaped quotes lose their backslash, CR LF becomes one space, and JSON that is cut off
    // or empty comes back unchanged.
    const Row rows[] = {
        {R"({"status":"invalid_token","scope":"example_scope","openid-configuration":"https://example.com/.well-known/openid-configuration"})",
         "status: invalid_token, scope: example_scope, openid-configuration: https://example.com/.well-known/openid-configuration"},
        {"{ \"status\" : \"401\",\n \"schemes\": \"bearer\", \"scope\": \"https://mail.google.com/\" }",
         "status: 401, schemes: bearer, scope: https://mail.google.com/"},
        {R"({"status":401,"ok":false,"detail":{"a":[1,{"b":"}"}]},"x":"say \"no\""})", "status: 401, ok: false, x: say \"no\""},
        {"not json\r\nat all", "not json at all"},
        {R"({"status":"invalid_token")", "{\"status\":\"invalid_token\""},   // cut off: shown as it came
        {"{}", "{}"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(tokenFailureText(row.response), row.shown) << row.response;
    // Long text is trimmed to FailureTextLimit characters.
    EXPECT_EQ(tokenFailureText(std::string(5000, 'x')).size(), FailureTextLimit);
}

}  // namespace
