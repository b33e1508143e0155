// The settings of one SMTP server, picked from the blank-separated lists of the main
// configuration: word i of each list, with the first word standing in where the list says nothing
// for that server (only the name, user, password, envelope and redirect have no stand-in).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/AgentState.h"

struct SmtpServerSettings {
    std::string server;
    std::string user;
    std::string password;
    int port = 25;
    std::string authWord;          // the login method word as the host wrote it
    std::string spoolDirectory;    // ends with "\"
    int timeoutSeconds = 15;
    bool burst = true;
    std::string envelopeOverride;  // empty: none
    std::string senderRedirect;    // empty: none
    std::string passwordCommand;   // "SmtpPasswordCommand=": the same for every server; empty: none
};

// Number of servers: every word of the server list on a Brightwell 2 host, else one.
std::size_t smtpServerCount(const MailSettings& mail, HostKind hostKind);
// Server number index (1-based).
SmtpServerSettings smtpServerSettings(const MailSettings& mail, std::size_t index);

// Whether a login method word asks for no login ("N", "off", "0", empty, ...).
bool loginDisabled(std::string_view authWord);
