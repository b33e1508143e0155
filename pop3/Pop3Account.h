// One POP3 account of the main configuration: entry i of each blank-separated mail setting, with
// entry 1 standing in where entry i is missing or empty. Entries pair by position (listEntries in
// core/Text.h): two blanks enclose an empty entry rather than shifting the later ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "net/SaslLogin.h"

struct Pop3Account {
    std::string server;
    int port = 110;
    std::string user;
    std::string password;
    bool apop = false;
    // A SASL login (AUTH) in place of USER/PASS or APOP: the words "plain", "xoauth2",
    // "oauthbearer" and "scram-sha-256" of the APOP switch's list.
    std::optional<SaslMechanism> saslMechanism;
    std::string passwordCommand;   // empty: the configured password
    std::string spoolDirectory;   // ends with "\"
    int timeoutSeconds = 0;
    std::string envelope;
    bool useEnvelope = false;
    bool keep = false;
    std::uint32_t maximumSize = 0;   // 0: no limit
};

// Number of accounts: the entries of the server list.
std::size_t pop3AccountCount(const MailSettings& mail);
// Account number index (1-based). A Lanthorn host has no size limit.
Pop3Account pop3Account(const MailSettings& mail, std::size_t index, HostKind hostKind);
// The key that stands for message messageNumber in the UIDL base (and for its Message-ID when it
// has none), from the unique ids of the session (serverUids[n] for message n).
std::string uidlKey(const Pop3Account& account, const std::vector<std::string>& serverUids, int messageNumber);
