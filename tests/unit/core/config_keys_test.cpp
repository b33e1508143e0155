/*
 * Checks two key-reading helpers with tables of cases. lookUpKey takes a configuration text, a key
 * ending in '=' and a default, and returns a string. parseSwitch maps a setting word to 1 or 0.
 * Each KeyCase row runs as its own instance of a value-parameterised suite, and all switch words
 * run in one loop.
 */
#include <gtest/gtest.h>

#include "core/ConfigKeys.h"

namespace {

// One lookup row: name labels the generated test, and expected is what lookUpKey must return for
// text, key and defaultValue.
struct KeyCase {
    const char* name;
    const char* text;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

// The rows fix these rules. The key matches in any case at the start of a line, with at most one
// blank before '='. The value is trimmed. Empty, blank or incompatible values give the default.
// The first line wins, but an Ex-prefixed key wins in either order. CR bytes inside a line are
// dropped, so "99\r5" reads as 995.
const KeyCase keyCases[] = {
    {"plain", "Pop3Server=pop.example.org\r\n", "Pop3Server=", "", "pop.example.org"},
    {"key without regard to case", "POP3SERVER=pop.example.org\r\n", "Pop3Server=", "", "pop.example.org"},
    {"value trimmed", "Pop3Server=   pop.example.org   \r\n", "Pop3Server=", "", "pop.example.org"},
    {"one blank before equals", "Pop3Port =995\r\n", "Pop3Port=", "110", "995"},
    {"two blanks before equals", "Pop3Port  =995\r\n", "Pop3Port=", "110", "110"},
    {"leading blank on the line", " Pop3Port=995\r\n", "Pop3Port=", "110", "110"},
    {"missing", "SmtpPort=25\r\n", "Pop3Port=", "110", "110"},
    {"empty value", "Pop3Port=\r\n", "Pop3Port=", "110", "110"},
    {"blank value", "Pop3Port=    \r\n", "Pop3Port=", "110", "110"},
    {"incompatible", "Pop3Port=995 (InCompatible)\r\n", "Pop3Port=", "110", "110"},
    {"first line wins", "Pop3Port=995\r\nPop3Port=996\r\n", "Pop3Port=", "110", "995"},
    {"longer key is another key", "SmtpAuthType=LOGIN\r\n", "SmtpAuth=", "N", "N"},
    {"value keeps later equals", "Pop3Pass=a=b\r\n", "Pop3Pass=", "", "a=b"},
    {"lines ended by LF alone", "A=1\nPop3Port=995\nB=2", "Pop3Port=", "110", "995"},
    {"stray CR inside a line", "Pop3Port=99\r5\r\n", "Pop3Port=", "110", "995"},
    {"Ex key after the plain key wins", "SmtpServer=a\r\nExSmtpServer=b\r\n", "SmtpServer=", "", "b"},
    {"empty Ex key falls back", "ExSmtpServer=\r\nSmtpServer=a\r\n", "SmtpServer=", "", "a"},
    {"incompatible Ex key falls back", "ExSmtpServer=incompatible\r\nSmtpServer=a\r\n", "SmtpServer=", "", "a"},
    {"Ex key without regard to case", "exsmtpserver=b\r\nSmtpServer=a\r\n", "SmtpServer=", "", "b"},
    {"empty text", "", "SmtpServer=", "none", "none"},
};

class GetKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(GetKeyTest, FindsTheValueOrTheDefault) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(lookUpKey(c.text, c.key, c.defaultValue), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lookups, GetKeyTest, testing::ValuesIn(keyCases),
                         [](const testing::TestParamInfo<KeyCase>& param) {
                             // Test names may hold only letters, digits and underscores, so "first
                             // line wins" becomes first_line_wins.
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ParseSwitchTest, OnlyTheYesWordsInAnyCaseGiveOne) {
    struct SwitchCase {
        const char* value;
        int expected;
    };
    // Only enabled, j, y, on, ein, true and 1, in any case, count as yes. "JA", "yes", " y" and
    // "11" show that the whole word must match.
    const SwitchCase cases[] = {
        {"enabled", 1}, {"ENABLED", 1}, {"j", 1}, {"J", 1}, {"y", 1}, {"Y", 1}, {"on", 1},
        {"On", 1}, {"ein", 1}, {"Ein", 1}, {"true", 1}, {"TRUE", 1}, {"1", 1},
        {"JA", 0}, {"yes", 0}, {"n", 0}, {"N", 0}, {"0", 0}, {"off", 0}, {"", 0},
        {" y", 0}, {"disabled", 0}, {"11", 0},
    };
    for (const SwitchCase& c : cases) EXPECT_EQ(parseSwitch(c.value), c.expected) << "value '" << c.value << "'";
}

}  // namespace
