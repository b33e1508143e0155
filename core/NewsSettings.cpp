#include "core/NewsSettings.h"

#include <algorithm>
#include <limits>

#include "core/AgentState.h"
#include "core/ConfigKeys.h"
#include "core/Text.h"

namespace {

constexpr std::int32_t MinimumDupeSize = 16000;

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
    return static_cast<int>(std::clamp<long long>(leadingNumber(text), 0, 65535));
}

// "»" of the default report box is the code page 437 byte 0xAF.
const std::string DefaultReportBox = "/\xAFTAVO";

void readBrightwellKeys(std::string_view text, NewsSettings& news) {
    news.serverName = getKey(text, "NntpServer=", "");
    news.nntpPort = portNumber(getKey(text, "NntpPort=", "119"));
    news.nntpUser = getKey(text, "NntpUser=", "");
    news.nntpPass = getKey(text, "NntpPass=", "");
    news.nntpSpool = getKey(text, "NntpSpool=", "SPOOL");
    news.nntpMaxLen = number32(getKey(text, "NntpMaxLen=", "32000"));
    news.nntpNewMax = number32(getKey(text, "NntpNewMax=", "500"));
    news.nntpList = parseSwitch(getKey(text, "NntpList=", "Y"));
}

void readLanthornKeys(std::string_view text, NewsSettings& news, std::string_view currentDirectory) {
    news.serverName = getKey(text, "Client-NewsServer=", "");
    news.nntpPort = portNumber(getKey(text, "Client-NewsPort=", "119"));
    news.nntpUser = getKey(text, "Client-NewsUser=", "");
    news.nntpPass = getKey(text, "Client-NewsPassword=", "");
    news.nntpSpool = getKey(text, "Client-NewsSpool=", "");
    if (news.nntpSpool.empty())
        news.nntpSpool = getKey(text, "Client-Spool=", std::string(currentDirectory) + "\\");
    news.nntpMaxLen = 0;
    news.nntpNewMax = number32(getKey(text, "Client-NewsMax=", "500"));
    news.nntpList = parseSwitch(getKey(text, "Client-NewsList=", "Y"));
}

}  // namespace

std::string configurationBaseName(std::string_view configName) {
    return std::string(configName.substr(0, configName.find('.')));
}

NewsSettings readNewsKeys(std::string_view configText, std::string_view configName, HostKind hostKind,
                          int postingEnabled, std::string_view currentDirectory) {
    NewsSettings news;
    news.configName = configName;
    if (hostKind != HostKind::Brightwell2 && hostKind != HostKind::Lanthorn)
        return news;
    if (hostKind == HostKind::Brightwell2)
        readBrightwellKeys(configText, news);
    else
        readLanthornKeys(configText, news, currentDirectory);
    news.nntpTimeOut = number16(getKey(configText, "NntpTimeOut=", "15"));
    news.nntpReportInfo = getKey(configText, "NntpReportInfo=", DefaultReportBox);
    news.nntpQueue = number16(getKey(configText, "NntpQueue=", "5"));
    news.nntpPosting = parseSwitch(getKey(configText, "NntpPosting=", "Y"));
    news.nntpRescan = parseSwitch(getKey(configText, "NntpRescan=", "N"));
    news.nntpDupeSize = number32(getKey(configText, "NntpDupeSize=", "64000"));
    news.replaceOwn = parseSwitch(getKey(configText, "ReplaceOwn=", "N"));
    news.nntpTls = readTlsSettings(configText, "NntpTls=", &news.tlsComplaint);
    news.nntpPasswordCommand = getKey(configText, "NntpPasswordCommand=", "");
    std::string listDirectory = hostKind == HostKind::Lanthorn ? getKey(configText, "Client-Path=", "") : "";

    if (news.nntpSpool.empty() || news.nntpSpool.back() != '\\')
        news.nntpSpool += '\\';
    std::string baseName = configurationBaseName(configName);
    news.groupListFile = listDirectory + baseName + ".BL";
    news.groupPointerFile = listDirectory + baseName + ".RC";
    if (postingEnabled == 0)
        news.nntpPosting = 0;
    return news;
}

std::int32_t raiseDupeSize(std::int32_t processWide, std::int32_t configured) {
    return std::max({processWide, configured, MinimumDupeSize});
}

int articleQueueDepth(int nntpQueue) {
    return std::clamp(nntpQueue, 1, 20);
}
