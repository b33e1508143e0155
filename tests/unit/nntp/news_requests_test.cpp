/*
 * Tests which request-base records a box takes and how a record is marked after it is served or
 * fails. It also covers the X-BW-Mode header chosen by host kind and request type, the appending
 * of a ReplaceOwn request to REQUEST.ID, and the time stamp at the start of a group list.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/AgentState.h"
#include "nntp/GroupList.h"
#include "nntp/NewsRequests.h"
#include "tests/support/TestHost.h"

namespace {

// RequestRecord fields are given in the order type, status, box, Message-ID.
struct TakeCase {
    RequestRecord record;
    const char* box;
    bool taken;
};

// Records of types 1 to 3 with a status below 254 are taken. Status 254 means given up and 255
// means done, while type 0 is how Lanthorn marks a served record; a "*" box matches only a box
// named "*".
const TakeCase takeCases[] = {
    {{1, 0, "NEWS", "<a@x>"}, "NEWS", true},
    {{2, 3, "news", "<a@x>"}, "NEWS", true},          // box compared without regard to case
    {{3, 253, "NEWS", "<a@x>"}, "NEWS", true},
    {{1, 254, "NEWS", "<a@x>"}, "NEWS", false},       // given up
    {{1, 255, "NEWS", "<a@x>"}, "NEWS", false},       // done
    {{0, 0, "NEWS", "<a@x>"}, "NEWS", false},         // done, Lanthorn marking
    {{101, 0, "NEWS", "<a@x>"}, "NEWS", false},       // a mail request
    {{1, 0, "OTHER", "<a@x>"}, "NEWS", false},
    {{1, 0, "*", "<a@x>"}, "*", true},
    {{1, 0, "*", "<a@x>"}, "NEWS", false},
};

TEST(NewsRequestTest, WhichRecordsABoxTakes) {
    for (const TakeCase& row : takeCases)
        EXPECT_EQ(requestForBox(row.record, row.box), row.taken)
            << row.record.type << "/" << row.record.status << "/" << row.record.box << " for " << row.box;
}

TEST(NewsRequestTest, MarkingAfterServingAndAfterFailing) {
    RequestRecord record{2, 4, "NEWS", "<a@x>"};
    // Serving sets status 255, with type 1 on Brightwell2 or type 0 on Lanthorn. Failing adds one
    // to the status, and from 253 that reaches 254, given up.
    EXPECT_EQ(servedRequest(record, HostKind::Brightwell2), (RequestRecord{1, 255, "NEWS", "<a@x>"}));
    EXPECT_EQ(servedRequest(record, HostKind::Lanthorn), (RequestRecord{0, 255, "NEWS", "<a@x>"}));
    EXPECT_EQ(failedRequest(record), (RequestRecord{2, 5, "NEWS", "<a@x>"}));
    EXPECT_EQ(failedRequest({1, 253, "N", "<a@x>"}).status, 254);
}

TEST(NewsRequestTest, ModeHeaderByHostAndType) {
    // On Brightwell2, types 1 and 2 share the Message-ID request header; pairs not listed get
    // "Unknown".
    struct Row { HostKind host; int type; const char* header; };
    const Row rows[] = {
        {HostKind::Brightwell2, 1, "X-BW-Mode: Message-ID Request\n"},
        {HostKind::Brightwell2, 2, "X-BW-Mode: Message-ID Request\n"},
        {HostKind::Brightwell2, 3, "X-BW-Mode: ReplaceOwn\n"},
        {HostKind::Brightwell2, 7, "X-BW-Mode: Unknown\n"},
        {HostKind::Lanthorn, 1, "X-BW-Mode: Unknown\n"},
        {HostKind::Lanthorn, 3, "X-BW-Mode: Lanthorn ReplaceOwn\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(requestModeHeader(row.host, row.type), row.header);
}

TEST(NewsRequestTest, ReplaceOwnRequestGoesBehindTheLastRecord) {
    TestHost host;
    AgentState agent;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    host.writeFile("REQUEST.ID", encodeRequestRecord({1, 0, "NEWS", "<old@x>"}));
    ASSERT_EQ(openRequestBase(agent), 1);
    // The new record is appended behind the existing one with type 3 and status 0, as the file
    // content below shows.
    ASSERT_EQ(addReplaceOwnRequest(agent, "NEWS", "<mine@x>"), 1);
    closeRequestBase(agent);
    EXPECT_EQ(host.readFile("REQUEST.ID"),
              encodeRequestRecord({1, 0, "NEWS", "<old@x>"}) + encodeRequestRecord({3, 0, "NEWS", "<mine@x>"}));
    // Once the base is closed, adding returns 0 and writes nothing.
    EXPECT_EQ(addReplaceOwnRequest(agent, "NEWS", "<late@x>"), 0);
}

TEST(GroupListStampTest, FormatAndPosition) {
    platform::LocalTime time;
    time.year = 2026;
    time.month = 3;
    time.day = 7;
    time.hour = 4;
    time.minute = 5;
    time.second = 9;
    // The stamp is YYMMDD HHMMSS with zero-padded two-digit fields, so 2026-03-07 04:05:09 gives
    // "260307 040509".
    EXPECT_EQ(groupListStamp(time), "260307 040509");
    std::string firstLine = groupListFirstLine(time);
    EXPECT_EQ(firstLine, "!new_groups:260307 040509");
    // Bytes 13 to 25 (1-based) of the file are the stamp.
    EXPECT_EQ(firstLine.substr(12, 13), "260307 040509");
    // stampOfGroupList reads those 13 bytes and ignores what follows; text too short to hold them
    // yields "".
    EXPECT_EQ(stampOfGroupList(firstLine + "\r\nalt.test 1 1 y\r\n"), "260307 040509");
    EXPECT_EQ(stampOfGroupList("short"), "");
}

}  // namespace
