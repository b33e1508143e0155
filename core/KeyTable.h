// Every configuration key the agent reads, in one table: its name, the file it is read from, its
// default, an example and what it means. The readers name a key by its entry (getKey(text,
// keys::Pop3Server)), so a key that is not in the table cannot be read, and the user guide's key
// tables are printed from the same rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace keys {

// One entry per key, in the order of the table's rows.
enum Id : unsigned char {
    // The account configuration of a Brightwell 2 host.
    Pop3Server, Pop3User, Pop3Pass, Pop3Auth, Pop3Port, Pop3Spool, Pop3Envelope, Pop3UseEnvelope,
    Pop3Keep, SmtpServer, SmtpUser, SmtpPass, SmtpPort, SmtpSpool, SmtpEnvelope, SmtpAfterPop,
    SmtpRedirect, NntpServer, NntpPort, NntpUser, NntpPass, NntpSpool, NntpMaxLen, NntpNewMax, NntpList,
    // The account configuration of a Lanthorn host.
    ClientMailInServer, ClientMailInUser, ClientMailInPassword, ClientMailInApop, ClientMailInPort,
    ClientMailInSpool, ClientMailInEnvelope, ClientMailInUseEnvTo, ClientMailInKeep, ClientMailOutServer,
    ClientMailOutUser, ClientMailOutPassword, ClientMailOutPort, ClientMailOutSpool, ClientMailOutEnvelope,
    ClientMailOutSmtpAfterPop, ClientSpool, ClientPath, ClientNewsServer, ClientNewsPort, ClientNewsUser,
    ClientNewsPassword, ClientNewsSpool, ClientNewsMax, ClientNewsList,
    // The account configuration of either host family.
    Pop3TimeOut, Pop3MaxLen, SmtpAuth, SmtpTimeOut, SmtpBurst, SmtpAfterPopTimeOut, SmtpAfterPopDelay,
    NntpTimeOut, NntpReportInfo, NntpQueue, NntpPosting, NntpRescan, NntpDupeSize, ReplaceOwn, PppKillfile,
    // Keys of the agent's own, which neither host family writes.
    Pop3Tls, SmtpTls, NntpTls, TlsCaFile, TlsFingerprint, Pop3PasswordCommand, SmtpPasswordCommand,
    NntpPasswordCommand,
    // The host's main configuration, BWHOME.CFG.
    ScreenLines, LogDir, Shell25, BlindenSupport,
    Count
};

}  // namespace keys

// Which file a key is looked up in, and for which host family.
enum class KeySource { BrightwellAccount, LanthornAccount, EitherAccount, OwnAccount, HostHome };

struct ConfigKey {
    keys::Id id;
    std::string_view name;          // as the host writes it, with its "="
    KeySource source;
    std::string_view defaultValue;  // in the host's code page
    // When the default depends on something else (another key, the host family), in words; the
    // reader then passes the default it computed.
    std::string_view defaultNote;
    std::string_view example;
    std::string_view meaning;       // one line for the user guide
};

// What a POP3 account's envelope address is when the configuration names none.
constexpr std::string_view defaultPop3Envelope = "postmaster@localhost";

const ConfigKey& configKey(keys::Id id);
std::span<const ConfigKey> allConfigKeys();

// The key's value in a configuration text, or the table's default (see lookUpKey for the rules).
std::string getKey(std::string_view configText, keys::Id id);
// The same for a key whose table entry has a defaultNote: the caller computed the default.
std::string getKey(std::string_view configText, keys::Id id, std::string_view computedDefault);
