/*
 * Reads one account configuration's news keys into a NewsSettings. readNewsKeys takes the server,
 * login, spool and limit keys from the host family's own key set, then the keys both families
 * share, and last derives values: a spool that ends in a backslash, the group list and pointer
 * file names, and posting switched off when the caller disables it. Every number passes through a
 * clamp, so an oversized or negative value saturates at the field's range instead of wrapping.
 */
#include "core/NewsSettings.h"

#include <algorithm>
#include <limits>

#include "core/AgentState.h"
#include "core/ConfigKeys.h"
#include "core/KeyTable.h"
#include "core/Text.h"

namespace {

constexpr std::int32_t MinimumDupeSize = 16000;

// A value past the 32-bit range saturates: "99999999999" gives 2147483647.
std::int32_t number32(std::string_view text) {
    long long value = leadingNumber(text);
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

int number16(std::string_view text) {
    return static_cast<int>(std::clamp<long long>(leadingNumber(text), -32768, 32767));
}

// Ports go up to 65535: the field is an unsigned 16-bit number.
int portNumber(std::string_view text) {
    // "70000" gives 65535, and "-1" gives 0.
    return static_cast<int>(std::clamp<long long>(leadingNumber(text), 0, 65535));
}

void readBrightwellKeys(std::string_view text, NewsSettings& news) {
    news.serverName = getKey(text, keys::NntpServer);
    news.nntpPort = portNumber(getKey(text, keys::NntpPort));
    news.nntpUser = getKey(text, keys::NntpUser);
    news.nntpPass = getKey(text, keys::NntpPass);
    news.nntpSpool = getKey(text, keys::NntpSpool);
    news.nntpMaxLen = number32(getKey(text, keys::NntpMaxLen));
    news.nntpNewMax = number32(getKey(text, keys::NntpNewMax));
    news.nntpList = parseSwitch(getKey(text, keys::NntpList));
}

void readLanthornKeys(std::string_view text, NewsSettings& news, std::string_view currentDirectory) {
    news.serverName = getKey(text, keys::ClientNewsServer);
    news.nntpPort = portNumber(getKey(text, keys::ClientNewsPort));
    news.nntpUser = getKey(text, keys::ClientNewsUser);
    news.nntpPass = getKey(text, keys::ClientNewsPassword);
    news.nntpSpool = getKey(text, keys::ClientNewsSpool);
    // An empty news spool falls back to the general client spool, whose default is the current
    // directory with a trailing backslash.
    if (news.nntpSpool.empty())
        news.nntpSpool = getKey(text, keys::ClientSpool, std::string(currentDirectory) + "\\");
    news.nntpMaxLen = 0;
    news.nntpNewMax = number32(getKey(text, keys::ClientNewsMax));
    news.nntpList = parseSwitch(getKey(text, keys::ClientNewsList));
}

}  // namespace

std::string configurationBaseName(std::string_view configName) {
    return std::string(configName.substr(0, configName.find('.')));
}

NewsSettings readNewsKeys(std::string_view configText, std::string_view configName, HostKind hostKind,
                          int postingEnabled, std::string_view currentDirectory) {
    NewsSettings news;
    news.configName = configName;
    // Any other host kind gets settings with only configName filled in.
    if (hostKind != HostKind::Brightwell2 && hostKind != HostKind::Lanthorn)
        return news;
    if (hostKind == HostKind::Brightwell2)
        readBrightwellKeys(configText, news);
    else
        readLanthornKeys(configText, news, currentDirectory);
    news.nntpTimeOut = number16(getKey(configText, keys::NntpTimeOut));
    news.nntpReportInfo = getKey(configText, keys::NntpReportInfo);
    news.nntpQueue = number16(getKey(configText, keys::NntpQueue));
    news.nntpPosting = parseSwitch(getKey(configText, keys::NntpPosting));
    news.nntpRescan = parseSwitch(getKey(configText, keys::NntpRescan));
    news.nntpDupeSize = number32(getKey(configText, keys::NntpDupeSize));
    news.replaceOwn = parseSwitch(getKey(configText, keys::ReplaceOwn));
    news.nntpTls = readTlsSettings(configText, keys::NntpTls, &news.tlsComplaint);
    news.nntpPasswordCommand = getKey(configText, keys::NntpPasswordCommand);
    std::string listDirectory = hostKind == HostKind::Lanthorn ? getKey(configText, keys::ClientPath) : "";

    // Appending also turns an empty spool into a lone backslash.
    if (news.nntpSpool.empty() || news.nntpSpool.back() != '\\')
        news.nntpSpool += '\\';
    // With "NEWS.CFG" and no list directory, the files are "NEWS.BL" and "NEWS.RC".
    std::string baseName = configurationBaseName(configName);
    news.groupListFile = listDirectory + baseName + ".BL";
    news.groupPointerFile = listDirectory + baseName + ".RC";
    if (postingEnabled == 0)
        news.nntpPosting = 0;
    return news;
}

// With 20000 process-wide and 8000 configured, the result is 20000; when both are below 16000, it
// is 16000.
std::int32_t raiseDupeSize(std::int32_t processWide, std::int32_t configured) {
    return std::max({processWide, configured, MinimumDupeSize});
}

// A queue of 0 becomes 1, and one of 50 becomes 20.
int articleQueueDepth(int nntpQueue) {
    return std::clamp(nntpQueue, 1, 20);
}
