// Each exchange reads like the dialogue: command, the expected reply, the next line, the final
// reply; a refusal names the step that failed.
#include "smtp/SmtpAuth.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"
#include "message/Digest.h"
#include "core/WorkerStatus.h"
#include "net/SaslLogin.h"
#include "net/ServerDialogue.h"

namespace {

// Compares the first three characters only. A shorter reply, such as the empty one exchange
// returns on failure, never matches, so every check treats it as a refusal.
bool replyIs(std::string_view reply, std::string_view code) { return reply.substr(0, 3) == code; }

// Runs one authentication over an open dialogue and reports into the SMTP worker status. It keeps
// references to the user and password, which must outlive it; in smtpAuthenticate it is a
// temporary, so they do.
class Login {
public:
    Login(AgentState& agent, ServerDialogue& dialogue, const std::string& user, const std::string& password)
        : agent_(agent), status_(smtpWorkerStatus(agent)), dialogue_(dialogue), user_(user), password_(password) {}

    // 1 once the server takes the credentials, 0 otherwise. None comes from chooseAuthMethod for
    // an unknown word or for no usable listed mechanism, and it is reported as missing setup.
    int run(AuthMethod method) {
        switch (method) {
        case AuthMethod::Login: return login();
        case AuthMethod::Plain: return plain();
        case AuthMethod::DigestMd5: return digestMd5();
        case AuthMethod::CramMd5: return cramMd5();
        case AuthMethod::XOAuth2: return sasl(SaslMechanism::XOAuth2);
        case AuthMethod::OAuthBearer: return sasl(SaslMechanism::OAuthBearer);
        case AuthMethod::ScramSha256: return sasl(SaslMechanism::ScramSha256);
        case AuthMethod::ScramSha1: return sasl(SaslMechanism::ScramSha1);
        case AuthMethod::None: break;
        }
        logLine(agent_, "Authentication information missing, try manual setup instead", SmtpSlot, LogKind::Error);
        status_.setInfo(std::string("Authentication information missing"));
        status_.markFailed();
        return 0;
    }

private:
    // Expects 334 after AUTH LOGIN and after the base64 user name, then 235 after the base64
    // password. The first reply that differs ends it with the text for that step.
    int login() {
        start("LOGIN");
        std::string reply = exchange("AUTH LOGIN");
        if (!replyIs(reply, "334")) return refused(reply, "Authentication not supported");
        step("Sending Username");
        reply = exchange(base64Encode(user_));
        if (!replyIs(reply, "334")) return refused(reply, "No Permission, wrong User");
        step("Sending Password");
        reply = exchange(base64Encode(password_));
        if (!replyIs(reply, "235")) return refused(reply, "No Permission, wrong Password");
        return established();
    }

    // A server that does not answer "AUTH PLAIN" with a challenge gets the initial-response form
    // (which carries a third NUL after the password).
    int plain() {
        start("PLAIN");
        // Empty authorization identity, then the user and the password, each after a NUL byte.
        std::string credentials = std::string(1, '\0') + user_ + '\0' + password_;
        std::string reply = exchange("AUTH PLAIN");
        // A connection lost after the first command ends here without a log line, before the
        // initial-response form is tried on it.
        if (dialogue_.broken()) return 0;
        if (replyIs(reply, "334")) {
            step("Sending Username/Password");
            reply = exchange(base64Encode(credentials));
        } else {
            step("Sending AUTH PLAIN Username/Password");
            reply = exchange("AUTH PLAIN " + base64Encode(credentials + '\0'));
        }
        if (!replyIs(reply, "235")) return refused(reply, "No Permission, wrong Username/Password");
        return established();
    }

    int digestMd5() {
        start("DIGEST-MD5");
        std::string reply = exchange("AUTH DIGEST-MD5");
        if (!replyIs(reply, "334")) return refused(reply, "Authentication not supported");
        step("Sending Username/Password");
        // The challenge is the base64 text after "334 "; a bare "334" gives an empty challenge.
        std::string challenge = base64Decode(reply.size() > 4 ? reply.substr(4) : std::string());
        // The answer is the user name, a blank and the MD5 hex digest of the challenge followed by
        // the password, all base64-encoded.
        reply = exchange(base64Encode(user_ + " " + md5Hex(challenge + password_)));
        if (!replyIs(reply, "235")) return refused(reply, "No Permission, wrong Username/Password");
        return established();
    }

    int cramMd5() {
        start("CRAM-MD5");
        std::string reply = exchange("AUTH CRAM-MD5");
        if (!replyIs(reply, "334")) return refused(reply, "Authentication not supported");
        step("Sending Username/Password");
        std::string challenge = base64Decode(reply.size() > 4 ? reply.substr(4) : std::string());
        // The answer is the user name, a blank and the hex HMAC-MD5 of the challenge keyed with
        // the password, all base64-encoded.
        reply = exchange(base64Encode(user_ + " " + hmacMd5Hex(password_, challenge)));
        if (!replyIs(reply, "235")) return refused(reply, "No Permission, wrong Username/Password");
        return established();
    }

