/*
 * Checks the key table behind getKey. Every row must have a name that ends in "=" and holds no
 * space, plus an example and a meaning. A lookup by keys::Id returns the value in the text, the
 * table's default, or a computed default from the caller when the key is absent.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/KeyTable.h"

namespace {

// The guide prints every row: each must say what its key is for and how a value looks.
TEST(KeyTableTest, EveryRowIsCompleteForTheGuide) {
    for (const ConfigKey& key : allConfigKeys()) {
        SCOPED_TRACE(std::string(key.name));
        ASSERT_FALSE(key.name.empty());
        EXPECT_EQ(key.name.back(), '=') << "a key is written with its \"=\"";
        EXPECT_EQ(key.name.find(' '), std::string_view::npos);
        EXPECT_FALSE(key.example.empty());
        EXPECT_FALSE(key.meaning.empty());
    }
}

struct EntryCase {
    const char* name;
    const char* text;
    keys::Id key;
    const char* expected;
};

// If ExSmtpPort is present it overrides SmtpPort for keys::SmtpPort, so 25 gives way to 587.
// keys::LogDir reads its value from the upper-case LOGDIR= entry.
const EntryCase entryCases[] = {
    {"missing key gives the table's default", "Pop3Server=x\r\n", keys::Pop3Port, "110"},
    {"present key gives its value", "Pop3Port=995\r\n", keys::Pop3Port, "995"},
    {"Ex key wins", "SmtpPort=25\r\nExSmtpPort=587\r\n", keys::SmtpPort, "587"},
    {"default in the host's code page", "", keys::NntpReportInfo, "/\xAFTAVO"},
    {"the placeholder envelope", "", keys::ClientMailInEnvelope, "postmaster@localhost"},
    {"host main configuration key", "LOGDIR=D:\\LOGS\\\r\n", keys::LogDir, "D:\\LOGS\\"},
};

class KeyEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(KeyEntryTest, ReadsByTheTableEntry) {
    const EntryCase& c = GetParam();
    EXPECT_EQ(getKey(c.text, c.key), c.expected);
}

// Every byte that is not a letter or digit becomes "_", so "Ex key wins" runs as Ex_key_wins. The
// unsigned cast keeps high bytes valid for isalnum.
INSTANTIATE_TEST_SUITE_P(Entries, KeyEntryTest, testing::ValuesIn(entryCases),
                         [](const testing::TestParamInfo<EntryCase>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The third argument stands in only for a missing key: a Client-Spool value in the text still
// wins.
TEST(KeyTableTest, ComputedDefaultReplacesTheTablesOnlyWhenTheKeyIsMissing) {
    EXPECT_EQ(getKey("", keys::ClientSpool, "C:\\HOST\\"), "C:\\HOST\\");
    EXPECT_EQ(getKey("Client-Spool=D:\\SPOOL\\\r\n", keys::ClientSpool, "C:\\HOST\\"), "D:\\SPOOL\\");
}

}  // namespace
