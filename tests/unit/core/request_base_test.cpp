/*
 * Tests the request base REQUEST.ID, a file of fixed-size records that encodeRequestRecord and
 * decodeRequestRecord convert to and from RequestRecord. openRequestBase opens or creates it, and
 * on a Brightwell2 host it also gathers mail requests into fetchRequests and deleteRequests.
 * readRequest, writeRequest and markMailRequestDone need the base open. closeRequestBase leaves a
 * Brightwell2 base unchanged but compacts a Lanthorn one, dropping some records or deleting the
 * file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/RequestBase.h"
#include "platform/Platform.h"
#include "tests/support/TestHost.h"

namespace {

// Joins encoded records end to end, the way REQUEST.ID stores them.
std::string records(const std::vector<RequestRecord>& list) {
    std::string bytes;
    for (const RequestRecord& record : list)
        bytes += encodeRequestRecord(record);
    return bytes;
}

// The host kind defaults to Brightwell2, and the Lanthorn fixture passes its own. SetUp copies the
// host's directory and kind into the agent, so each test's base is that host's REQUEST.ID.
class RequestBaseTest : public testing::Test {
protected:
    explicit RequestBaseTest(HostKind kind = HostKind::Brightwell2) : host(kind) {}
    void SetUp() override {
        agent.programDir = host.path();
        agent.hostKind = host.kind();
    }
    // Decodes the file record by record. A tail shorter than RequestRecordSize is not returned, so
    // a cut record at the end never appears.
    std::vector<RequestRecord> stored() const {
        std::string bytes = host.readFile("REQUEST.ID");
        std::vector<RequestRecord> list;
        for (std::size_t offset = 0; offset + RequestRecordSize <= bytes.size(); offset += RequestRecordSize)
            list.push_back(decodeRequestRecord(std::string_view(bytes).substr(offset, RequestRecordSize)));
        return list;
    }
    TestHost host;
    AgentState agent;
};

class LanthornRequestBaseTest : public RequestBaseTest {
protected:
    LanthornRequestBaseTest() : RequestBaseTest(HostKind::Lanthorn) {}
};

// A record is 267 bytes. The type is at 0 and a second byte at 1. The box length is at 2 with 8
// bytes from 3, and the ID length is at 11 with up to 255 bytes from 12, so 12 + 255 = 267.
TEST(RequestRecordTest, LayoutIsLengthPrefixedAt0_1_2_3_11_12) {
    std::string bytes = encodeRequestRecord({101, 7, "news", "<id@x>"});
    ASSERT_EQ(bytes.size(), 267u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 101);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 7);
    EXPECT_EQ(bytes[2], 4);
    EXPECT_EQ(bytes.substr(3, 4), "news");
    EXPECT_EQ(bytes[11], 6);
    EXPECT_EQ(bytes.substr(12, 6), "<id@x>");
}

// Encoding cuts the box to 8 and the ID to 255 characters. On decoding, a box length byte of 200
// still yields only the field's 8 bytes.
TEST(RequestRecordTest, OverlongTextsAreCutToTheirFields) {
    RequestRecord record = decodeRequestRecord(encodeRequestRecord({1, 0, "LONGBOXNAME", std::string(300, 'i')}));
    EXPECT_EQ(record.box, "LONGBOXN");
    EXPECT_EQ(record.id, std::string(255, 'i'));
    // A length byte beyond its field counts only the field.
    std::string bytes = encodeRequestRecord({1, 0, "A", "B"});
    bytes[2] = static_cast<char>(200);
    EXPECT_EQ(decodeRequestRecord(bytes).box.size(), 8u);
}

TEST_F(RequestBaseTest, MailRequestsAreCollectedOnABrightwell2Host) {
    host.writeFile("REQUEST.ID", records({{100, 0, "*", "<both@x>"},
                                          {101, 0, "*", "<fetch@x>"},
                                          {102, 0, "*", "<delete@x>"},
                                          {1, 0, "NEWS", "<article@x>"}}));
    // On Brightwell2, types 100 and 101 fill fetchRequests and types 100 and 102 fill
    // deleteRequests, each ID followed by CRLF, so type 100 lands in both. The type-1 record is
    // only counted, which makes 4.
    ASSERT_EQ(openRequestBase(agent), 1);
    EXPECT_EQ(agent.fetchRequests, "<both@x>\r\n<fetch@x>\r\n");
    EXPECT_EQ(agent.deleteRequests, "<both@x>\r\n<delete@x>\r\n");
    EXPECT_EQ(requestCount(agent), 4);
    closeRequestBase(agent);
}

// On Lanthorn the same type-100 record fills neither list.
TEST_F(LanthornRequestBaseTest, MailRequestsAreIgnoredOnOtherHosts) {
    host.writeFile("REQUEST.ID", records({{100, 0, "*", "<both@x>"}}));
    ASSERT_EQ(openRequestBase(agent), 1);
    EXPECT_EQ(agent.fetchRequests, "");
    EXPECT_EQ(agent.deleteRequests, "");
    closeRequestBase(agent);
}

// A missing base is created on open and is still there after close.
TEST_F(RequestBaseTest, MissingBaseIsCreatedEmpty) {
    ASSERT_EQ(openRequestBase(agent), 1);
    EXPECT_EQ(requestCount(agent), 0);
    closeRequestBase(agent);
    EXPECT_TRUE(host.exists("REQUEST.ID"));
}

// Before any open, each access returns 0. Once the base is open, record numbers start at 1, so
// with one record both 0 and 2 fail.
TEST_F(RequestBaseTest, RecordAccessFailsCleanlyWhenTheBaseIsNotOpen) {
    RequestRecord record;
    EXPECT_EQ(readRequest(agent, 1, record), 0);
    EXPECT_EQ(writeRequest(agent, 1, record), 0);
    EXPECT_EQ(markMailRequestDone(agent, "<x@y>"), 0);
    host.writeFile("REQUEST.ID", records({{1, 0, "A", "<x@y>"}}));
    ASSERT_EQ(openRequestBase(agent), 1);
    EXPECT_EQ(readRequest(agent, 2, record), 0);
    EXPECT_EQ(readRequest(agent, 0, record), 0);
    closeRequestBase(agent);
}

TEST_F(RequestBaseTest, ServedMailRequestsAreMarkedByType) {
    host.writeFile("REQUEST.ID", records({{100, 0, "*", "<m@x>"},
                                          {101, 3, "BOX", "<m@x>"},
                                          {102, 0, "*", "<m@x>"},
                                          {1, 0, "NEWS", "<m@x>"},
                                          {101, 0, "*", "<other@x>"},
                                          {101, 0, "*", "<m@x> "}}));
    ASSERT_EQ(openRequestBase(agent), 1);
    EXPECT_EQ(markMailRequestDone(agent, "<m@x>"), 1);
    closeRequestBase(agent);
    // Only mail records whose ID matches exactly change. Types 100 and 101 become type 1 with 255
    // in the second byte, and type 102 becomes 0 with 0. The news record, the other ID and the ID
    // with a trailing space keep their values.
    std::vector<RequestRecord> expected = {{1, 255, "*", "<m@x>"},  {1, 255, "BOX", "<m@x>"},
                                           {0, 0, "*", "<m@x>"},    {1, 0, "NEWS", "<m@x>"},
                                           {101, 0, "*", "<other@x>"}, {101, 0, "*", "<m@x> "}};
    EXPECT_EQ(stored(), expected);
}

// Closing writes nothing back to a Brightwell2 base, so even a record with 255 in its second byte
// stays byte for byte.
TEST_F(RequestBaseTest, Brightwell2BaseIsLeftAsItIsAtTheEnd) {
    std::string content = records({{1, 255, "A", "<done@x>"}, {2, 0, "A", "<new@x>"}});
    host.writeFile("REQUEST.ID", content);
    ASSERT_EQ(openRequestBase(agent), 1);
    closeRequestBase(agent);
    EXPECT_EQ(host.readFile("REQUEST.ID"), content);
}

TEST_F(LanthornRequestBaseTest, DoneRecordsAreDroppedAtTheEnd) {
    host.writeFile("REQUEST.ID", records({{1, 0, "A", "<type1@x>"},
                                          {2, 0, "A", "<new@x>"},
                                          {0, 255, "A", "<done@x>"},
                                          {3, 4, "B", "<tried@x>"}}));
    ASSERT_EQ(openRequestBase(agent), 1);
    closeRequestBase(agent);
    // On Lanthorn, records of type 1 and type 0 go whatever their second byte, while types 2 and 3
    // stay.
    std::vector<RequestRecord> expected = {{2, 0, "A", "<new@x>"}, {3, 4, "B", "<tried@x>"}};
    EXPECT_EQ(stored(), expected);
}

// A second name for the old file sees it as it was: the compacted base was written beside it and
// put in its place, so a crash in the middle leaves one of the two whole. A record that keeps its
// place keeps its bytes, and the cut record at the end goes, as before.
TEST_F(LanthornRequestBaseTest, CompactionReplacesTheBaseWholeAndNeverWritesIntoTheOldOne) {
    std::string first = records({{2, 0, "A", "<first@x>"}});
    first[100] = 'z';   // beyond the ID's text: the host's own padding
    std::string content = first + records({{0, 255, "A", "<done@x>"}, {3, 4, "B", "<tried@x>"}}) + "cut record";
    host.writeFile("REQUEST.ID", content);
    // OLD.ID is a hard link that shares the old file's data. It therefore shows whether compaction
    // wrote into that data or put a new file under the name.
    std::filesystem::create_hard_link(platform::nativePath(host.pathOf("REQUEST.ID")),
                                      platform::nativePath(host.pathOf("OLD.ID")));
    ASSERT_EQ(openRequestBase(agent), 1);
    closeRequestBase(agent);
    // The kept record keeps its "z" padding. The done record and the trailing "cut record" go, and
    // no other REQUEST.* file is left behind.
    EXPECT_EQ(host.readFile("REQUEST.ID"), first + records({{3, 4, "B", "<tried@x>"}}));
    EXPECT_EQ(host.readFile("OLD.ID"), content);
    EXPECT_EQ(platform::listDirectory(host.path(), "REQUEST.*"), std::vector<std::string>{"REQUEST.ID"});
}

// When compaction keeps no record, the file is deleted instead of being left empty.
TEST_F(LanthornRequestBaseTest, BaseWithOnlyDoneRecordsIsDeleted) {
    host.writeFile("REQUEST.ID", records({{0, 255, "A", "<done@x>"}, {1, 0, "A", "<x@y>"}}));
    ASSERT_EQ(openRequestBase(agent), 1);
    closeRequestBase(agent);
    EXPECT_FALSE(host.exists("REQUEST.ID"));
}

}  // namespace
