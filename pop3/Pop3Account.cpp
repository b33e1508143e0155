/*
 * Builds account number index from the blank-separated lists of the mail settings, falling back to
 * entry 1 for most settings, and forms the UIDL base key of a message.
 */
#include "pop3/Pop3Account.h"

#include "core/ConfigKeys.h"
#include "core/Text.h"

namespace {

// A missing or empty entry i falls back to entry 1.
std::string entryOrFirst(const std::string& list, std::size_t index) {
    std::string entry = listEntry(list, index);
    return entry.empty() ? listEntry(list, 1) : entry;
}

std::optional<SaslMechanism> saslMechanismOf(const std::string& loginWord) {
    std::string word = toLower(loginWord);
    if (word == "plain") return SaslMechanism::Plain;
    if (word == "xoauth2") return SaslMechanism::XOAuth2;
    if (word == "oauthbearer") return SaslMechanism::OAuthBearer;
    if (word == "scram-sha-256") return SaslMechanism::ScramSha256;
    return std::nullopt;
}

}  // namespace

std::size_t pop3AccountCount(const MailSettings& mail) {
    return listEntries(mail.pop3Servers).size();
}

Pop3Account pop3Account(const MailSettings& mail, std::size_t index, HostKind hostKind) {
    Pop3Account account;
    account.server = listEntry(mail.pop3Servers, index);
    // A port of 0, from a missing or non-numeric entry, falls back to entry 1. Server, user and
    // password have no such fallback.
    account.port = static_cast<int>(leadingNumber(listEntry(mail.pop3Ports, index)));
    if (account.port == 0)
        account.port = static_cast<int>(leadingNumber(listEntry(mail.pop3Ports, 1)));
    account.user = listEntry(mail.pop3Users, index);
    account.password = listEntry(mail.pop3Passwords, index);
    // The same APOP entry is read twice: as an on/off switch here, and as a SASL word on the next
    // line, which leaves the mechanism empty for any other word.
    account.apop = parseSwitch(entryOrFirst(mail.pop3Apop, index)) == 1;
    account.saslMechanism = saslMechanismOf(entryOrFirst(mail.pop3Apop, index));
    account.passwordCommand = mail.pop3PasswordCommand;
    account.spoolDirectory = entryOrFirst(mail.pop3Spools, index);
    // An empty spool entry becomes just "\".
    if (account.spoolDirectory.empty() || account.spoolDirectory.back() != '\\')
        account.spoolDirectory += '\\';
    account.timeoutSeconds = static_cast<std::uint16_t>(leadingNumber(entryOrFirst(mail.pop3TimeOuts, index)));
    account.envelope = entryOrFirst(mail.pop3Envelopes, index);
    account.useEnvelope = parseSwitch(entryOrFirst(mail.pop3UseEnvelope, index)) == 1;
    account.keep = parseSwitch(entryOrFirst(mail.pop3Keep, index)) == 1;
    account.maximumSize = static_cast<std::uint32_t>(leadingNumber(entryOrFirst(mail.pop3MaxLen, index)));
    if (hostKind == HostKind::Lanthorn)
        account.maximumSize = 0;
    return account;
}

std::string uidlKey(const Pop3Account& account, const std::vector<std::string>& serverUids, int messageNumber) {
    std::string uid = messageNumber < static_cast<int>(serverUids.size()) ? serverUids[messageNumber] : "";
    return "<" + uid + "@" + account.user + "." + account.server + ".tavo>";
}
