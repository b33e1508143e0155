// SCRAM (RFC 5802; SHA-256 as RFC 7677 names it) from the client's side, without channel binding:
// the client proves it knows the password without sending it, and the server proves the same in
// its final message. A server that cannot is refused: its signature is compared with the one the
// password gives before the login counts as done.
//
// Usage, as a login step writes it (the messages travel base64-encoded in the protocol's own
// continuation lines):
//
//   ScramClient scram(SaslHash::Sha256, user, ScramClient::freshNonce());
//   send(scram.clientFirst());
//   std::string clientFinal;
//   if (scram.answer(serverFirst, password, clientFinal) != ScramStep::Continue) ...
//   send(clientFinal);
//   switch (scram.verify(serverFinal)) ...   // Verified, or why not
//
// User names are sent as written ("=" and "," escaped); passwords are taken as their bytes, which
// is what SASLprep leaves of the ASCII passwords users set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/SaslCrypto.h"

enum class ScramStep {
    Continue,            // client-final made
    Malformed,           // the server's message is not one SCRAM knows
    NonceMismatch,       // the server's nonce does not begin with ours
    IterationsRefused,   // an iteration count of 0 or one that would keep us busy for minutes
    ServerError,         // server-final says "e=": the login was refused
    SignatureMismatch,   // server-final's signature is not the password's: the server is not who it says
    Verified,
};

// The parts of a server-first message ("r=...,s=...,i=..."), the salt decoded.
struct ServerFirst {
    std::string nonce;
    std::string salt;
    unsigned long iterations = 0;
};
std::optional<ServerFirst> parseServerFirst(std::string_view message);

// A server-final message: "v=" with the server signature (decoded) or "e=" with the server's error.
struct ServerFinal {
    std::string signature;
    std::string error;
};
std::optional<ServerFinal> parseServerFinal(std::string_view message);

// The largest iteration count taken: far above what servers use (4096 to some 100000), far below
// what would stall the worker.
constexpr unsigned long ScramIterationLimit = 1000000;

class ScramClient {
public:
    ScramClient(SaslHash hash, std::string_view user, std::string clientNonce);
    ~ScramClient();
    ScramClient(const ScramClient&) = delete;
    ScramClient& operator=(const ScramClient&) = delete;

    // 24 printable characters from the random generator; empty when it failed.
    static std::string freshNonce();
    // The mechanism's name as the server lists it: "SCRAM-SHA-1", "SCRAM-SHA-256".
    static const char* mechanismName(SaslHash hash);

    std::string clientFirst() const;
    // Continue with clientFinal set, or why the server's message is refused.
    ScramStep answer(std::string_view serverFirst, std::string_view password, std::string& clientFinal);
    ScramStep verify(std::string_view serverFinal);
    // The server's "e=" text after ServerError.
    const std::string& serverError() const { return serverError_; }

private:
    SaslHash hash_;
    std::string clientFirstBare_;
    std::string clientNonce_;
    std::string expectedServerSignature_;
    std::string serverError_;
};
