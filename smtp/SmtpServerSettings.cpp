/*
 * Builds the settings of one server by taking word index of each blank-separated list in
 * MailSettings. Port, login word, spool, time-out and burst fall back to the first word. The
 * envelope and redirect words turn into empty (none) when they are a word of refusal.
 */
#include "smtp/SmtpServerSettings.h"

#include "core/ConfigKeys.h"
#include "core/Text.h"

namespace {

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    // Matching is done in lower case, so "OFF" matches "off"; the candidates must be written in
    // lower case.
    std::string lowered = toLower(word);
    for (std::string_view candidate : words)
        if (lowered == candidate) return true;
    return false;
}

// Word index of a list, or its first word when there is no such word.
std::string wordOrFirst(std::string_view list, std::size_t index) {
    std::string word = blankField(list, index);
    // An index past the end of the list gives word 1, so the list "a b" at index 3 gives "a".
    return word.empty() ? blankField(list, 1) : word;
}

std::string addressSetting(std::string_view list, std::size_t index) {
    std::string word = blankField(list, index);
    return oneOf(word, {"disabled", "n", "off", "false", "aus", "0"}) ? std::string() : word;
}

}  // namespace

std::size_t smtpServerCount(const MailSettings& mail, HostKind hostKind) {
    if (hostKind != HostKind::Brightwell2) return 1;
    std::size_t count = blankFields(mail.smtpServers).size();
    // An empty server list still counts as one server, whose name is then empty.
    return count == 0 ? 1 : count;
}

SmtpServerSettings smtpServerSettings(const MailSettings& mail, std::size_t index) {
    SmtpServerSettings settings;
    settings.server = blankField(mail.smtpServers, index);
    settings.user = blankField(mail.smtpUsers, index);
    settings.password = blankField(mail.smtpPasswords, index);
    settings.passwordCommand = mail.smtpPasswordCommand;
    long long port = leadingNumber(blankField(mail.smtpPorts, index));
    // When both words read as 0, the port stays 0, because the default of 25 is overwritten either
    // way.
    if (port == 0) port = leadingNumber(blankField(mail.smtpPorts, 1));
    settings.port = static_cast<int>(port);
    settings.authWord = wordOrFirst(mail.smtpAuth, index);
    settings.spoolDirectory = wordOrFirst(mail.smtpSpool, index);
    // An empty spool word becomes "\" alone.
    if (settings.spoolDirectory.empty() || settings.spoolDirectory.back() != '\\') settings.spoolDirectory += '\\';
    settings.timeoutSeconds = static_cast<std::uint16_t>(leadingNumber(wordOrFirst(mail.smtpTimeOut, index)));
    // Only a parseSwitch result of 1 turns bursting on; any other result turns it off.
    settings.burst = parseSwitch(wordOrFirst(mail.smtpBurst, index)) == 1;
    settings.envelopeOverride = addressSetting(mail.smtpEnvelope, index);
    settings.senderRedirect = addressSetting(mail.smtpRedirect, index);
    return settings;
}

bool loginDisabled(std::string_view authWord) {
    // An empty word also means no login, so a server with no method word is not logged in to.
    return oneOf(authWord, {"disabled", "n", "off", "nein", "false", "0", ""});
}
