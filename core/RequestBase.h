// The request base "REQUEST.ID" in the program directory: fixed records of 267 bytes in which the
// host asks for single news articles and mails by Message-ID, and in which the agent marks them done.
// Opened by the main thread before the workers start (handle in AgentState::requestBaseFile), closed
// after they have ended; each record access holds requestMutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct AgentState;

constexpr std::size_t RequestRecordSize = 267;

// Record types.
constexpr int RequestDone = 0;              // done, as a Lanthorn host marks it
constexpr int RequestArticle = 1;           // 1 and 2: a news article by Message-ID
constexpr int RequestServed = 1;            // a served request, as a Brightwell 2 host marks it
constexpr int RequestArticleAlso = 2;
constexpr int RequestReplaceOwn = 3;
constexpr int RequestMailFetchDelete = 100; // fetch the mail, then delete it on the server
constexpr int RequestMailFetch = 101;       // fetch the mail, keep it on the server
constexpr int RequestMailDelete = 102;      // delete the mail unread

// Record status: 0 new, 1..253 failed attempts, 254 and above not tried any more, 255 done.
constexpr int RequestStatusDone = 255;

struct RequestRecord {
    int type = 0;
    int status = 0;
    std::string box;   // news configuration base name or "*", at most 8 characters
    std::string id;    // Message-ID with angle brackets, at most 255 characters

    bool operator==(const RequestRecord&) const = default;
};

// The 267 bytes of a record (texts length-prefixed and padded; longer texts are cut).
std::string encodeRequestRecord(const RequestRecord& record);
RequestRecord decodeRequestRecord(std::string_view bytes);

// Opens (creating when missing) the base and, on a Brightwell 2 host, collects the mail requests
// into fetchRequests and deleteRequests. Returns 1, or 0 after "Error Opening Requestbase".
int openRequestBase(AgentState& agent);

// Number of whole records; 0 when the base is not open.
int requestCount(AgentState& agent);

// Record numbers count from 1. Each returns 1, or 0 when the base is not open or the access failed.
int readRequest(AgentState& agent, int recordNumber, RequestRecord& record);
int writeRequest(AgentState& agent, int recordNumber, const RequestRecord& record);

// End of run: a Brightwell 2 host gets the file as it is; on a Lanthorn host the done records are
// dropped and a base without records left is deleted.
void closeRequestBase(AgentState& agent);

// Marks the host's mail requests for this Message-ID as served. Returns 1 when the base is open.
int markMailRequestDone(AgentState& agent, std::string_view messageId);
