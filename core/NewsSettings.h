// The news keys of one account configuration, as a news worker uses them for its session. Each
// news worker reads its own configuration into its slot when it starts; the posting worker later
// borrows a copy. Key names and defaults differ between the two host families.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TlsSettings.h"

enum class HostKind : int;

struct NewsSettings {
    std::string configName;        // as written on the command line
    std::string serverName;
    int nntpPort = 0;
    TlsSettings nntpTls;           // "NntpTls=", "TlsCaFile="
    std::string tlsComplaint;      // for the log: an "NntpTls=" word that is not understood
    std::string nntpUser;          // empty: no AUTHINFO
    std::string nntpPass;
    std::string nntpPasswordCommand;   // "NntpPasswordCommand=": its first output line is the password
    int nntpTimeOut = 0;           // seconds
    std::string nntpSpool;         // always ends with "\"
    std::int32_t nntpMaxLen = 0;   // 0 or less: no limit
    std::int32_t nntpNewMax = 0;   // 0 or less: no limit
    std::string nntpReportInfo;    // recipient box of the "new groups" report
    int nntpQueue = 0;             // ARTICLE commands in flight (limited to 1..20 where used)
    int nntpList = 0;
    int nntpPosting = 0;
    int nntpRescan = 0;
    int replaceOwn = 0;
    std::string groupListFile;     // base name + ".BL"
    std::string groupPointerFile;  // base name + ".RC"
    std::int32_t nntpDupeSize = 0; // the value this configuration asks for (see raiseDupeSize)
};

// The base name of a configuration: its name up to the first ".".
std::string configurationBaseName(std::string_view configName);

// The news keys of a configuration text for a host of this kind; other hosts get no keys at all.
// currentDirectory (without a trailing separator) is the Lanthorn spool's last fall-back.
NewsSettings readNewsKeys(std::string_view configText, std::string_view configName, HostKind hostKind,
                          int postingEnabled, std::string_view currentDirectory);

// The process-wide dupebase limit after one more configuration was read: the larger of both, and
// never below 16000.
std::int32_t raiseDupeSize(std::int32_t processWide, std::int32_t configured);

// The limit ARTICLE pipelining works with.
int articleQueueDepth(int nntpQueue);
