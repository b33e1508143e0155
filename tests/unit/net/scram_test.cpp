// The SCRAM exchange against the published example exchanges (RFC 5802 for SHA-1, RFC 7677 for
// SHA-256), and what a server that does not follow them gets.
#include <gtest/gtest.h>

#include <string>

#include "core/Base64.h"
#include "net/Scram.h"

namespace {

// One published exchange; the client nonce is given so the client's messages can match the
// published ones exactly.
struct Exchange {
    const char* name;
    SaslHash hash;
    const char* clientNonce;
    const char* clientFirst;
    const char* serverFirst;
    const char* clientFinal;
    const char* serverFinal;
};

// Both exchanges use the user "user" and the password "pencil".
const Exchange publishedExchanges[] = {
    {"Sha1", SaslHash::Sha1, "fyko+d2lbbFgONRv9qkxdawL", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"Sha256", SaslHash::Sha256, "rOprNGfwEbeRWgbNEkqO", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

class PublishedExchange : public testing::TestWithParam<Exchange> {};

TEST_P(PublishedExchange, ReproducesTheClientMessagesAndVerifiesTheServer) {
    const Exchange& exchange = GetParam();
    // A fixed nonce instead of freshNonce makes the client-first message match the published one.
    ScramClient scram(exchange.hash, "user", exchange.clientNonce);
    EXPECT_EQ(scram.clientFirst(), exchange.clientFirst);
    std::string clientFinal;
    // answer writes the client-final message into clientFinal and returns Continue when the
    // server-first message is accepted.
    ASSERT_EQ(scram.answer(exchange.serverFirst, "pencil", clientFinal), ScramStep::Continue);
    EXPECT_EQ(clientFinal, exchange.clientFinal);
    EXPECT_EQ(scram.verify(exchange.serverFinal), ScramStep::Verified);
}

TEST_P(PublishedExchange, AServerThatDoesNotKnowThePasswordIsRefused) {
    const Exchange& exchange = GetParam();
    ScramClient scram(exchange.hash, "user", exchange.clientNonce);
    std::string clientFinal;
    ASSERT_EQ(scram.answer(exchange.serverFirst, "pencil", clientFinal), ScramStep::Continue);
    // A server that only went along with the exchange signs with some other key.
    std::string forged = "v=" + base64Encode(std::string(digestSize(exchange.hash), 'x'));
    EXPECT_EQ(scram.verify(forged), ScramStep::SignatureMismatch);
}

TEST_P(PublishedExchange, AWrongPasswordGivesAnotherProof) {
    const Exchange& exchange = GetParam();
    ScramClient scram(exchange.hash, "user", exchange.clientNonce);
    std::string clientFinal;
    // Another password gives another proof, and the real server signature no longer matches what
    // the client expects.
    ASSERT_EQ(scram.answer(exchange.serverFirst, "pencil2", clientFinal), ScramStep::Continue);
    EXPECT_NE(clientFinal, exchange.clientFinal);
    EXPECT_EQ(scram.verify(exchange.serverFinal), ScramStep::SignatureMismatch);
}

INSTANTIATE_TEST_SUITE_P(Rfc, PublishedExchange, testing::ValuesIn(publishedExchanges),
                         [](const testing::TestParamInfo<Exchange>& row) { return std::string(row.param.name); });

struct RefusedServerFirst {
    const char* serverFirst;
    ScramStep step;
};

TEST(Scram, ServerFirstMessagesThatAreRefused) {
    // The attributes must come in the order r, s, i; a leading m= extension is refused; the server
    // nonce must begin with the client's "abc" and add to it; iteration counts of 0 and 999999999
    // are refused.
    const RefusedServerFirst rows[] = {
        {"", ScramStep::Malformed},
        {"s=QSXCR+Q6sek8bf92,r=abc123,i=4096", ScramStep::Malformed},           // out of order
        {"m=ext,r=abc123,s=QSXCR+Q6sek8bf92,i=4096", ScramStep::Malformed},      // mandatory extension
        {"r=abc123,s=not base64!,i=4096", ScramStep::Malformed},
        {"r=abc123,s=QSXCR+Q6sek8bf92,i=40x6", ScramStep::Malformed},
        {"r=abc123,s=QSXCR+Q6sek8bf92", ScramStep::Malformed},
        {"r=xyz123,s=QSXCR+Q6sek8bf92,i=4096", ScramStep::NonceMismatch},        // not our nonce
        {"r=abc,s=QSXCR+Q6sek8bf92,i=4096", ScramStep::NonceMismatch},           // nothing of the server's
        {"r=abc123,s=QSXCR+Q6sek8bf92,i=0", ScramStep::IterationsRefused},
        {"r=abc123,s=QSXCR+Q6sek8bf92,i=999999999", ScramStep::IterationsRefused},
    };
    for (const RefusedServerFirst& row : rows) {
        ScramClient scram(SaslHash::Sha256, "user", "abc");
        std::string clientFinal;
        EXPECT_EQ(scram.answer(row.serverFirst, "pencil", clientFinal), row.step) << row.serverFirst;
        // On every refusal clientFinal stays empty, so nothing is sent to such a server.
        EXPECT_TRUE(clientFinal.empty()) << row.serverFirst;
    }
}

TEST(Scram, ServerErrorAndMalformedFinalMessages) {
    ScramClient scram(SaslHash::Sha256, "user", "rOprNGfwEbeRWgbNEkqO");
    std::string clientFinal;
    ASSERT_EQ(scram.answer(publishedExchanges[1].serverFirst, "pencil", clientFinal), ScramStep::Continue);
    // An "e=" message is a server error, and its text is kept for serverError.
    EXPECT_EQ(scram.verify("e=invalid-proof"), ScramStep::ServerError);
    EXPECT_EQ(scram.serverError(), "invalid-proof");
    EXPECT_EQ(scram.verify(""), ScramStep::Malformed);
    // Neither an empty message nor a non-base64 signature is accepted.
    EXPECT_EQ(scram.verify("v=***"), ScramStep::Malformed);
}

TEST(Scram, UserNamesAreEscapedAndNoncesAreFresh) {
    // In the user name "=" becomes "=3D" and "," becomes "=2C", so neither can split an attribute.
    EXPECT_EQ(ScramClient(SaslHash::Sha1, "a=b,c", "n0").clientFirst(), "n,,n=a=3Db=2Cc,r=n0");
    std::string first = ScramClient::freshNonce();
    // A fresh nonce is 24 characters with no comma, and two calls differ.
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first.find(','), std::string::npos);
    EXPECT_NE(first, ScramClient::freshNonce());
}

}  // namespace
