// The mail keys of the main account configuration (POP3 and SMTP), as core/Configuration reads
// them for slot 1.
#pragma once

#include <string>

#include "core/TlsSettings.h"

// The account settings of the main configuration, stored as the host wrote them (blank-separated
// lists, one entry per server) except the three converted ones. Written only while slot 1 reads
// its configuration, before any worker starts.
struct MailSettings {
    std::string pop3Servers, pop3Users, pop3Passwords, pop3Apop, pop3Ports, pop3Spools;
    std::string pop3TimeOuts, pop3Envelopes, pop3UseEnvelope, pop3Keep, pop3MaxLen;
    std::string smtpServers, smtpUsers, smtpPasswords, smtpAuth, smtpPorts, smtpSpool;
    std::string smtpTimeOut, smtpBurst, smtpEnvelope, smtpRedirect;
    // The console shows this switch while the main thread may still be reading the configuration:
    // both reach it through std::atomic_ref.
    int smtpAfterPop = 0;
    int smtpAfterPopTimeOut = 10;
    int smtpAfterPopDelay = 1;
    TlsSettings pop3Tls;       // "Pop3Tls=", "TlsCaFile="
    TlsSettings smtpTls;       // "SmtpTls=", "TlsCaFile="
    // "Pop3PasswordCommand=", "SmtpPasswordCommand=": a command line whose first output line is
    // the password or token of every server of the protocol (empty: the configured password).
    std::string pop3PasswordCommand, smtpPasswordCommand;
    std::string killFile;      // "PPP_Killfile="
    std::string clientPath;    // "Client-Path=" (where the client log lives)
};
