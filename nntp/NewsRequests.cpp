/*
 * Helpers for the request base: which records a news worker serving a box takes, how a record is
 * rewritten after an attempt, and the mode header for stored articles. addReplaceOwnRequest
 * appends under the request mutex, so its size read and write happen as one step.
 */
#include "nntp/NewsRequests.h"

#include "core/AgentState.h"
#include "core/Text.h"

namespace {

constexpr int RequestGivenUp = 254;

}  // namespace

bool requestForBox(const RequestRecord& record, std::string_view box) {
    bool newsRequest = record.type == RequestArticle || record.type == RequestArticleAlso
                       || record.type == RequestReplaceOwn;
    return newsRequest && record.status < RequestGivenUp && equalsNoCase(record.box, box);
}

RequestRecord servedRequest(const RequestRecord& record, HostKind hostKind) {
    RequestRecord served = record;
    served.type = hostKind == HostKind::Lanthorn ? RequestDone : RequestServed;
    served.status = RequestStatusDone;
    return served;
}

RequestRecord failedRequest(const RequestRecord& record) {
    RequestRecord failed = record;
    // Each failed attempt adds one, stopping at RequestStatusDone; requestForBox drops a record
    // once its count reaches RequestGivenUp.
    if (failed.status < RequestStatusDone) ++failed.status;
    return failed;
}

std::string requestModeHeader(HostKind hostKind, int type) {
    std::string mode = "Unknown";
    if (hostKind == HostKind::Brightwell2) {
        if (type == RequestArticle || type == RequestArticleAlso) mode = "Message-ID Request";
        else if (type == RequestReplaceOwn) mode = "ReplaceOwn";
    } else if (hostKind == HostKind::Lanthorn && type == RequestReplaceOwn) {
        mode = "Lanthorn ReplaceOwn";
    }
    return "X-BW-Mode: " + mode + "\n";
}

int addReplaceOwnRequest(AgentState& agent, std::string_view box, std::string_view messageId) {
    platform::MutexHold hold(agent.requestMutex);
    platform::File& file = agent.requestBaseFile;
    if (!file.isOpen()) return 0;
    // Whole records only: with a record size of 100 and a file of 250 bytes, records is 2 and the
    // new record goes at offset 200, over the trailing fragment.
    std::int64_t records = file.size() / static_cast<std::int64_t>(RequestRecordSize);
    RequestRecord record{RequestReplaceOwn, 0, std::string(box), std::string(messageId)};
    return file.seek(records * static_cast<std::int64_t>(RequestRecordSize)) && file.write(encodeRequestRecord(record))
               ? 1
               : 0;
}
