/*
 * Holds the one table that describes every configuration key and answers lookups by key id. A row
 * gives the id and the name as written in the file, with its "=". It also gives the configuration
 * the key belongs to: one host family's account, either account, the agent's own keys or the
 * host's home file. Then come the default and further texts with an example value and a
 * description. Compile-time checks keep one row per id, at the index of its id, with no name
 * twice, so configKey and getKey index the array directly. getKey hands the row's name and default
 * to lookUpKey.
 */
#include "core/KeyTable.h"

#include <array>

#include "core/ConfigKeys.h"

namespace {

using enum KeySource;

// The rows stand in the order of keys::Id (checked below). Lists: the POP3 and SMTP keys of the
// account configuration hold one blank-separated word per server, the first word for the first server.
constexpr ConfigKey table[] = {
    {keys::Pop3Server, "Pop3Server=", BrightwellAccount, "", "", "pop.example.net pop.example.org",
     "POP3 servers, one word each; empty or \"disabled\" switches fetching mail off"},
    {keys::Pop3User, "Pop3User=", BrightwellAccount, "", "", "jane.doe", "POP3 login names, one per server"},
    {keys::Pop3Pass, "Pop3Pass=", BrightwellAccount, "", "", "secret",
     "POP3 passwords (or OAuth2 access tokens), one per server"},
    {keys::Pop3Auth, "Pop3Auth=", BrightwellAccount, "N", "", "scram-sha-256",
     "POP3 login: Y for APOP, plain, scram-sha-256, xoauth2 or oauthbearer for SASL, N for USER/PASS"},
    {keys::Pop3Port, "Pop3Port=", BrightwellAccount, "110", "", "995", "POP3 ports, one per server"},
    {keys::Pop3Spool, "Pop3Spool=", BrightwellAccount, "SPOOL", "", "C:\\BW\\SPOOL\\",
     "directory where fetched mail is written (M????.MSG), one per server"},
    {keys::Pop3Envelope, "Pop3Envelope=", BrightwellAccount, defaultPop3Envelope, "", "jane@example.net",
     "envelope recipient written for fetched mail, one per server"},
    {keys::Pop3UseEnvelope, "Pop3UseEnvelope=", BrightwellAccount, "N", "", "Y",
     "take the envelope recipient from the mail's Envelope-To: header when it has one"},
    {keys::Pop3Keep, "Pop3Keep=", BrightwellAccount, "N", "", "Y",
     "leave fetched mail on the server (the UIDL base remembers what was fetched)"},
    {keys::SmtpServer, "SmtpServer=", BrightwellAccount, "", "", "smtp.example.net",
     "SMTP servers, one word each; empty or \"disabled\" switches sending mail off"},
    {keys::SmtpUser, "SmtpUser=", BrightwellAccount, "", "", "jane.doe", "SMTP login names, one per server"},
    {keys::SmtpPass, "SmtpPass=", BrightwellAccount, "", "", "secret",
     "SMTP passwords (or OAuth2 access tokens), one per server"},
    {keys::SmtpPort, "SmtpPort=", BrightwellAccount, "25", "", "587", "SMTP ports, one per server"},
    {keys::SmtpSpool, "SmtpSpool=", BrightwellAccount, "SPOOL", "", "C:\\BW\\SPOOL\\",
     "directory of the outgoing mail (M????.OUT, *.EML), one per server"},
    {keys::SmtpEnvelope, "SmtpEnvelope=", BrightwellAccount, "", "", "jane@example.net",
     "envelope sender (MAIL FROM) used for every message instead of its own sender"},
    {keys::SmtpAfterPop, "SmtpAfterPop=", BrightwellAccount, "N", "", "Y",
     "send mail only after the POP3 login succeeded (SMTP after POP3)"},
    {keys::SmtpRedirect, "SmtpRedirect=", BrightwellAccount, "", "", "jane@example.net",
     "address that replaces the sender in the From: line and the envelope"},
    {keys::NntpServer, "NntpServer=", BrightwellAccount, "", "", "news.example.net",
     "news server of this configuration; empty: no news"},
    {keys::NntpPort, "NntpPort=", BrightwellAccount, "119", "", "563", "news server port"},
    {keys::NntpUser, "NntpUser=", BrightwellAccount, "", "", "jane.doe", "news login name; empty: no login"},
    {keys::NntpPass, "NntpPass=", BrightwellAccount, "", "", "secret", "news password"},
    {keys::NntpSpool, "NntpSpool=", BrightwellAccount, "SPOOL", "", "C:\\BW\\NEWS\\",
     "directory where fetched news and the host's outgoing articles lie"},
    {keys::NntpMaxLen, "NntpMaxLen=", BrightwellAccount, "32000", "", "100000",
     "articles larger than this many bytes are fetched as their header only; 0: no limit"},
    {keys::NntpNewMax, "NntpNewMax=", BrightwellAccount, "500", "", "1000",
     "at most this many new articles per group and run; 0: no limit"},
    {keys::NntpList, "NntpList=", BrightwellAccount, "Y", "", "N",
     "keep the list of the server's newsgroups (the .BL file) up to date"},

    {keys::ClientMailInServer, "Client-MailInServer=", LanthornAccount, "", "", "pop.example.net",
     "POP3 servers, one word each; empty or \"disabled\" switches fetching mail off"},
    {keys::ClientMailInUser, "Client-MailInUser=", LanthornAccount, "", "", "jane.doe",
     "POP3 login names, one per server"},
    {keys::ClientMailInPassword, "Client-MailInPassword=", LanthornAccount, "", "", "secret",
     "POP3 passwords (or OAuth2 access tokens), one per server"},
    {keys::ClientMailInApop, "Client-MailInAPOP=", LanthornAccount, "N", "", "Y",
     "POP3 login: Y for APOP, plain, scram-sha-256, xoauth2 or oauthbearer for SASL, N for USER/PASS"},
    {keys::ClientMailInPort, "Client-MailInPort=", LanthornAccount, "110", "", "995", "POP3 ports, one per server"},
    {keys::ClientMailInSpool, "Client-MailInSpool=", LanthornAccount, "", "", "C:\\LANTHORN\\SPOOL\\",
     "directory where fetched mail is written; empty: Client-Spool="},
    {keys::ClientMailInEnvelope, "Client-MailInEnvelope=", LanthornAccount, defaultPop3Envelope, "",
     "jane@example.net", "envelope recipient written for fetched mail, one per server"},
    {keys::ClientMailInUseEnvTo, "Client-MailInUseEnvTo=", LanthornAccount, "N", "", "Y",
     "take the envelope recipient from the mail's Envelope-To: header when it has one"},
    {keys::ClientMailInKeep, "Client-MailInKeep=", LanthornAccount, "N", "", "Y",
     "leave fetched mail on the server (the UIDL base remembers what was fetched)"},
    {keys::ClientMailOutServer, "Client-MailOutServer=", LanthornAccount, "", "", "smtp.example.net",
     "SMTP servers, one word each; empty or \"disabled\" switches sending mail off"},
    {keys::ClientMailOutUser, "Client-MailOutUser=", LanthornAccount, "", "", "jane.doe",
     "SMTP login names, one per server"},
    {keys::ClientMailOutPassword, "Client-MailOutPassword=", LanthornAccount, "", "", "secret",
     "SMTP passwords (or OAuth2 access tokens), one per server"},
    {keys::ClientMailOutPort, "Client-MailOutPort=", LanthornAccount, "25", "", "587", "SMTP ports, one per server"},
    {keys::ClientMailOutSpool, "Client-MailOutSpool=", LanthornAccount, "", "", "C:\\LANTHORN\\OUT\\",
     "directory of the outgoing mail; empty: Client-Spool="},
    {keys::ClientMailOutEnvelope, "Client-MailOutEnvelope=", LanthornAccount, "", "", "jane@example.net",
     "envelope sender (MAIL FROM) used for every message instead of its own sender"},
    {keys::ClientMailOutSmtpAfterPop, "Client-MailOutSMTPafterPOP=", LanthornAccount, "n", "", "y",
     "send mail only after the POP3 login succeeded (SMTP after POP3)"},
    {keys::ClientSpool, "Client-Spool=", LanthornAccount, "",
     "empty for mail; for news the current directory", "C:\\LANTHORN\\SPOOL\\",
     "spool directory for mail and news whose own spool key is empty"},
    {keys::ClientPath, "Client-Path=", LanthornAccount, "", "", "C:\\LANTHORN\\",
     "directory of the client log BWCLIENT.LOG and of the newsgroup files (.BL, .RC)"},
    {keys::ClientNewsServer, "Client-NewsServer=", LanthornAccount, "", "", "news.example.net",
     "news server of this configuration; empty: no news"},
    {keys::ClientNewsPort, "Client-NewsPort=", LanthornAccount, "119", "", "563", "news server port"},
    {keys::ClientNewsUser, "Client-NewsUser=", LanthornAccount, "", "", "jane.doe", "news login name; empty: no login"},
    {keys::ClientNewsPassword, "Client-NewsPassword=", LanthornAccount, "", "", "secret", "news password"},
    {keys::ClientNewsSpool, "Client-NewsSpool=", LanthornAccount, "", "", "C:\\LANTHORN\\NEWS\\",
     "directory of fetched news and outgoing articles; empty: Client-Spool="},
    {keys::ClientNewsMax, "Client-NewsMax=", LanthornAccount, "500", "", "1000",
     "at most this many new articles per group and run; 0: no limit"},
    {keys::ClientNewsList, "Client-NewsList=", LanthornAccount, "Y", "", "N",
     "keep the list of the server's newsgroups (the .BL file) up to date"},

    {keys::Pop3TimeOut, "Pop3TimeOut=", EitherAccount, "15", "", "60",
     "seconds to wait for a POP3 server's answer, one per server"},
    {keys::Pop3MaxLen, "Pop3MaxLen=", EitherAccount, "5000000", "", "20000000",
     "mail larger than this many bytes is not fetched, a notice takes its place (Lanthorn hosts: no limit)"},
    {keys::SmtpAuth, "SmtpAuth=", EitherAccount, "N", "", "auto",
     "SMTP login: N none; auto the strongest of LOGIN, PLAIN, DIGEST-MD5, CRAM-MD5; or one of those, "
     "SCRAM-SHA-256, XOAUTH2, OAUTHBEARER"},
    {keys::SmtpTimeOut, "SmtpTimeOut=", EitherAccount, "15", "", "60",
     "seconds to wait for an SMTP server's answer, one per server"},
    {keys::SmtpBurst, "SmtpBurst=", EitherAccount, "Y", "", "N",
     "send a message's body in large blocks instead of line by line"},
    {keys::SmtpAfterPopTimeOut, "SmtpAfterPopTimeOut=", EitherAccount, "10", "", "30",
     "seconds to wait for the POP3 login; without one no mail is sent (SMTP after POP3)"},
    {keys::SmtpAfterPopDelay, "SmtpAfterPopDelay=", EitherAccount, "1", "", "3",
     "seconds to wait after the POP3 login before sending (SMTP after POP3)"},
    {keys::NntpTimeOut, "NntpTimeOut=", EitherAccount, "15", "", "60", "seconds to wait for the news server's answer"},
    {keys::NntpReportInfo, "NntpReportInfo=", EitherAccount, "/\xAFTAVO", "", "/NEWGROUPS",
     "mailbox that receives the report of new newsgroups"},
    {keys::NntpQueue, "NntpQueue=", EitherAccount, "5", "", "10",
     "articles asked for at once (1 to 20); 1 waits for each article"},
    {keys::NntpPosting, "NntpPosting=", EitherAccount, "Y", "", "N", "post the host's outgoing articles"},
    {keys::NntpRescan, "NntpRescan=", EitherAccount, "N", "", "Y",
     "fetch nothing: only set every group's pointer to the server's newest article"},
    {keys::NntpDupeSize, "NntpDupeSize=", EitherAccount, "64000", "", "128000",
     "bytes the news dupebase keeps (the largest of all configurations, at least 16000)"},
    {keys::ReplaceOwn, "ReplaceOwn=", EitherAccount, "N", "", "Y",
     "after posting, ask for the own article back from the server"},
    {keys::PppKillfile, "PPP_Killfile=", EitherAccount, "", "", "C:\\BW\\FILTER.TXT",
     "the Sievewright filter file for incoming mail and news; empty: no filter"},

    {keys::Pop3Tls, "Pop3Tls=", OwnAccount, "auto", "", "tls",
     "POP3 over TLS: auto (TLS on port 995, else STARTTLS when offered), off, starttls or tls"},
    {keys::SmtpTls, "SmtpTls=", OwnAccount, "auto", "", "starttls",
     "SMTP over TLS: auto (TLS on port 465, else STARTTLS when offered), off, starttls or tls"},
    {keys::NntpTls, "NntpTls=", OwnAccount, "auto", "", "tls",
     "news over TLS: auto (TLS on port 563, else STARTTLS when offered), off, starttls or tls"},
    {keys::TlsCaFile, "TlsCaFile=", OwnAccount, "", "", "C:\\BW\\MYCA.PEM",
     "a PEM file of further certificate authorities to trust besides the system's"},
    {keys::TlsFingerprint, "TlsFingerprint=", OwnAccount, "", "", "3A:1F:...:C4 (64 hex digits)",
     "SHA-256 fingerprints of the only server certificates accepted, separated by blanks"},
    {keys::Pop3PasswordCommand, "Pop3PasswordCommand=", OwnAccount, "", "", "GETTOKEN.EXE pop",
     "command whose first output line is the POP3 password or token; empty: Pop3Pass="},
    {keys::SmtpPasswordCommand, "SmtpPasswordCommand=", OwnAccount, "", "", "GETTOKEN.EXE smtp",
     "command whose first output line is the SMTP password or token; empty: SmtpPass="},
    {keys::NntpPasswordCommand, "NntpPasswordCommand=", OwnAccount, "", "", "GETTOKEN.EXE news",
     "command whose first output line is the news password; empty: NntpPass="},

    {keys::ScreenLines, "SCREENLINES=", HostHome, "", "", "50", "lines of the host's screen, which the status screen and the screen restore use"},
    {keys::LogDir, "LOGDIR=", HostHome, "LOG\\", "", "C:\\BW\\LOG\\", "directory of the log files"},
    {keys::Shell25, "SHELL25=", HostHome, "N", "", "Y", "the host's screen is saved and restored as 25 lines, whatever SCREENLINES= says"},
    {keys::BlindenSupport, "BLINDENSUPPORT=", HostHome, "N", "", "Y",
     "the status screen gets a one-line summary on its top row for screen readers"},
};

// Adding an id to keys::Id without a row, or a row without an id, stops compilation here. The
// defaults are all text: numeric ones such as "110" or "15" are parsed by the readers, and
// switches are parsed by parseSwitch, which ignores case, so the Lanthorn SMTP-after-POP3 default
// "n" gives 0 just as "N" does. Keys marked for either account, and the agent's own keys, are read
// under one name whatever the host family, as readMailSettings does for Pop3TimeOut, SmtpAuth and
// the TLS keys.
static_assert(std::size(table) == keys::Count, "every key has one row");

// Row i must carry id i: getKey and configKey use the id as an index without searching, so a row
// placed out of order would hand out another key's name and default.
consteval bool rowsInOrder() {
    // Evaluated at compile time over the whole table; the first row whose id differs from its
    // index makes the check fail.
    for (std::size_t row = 0; row < std::size(table); ++row)
        if (table[row].id != row) return false;
    return true;
}
static_assert(rowsInOrder(), "row i holds key i");

// Each pair of rows is compared once. The trailing "=" of every name keeps one key from matching
// another key's lines, since "SmtpAfterPop=" is not a prefix of "SmtpAfterPopTimeOut=". Names are
// compared exactly here, while lookUpKey ignores case, so a new name must differ from the others
// in more than case; that holds for the upper-case home-file names such as "LOGDIR=".
consteval bool namesUnique() {
    for (std::size_t row = 0; row < std::size(table); ++row)
        for (std::size_t other = row + 1; other < std::size(table); ++other)
            if (table[row].name == table[other].name) return false;
    return true;
}
static_assert(namesUnique(), "a key has one row, however many readers it has");

}  // namespace

// id must be below keys::Count; the index is not range-checked.
const ConfigKey& configKey(keys::Id id) {
    return table[id];
}

// The whole table in id order, one row per key, so a caller can walk every name, default and
// description.
std::span<const ConfigKey> allConfigKeys() {
    return table;
}

// The row's default applies when the key is missing, empty or says "incompatible": on a text with
// no Pop3Port= line, getKey(text, keys::Pop3Port) gives "110". The Lanthorn spool keys default to
// empty, which lets readMailSettings fall back to Client-Spool=, whereas the Brightwell2 spools
// default to "SPOOL".
std::string getKey(std::string_view configText, keys::Id id) {
    return lookUpKey(configText, table[id].name, table[id].defaultValue);
}

// Looks up the same name, but computedDefault replaces the row's default, which is then ignored;
// the Client-Spool= row's note gives a default that differs between mail and news.
std::string getKey(std::string_view configText, keys::Id id, std::string_view computedDefault) {
    return lookUpKey(configText, table[id].name, computedDefault);
}