    // A token refused shows the server's failure response; a SCRAM server that cannot prove it
    // knows the password is refused even where it would let us send.
    int sasl(SaslMechanism mechanism) {
        start(saslMechanismName(mechanism));
        // A challenge is known by "334 " and success by 235; the shared SASL runner drives the
        // rest of the exchange.
        static constexpr SaslReplyStyle smtpReplies{
            .challengePrefix = "334 ", .loggedIn = [](std::string_view reply) { return replyIs(reply, "235"); }};
        SaslResult result = runSaslLogin(dialogue_, smtpReplies, mechanism, user_, password_);
        // A broken connection returns 0 with no log line or failed mark of its own.
        if (result.outcome == SaslOutcome::Broken) return 0;
        if (result.outcome == SaslOutcome::LoggedIn) return established();
        SaslFailure failure = saslFailure(result);
        // The server's reply goes to the debug log only when it is not already the error text
        // logged next.
        if (!result.reply.empty() && failure.logText != result.reply)
            logLine(agent_, result.reply, SmtpSlot, LogKind::Debug);
        logLine(agent_, failure.logText, SmtpSlot, LogKind::Error);
        status_.setInfo(failure.infoText);
        status_.markFailed();
        return 0;
    }

    void start(std::string_view methodName) {
        status_.setTransfer(std::string("Authentication for " + user_));
        logLine(agent_, "Sending AUTH " + std::string(methodName), SmtpSlot, LogKind::Step);
    }
    void step(std::string_view text) {
        logLine(agent_, text, SmtpSlot, LogKind::Step);
        status_.setTransfer(std::string(text));
    }
    // Empty when the command could not be sent or no reply came.
    std::string exchange(const std::string& command) {
        std::string reply;
        // No reply is read when the command could not be sent, so the reply stays empty.
        if (dialogue_.send(command)) dialogue_.readStatusLine(reply);
        return reply;
    }
    int refused(const std::string& reply, std::string_view infoText) {
        // With the connection broken, nothing is logged or marked here.
        if (dialogue_.broken()) return 0;
        logLine(agent_, reply, SmtpSlot, LogKind::Error);
        status_.setInfo(std::string(infoText));
        status_.markFailed();
        return 0;
    }
    int established() {
        logLine(agent_, "SMTP Authentication established", SmtpSlot, LogKind::Connection);
        status_.setConnected(true);
        return 1;
    }

    AgentState& agent_;
    WorkerStatus status_;
    ServerDialogue& dialogue_;
    const std::string& user_;
    const std::string& password_;
};

}  // namespace

AuthMethod chooseAuthMethod(std::string_view authWord, std::string_view mechanisms) {
    std::string word = toUpper(authWord);
    // Case is ignored. In automatic mode the list is searched by plain substring and each later
    // hit overrides the one before: " LOGIN PLAIN CRAM-MD5" gives CramMd5. Token and SCRAM methods
    // are never picked this way, and an empty list gives None.
    if (word == "AUTO" || word == "ENABLED") {
        // Later hits override earlier ones: the strongest listed mechanism wins.
        AuthMethod method = AuthMethod::None;
        auto listed = [mechanisms](std::string_view name) { return mechanisms.find(name) != std::string_view::npos; };
        if (listed("LOGIN")) method = AuthMethod::Login;
        if (listed("PLAIN")) method = AuthMethod::Plain;
        if (listed("DIGEST-MD5")) method = AuthMethod::DigestMd5;
        if (listed("CRAM-MD5")) method = AuthMethod::CramMd5;
        return method;
    }
    if (word == "LOGIN") return AuthMethod::Login;
    if (word == "PLAIN") return AuthMethod::Plain;
    if (word == "DIGEST-MD5") return AuthMethod::DigestMd5;
    if (word == "CRAM-MD5") return AuthMethod::CramMd5;
    if (word == "XOAUTH2") return AuthMethod::XOAuth2;
    if (word == "OAUTHBEARER") return AuthMethod::OAuthBearer;
    // " SCRAM-SHA-1 PLAIN" gives ScramSha1. An empty list, or one that names SCRAM-SHA-256, keeps
    // ScramSha256.
    if (word == "SCRAM-SHA-256") {
        bool onlySha1 = mechanisms.find("SCRAM-SHA-1") != std::string_view::npos
                        && mechanisms.find("SCRAM-SHA-256") == std::string_view::npos;
        return onlySha1 ? AuthMethod::ScramSha1 : AuthMethod::ScramSha256;
    }
    // Any other word gives None, which run reports as missing authentication information.
    return AuthMethod::None;
}

std::string authMechanismsOf(std::string_view ehloLine) {
    // Characters 5 to 8 are "AUTH" whether a blank or "=" follows; the names start at character 10.
    if (ehloLine.size() < 8 || ehloLine.substr(4, 4) != "AUTH") return {};
    // "250-AUTH LOGIN PLAIN" gives " LOGIN PLAIN" with a blank in front. A line of exactly nine
    // characters gives a lone blank.
    return " " + std::string(ehloLine.size() > 9 ? ehloLine.substr(9) : std::string_view());
}

int smtpAuthenticate(AgentState& agent, ServerDialogue& dialogue, std::string_view authWord,
                     std::string_view mechanisms, const std::string& user, const std::string& password) {
    // The method is chosen and run in one statement, so the temporary Login's references last only
    // as long as it needs them.
    return Login(agent, dialogue, user, password).run(chooseAuthMethod(authWord, mechanisms));
}
