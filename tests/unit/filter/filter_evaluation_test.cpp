/*
 * Runs the filter evaluation through a table of decisions: each row's filter text gets CR LF line
 * ends, FilterHost writes it as code page 437 and loads it, and one MailFilterInput built from the
 * row goes through mailFilterAction, whose return and FilterVerdict are compared with the row.
 * Separate tests call wildcardMatch and optionFlags directly and run newsFilterAction on one
 * article, for what the mail table cannot express. The rows set only the fields that differ from
 * the DecisionCase defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "filter/Filter.h"
#include "filter/FilterEvaluation.h"
#include "tests/unit/filter/FilterTestSupport.h"

namespace {

// One decision: a filter file, one message, the expected verdict.
struct DecisionCase {
    // Becomes the suffix of the generated test name, so each must be unique and made of letters,
    // digits and underscores.
    const char* name;
    // A rule opens with a "---" line naming the recipients it covers (ALLE for all, and after ALLE
    // a pattern of recipients it leaves out), followed by condition lines of quoted patterns or
    // keywords, Ω with option letters, then » and a result such as SKIP, RETR, HEAD or DELE.
    const char* filter;                 // lines separated by "\n"; written with CR LF
    const char* subject = "Hello";
    const char* from = "Ann Example <ann@example.org>";
    std::vector<std::string> entries = {};
    std::uint32_t size = 1000;
    // HEAD gives HeaderOnly on Brightwell2 and leaves the verdict at None on Lanthorn.
    HostKind host = HostKind::Brightwell2;
    // The recipient matched by the "---" scope line and by the B option.
    const char* envelope = "user@example.net";
    // 1 when the evaluation ran to its end, even if no rule applied; 0 when a reached line could
    // not be evaluated, which must also be logged.
    int result = 1;
    // None is expected when no line matches and when the evaluation fails.
    FilterAction action = FilterAction::None;
    // Set only by results that name a new recipient, such as Envelope-To:.
    const char* recipient = "";
    const char* reason = nullptr;       // checked when given (in the file's notation)
};

// Each "\n" becomes CR LF and one more CR LF ends the text, so "a\nb" gives "a\r\nb\r\n" and the
// last line is terminated like the others.
std::string crlf(std::string_view lines) {
    std::string text;
    for (char c : lines) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text + "\r\n";
}

class FilterDecision : public testing::TestWithParam<DecisionCase> {};

// The rows show the rules of evaluation: among matching lines the last one decides unless a line
// with Q decides at once, an unknown result keeps the earlier decision, a bare "---" ends the
// walk, and a malformed line fails only when it is reached.
TEST_P(FilterDecision, Verdict) {
    const DecisionCase& row = GetParam();
    FilterHost fixture(row.host);
    // The file must load even in rows whose evaluation then fails, such as a malformed regex.
    ASSERT_EQ(fixture.load(crlf(row.filter)), 1);
    MailFilterInput message;
    message.envelope = row.envelope;
    message.from = row.from;
    message.subject = row.subject;
    // The fixed id that the MessageIdField row matches with "MID:".
    message.messageId = "<1@example.org>";
    // message.entries holds a pointer, so the row's entries are copied into a local that outlives
    // the call.
    std::vector<std::string> entries = row.entries;
    message.entries = &entries;
    message.size = row.size;
    FilterVerdict verdict;
    EXPECT_EQ(mailFilterAction(fixture.agent, message, verdict), row.result);
    EXPECT_EQ(static_cast<int>(verdict.action), static_cast<int>(row.action));
    EXPECT_EQ(verdict.recipient, row.recipient);
    if (row.reason) {
        EXPECT_EQ(verdict.reason, cp437(row.reason));
    }
    if (row.result == 0) {
        // log() closes the log before reading it, so the line written during evaluation is in the
        // text.
        EXPECT_NE(fixture.log().find("Sievewright: "), std::string::npos) << "a failed evaluation is logged";
    }
}

// The rules' own quirks are kept where a stored filter file may rely on them; where the evaluation
// would be plainly wrong (sizes, malformed patterns) the rows show the sound behaviour.
const DecisionCase decisionCases[] = {
    {.name = "NoRuleApplies",
     .filter = "--- *@elsewhere.example\n\"*\" \u03A9S \u00BBSKIP"},
    {.name = "LastMatchDecides",
     .filter = "--- ALLE\n\"*HELLO*\" \u03A9S \u00BBSKIP\n\"*\" \u03A9S \u00BBRETR",
     .action = FilterAction::Fetch, .reason = "\"*\" \u03A9S \u00BBRETR "},
    {.name = "QDecidesAtOnce",
     .filter = "--- ALLE\n\"*HELLO*\" \u03A9SQ \u00BBSKIP\n\"*\" \u03A9S \u00BBRETR",
     .action = FilterAction::Skip, .reason = "\"*HELLO*\" \u03A9SQ \u00BBSKIP "},
    {.name = "HeadOnBrightwell",
     .filter = "--- ALLE\n\"*\" \u03A9S \u00BBHEAD", .action = FilterAction::HeaderOnly},
    {.name = "HeadOnLanthornChangesNothing",
     .filter = "--- ALLE\n\"*\" \u03A9S \u00BBHEAD", .host = HostKind::Lanthorn},
    {.name = "EnvelopeToAnyCase",
     .filter = "--- ALLE\n\"*\" \u03A9S \u00BBEnvelope-To: boss@example.org",
     .action = FilterAction::NewRecipient, .recipient = "boss@example.org"},
    {.name = "AlleSkipsTheNamedRecipient",
     .filter = "--- ALLE *USER@EXAMPLE.NET*\n\"*\" \u03A9S \u00BBSKIP"},
    {.name = "AlleTakesEveryOtherRecipient",
     .filter = "--- ALLE *USER@EXAMPLE.NET*\n\"*\" \u03A9S \u00BBSKIP",
     .envelope = "other@example.net", .action = FilterAction::Skip},
    {.name = "ScopeIsCaseInsensitive",
     .filter = "--- *user@Example.NET*\n\"*\" \u03A9S \u00BBSKIP", .envelope = "User@example.net",
     .action = FilterAction::Skip},
    {.name = "EmptyScopeEndsTheWalk",
     .filter = "--- ALLE\n\"*NOTHING*\" \u03A9S \u00BBRETR\n---\n--- ALLE\n\"*\" \u03A9S \u00BBSKIP"},
    {.name = "WildcardTakesTheFirstOccurrence",
     .filter = "--- ALLE\n\"A*B\" \u03A9S \u00BBSKIP", .subject = "aXbYb"},
    {.name = "WildcardConsumingTheText",
     .filter = "--- ALLE\n\"A*B\" \u03A9S \u00BBSKIP", .subject = "aXb", .action = FilterAction::Skip},
    {.name = "FreeInAnyCase",
     .filter = "--- ALLE\n\"*FREE*\" \u03A9S \u00BBSKIP", .subject = "Get free stuff",
     .action = FilterAction::Skip},
    {.name = "FreeWithCOnlyInCapitals",
     .filter = "--- ALLE\n\"*FREE*\" \u03A9SC \u00BBSKIP", .subject = "Get free stuff"},
    {.name = "FreeWithCInCapitals",
     .filter = "--- ALLE\n\"*FREE*\" \u03A9SC \u00BBSKIP", .subject = "Get FREE stuff",
     .action = FilterAction::Skip},
    {.name = "TimesTwiceMatches",
     .filter = "--- ALLE\nTIMES@2,free \u03A9S \u00BBSKIP", .subject = "free offer, free stuff",
     .action = FilterAction::Skip},
    {.name = "TimesOnceDoesNot",
     .filter = "--- ALLE\nTIMES@2,free \u03A9S \u00BBSKIP", .subject = "free offer"},
    {.name = "TimesWithoutCommaNever",
     .filter = "--- ALLE\nTIMES@0 \u03A9S \u00BBSKIP"},
    {.name = "XMailerFieldWhole",
     .filter = "--- ALLE\n\"SPAMMER 1.0\" \u03A9H\"X-MAILER:\" \u00BBSKIP",
     .entries = {"Subject: Hello", "X-Mailer:  Spammer 1.0"}, .action = FilterAction::Skip},
    {.name = "XMailerFieldMustBeUsedUp",
     .filter = "--- ALLE\n\"SPAMMER 1.0\" \u03A9H\"X-MAILER:\" \u00BBSKIP",
     .entries = {"X-Mailer: Spammer 1.0 Pro"}},
    {.name = "XMailerSecondValueBySearch",
     .filter = "--- ALLE\n\"*SPAMMER\" \u03A9H\"X-MAILER:\" \u00BBSKIP",
     .entries = {"X-Mailer: Good 2", "X-Mailer: Spammer"}, .action = FilterAction::Skip},
    {.name = "XInvertsNoMatch",
     .filter = "--- ALLE\n\"*FRIEND*\" \u03A9SX \u00BBSKIP", .subject = "Buy now",
     .action = FilterAction::Skip},
    {.name = "XInvertsMatch",
     .filter = "--- ALLE\n\"*FRIEND*\" \u03A9SX \u00BBSKIP", .subject = "Hello friend"},
    {.name = "DeleKills",
     .filter = "--- ALLE\n\"*\" \u03A9S \u00BBDELE", .action = FilterAction::Kill},
    {.name = "SemicolonIsAnd",
     .filter = "--- ALLE\n\"*CHEAP*\";\"*PILLS*\" \u03A9S \u00BBSKIP", .subject = "cheap pills",
     .action = FilterAction::Skip},
    {.name = "SemicolonAndOneFails",
     .filter = "--- ALLE\n\"*CHEAP*\";\"*PILLS*\" \u03A9S \u00BBSKIP", .subject = "cheap flights"},
    {.name = "SemicolonInsideQuotes",
     .filter = "--- ALLE\n\"*A;B*\" \u03A9S \u00BBSKIP", .subject = "x a;b y", .action = FilterAction::Skip},
    {.name = "PiecesKeepTheirOwnOption",
     .filter = "--- ALLE\n\"*ANN*\" \u03A9N;\"*HELLO*\" \u03A9S \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "FromInCommentForm",
     .filter = "--- ALLE\n\"ANN@EXAMPLE.ORG (ANN EXAMPLE)\" \u03A9N \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "RecipientWithB",
     .filter = "--- ALLE\n\"USER@*\" \u03A9B \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "MessageIdField",
     .filter = "--- ALLE\n\"<1@EXAMPLE.ORG>\" \u03A9\"MID:\" \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "WholeWordWithG",
     .filter = "--- ALLE\n\"*SEX*\" \u03A9SG \u00BBSKIP", .subject = "Middlesex news"},
    {.name = "WholeWordWithGFound",
     .filter = "--- ALLE\n\"*SEX*\" \u03A9SG \u00BBSKIP", .subject = "Middlesex, sex, news",
     .action = FilterAction::Skip},
    {.name = "BytesComparesTheMessageSize",
     .filter = "--- ALLE\nBYTES@5000 \u03A9S \u00BBHEAD", .size = 6000, .action = FilterAction::HeaderOnly},
    {.name = "BytesBelowTheLimit",
     .filter = "--- ALLE\nBYTES@5000 \u03A9S \u00BBHEAD", .size = 4999},
    {.name = "LengthFieldIsTheSize",
     .filter = "--- ALLE\n\"12??\" \u03A9\"LEN:\" \u00BBSKIP", .size = 1234, .action = FilterAction::Skip},
    {.name = "AddressPatternIsNoKeyword",
     .filter = "--- ALLE\n\"*@EXAMPLE.ORG*\" \u03A9N \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "KillAllMatchesTheLine",
     .filter = "--- ALLE\n\"*NOPE*\" \u03A9SX;KILLALL;\"*NOPE*\" \u03A9S \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "IsReplyNeverForMail",
     .filter = "--- ALLE\nISREPLY \u03A9S \u00BBSKIP"},
    {.name = "ThreadNeverMatches",
     .filter = "--- ALLE\nTHREAD@0 \u03A9S \u00BBSKIP"},
    {.name = "DaysFromTheEdaEntry",
     .filter = "--- ALLE\nDAYS@30 \u03A9S \u00BBSKIP", .entries = {"EDA:19990101"}, .action = FilterAction::Skip},
    {.name = "DaysWithoutEdaEntry",
     .filter = "--- ALLE\nDAYS@1 \u03A9S \u00BBSKIP"},
    {.name = "RegexWithEscapes",
     .filter = "--- ALLE\nREGEXPR\"^order \\d+ shipped$\" \u03A9S \u00BBSKIP", .subject = "ORDER 42 shipped",
     .action = FilterAction::Skip},
    {.name = "RegexWithCIsCaseSensitive",
     .filter = "--- ALLE\nREGEXPR\"^order \\d+\" \u03A9SC \u00BBSKIP", .subject = "ORDER 42 shipped"},
    {.name = "HostileRegexIsHarmless",
     .filter = "--- ALLE\nREGEXPR\"^(a+)+$\" \u03A9S \u00BBSKIP",
     .subject = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
    {.name = "MalformedRegexFails",
     .filter = "--- ALLE\nREGEXPR\"(unclosed\" \u03A9S \u00BBSKIP", .result = 0},
    {.name = "MissingPatternFails",
     .filter = "--- ALLE\n\"*HELLO*\" \u03A9S \u00BBRETR\nno quotes \u03A9S \u00BBSKIP", .result = 0},
    {.name = "UnreachedMalformedLineIsHarmless",
     .filter = "--- ALLE\n\"*NOPE*\";no quotes \u03A9S \u00BBSKIP"},
    {.name = "UnknownResultKeepsTheDecision",
     .filter = "--- ALLE\n\"*\" \u03A9S \u00BBSKIP\n\"*\" \u03A9S \u00BBFOLDER spam",
     .action = FilterAction::Skip, .reason = "\"*\" \u03A9S \u00BBSKIP "},
    {.name = "PieceWithoutOptionTakesTheLines",
     .filter = "--- ALLE\n\"*ANN*\";\"*\" \u03A9N \u00BBSKIP", .action = FilterAction::Skip},
    {.name = "PieceWithoutOptionNotTheSubject",
     .filter = "--- ALLE\n\"*HELLO*\";\"*\" \u03A9N \u00BBSKIP"},
};

// Each row becomes its own test, named like Rows/FilterDecision.Verdict/LastMatchDecides.
INSTANTIATE_TEST_SUITE_P(Rows, FilterDecision, testing::ValuesIn(decisionCases),
                         [](const testing::TestParamInfo<DecisionCase>& row) { return std::string(row.param.name); });

// The matcher on its own, for the cases the table above cannot reach.
struct MatchCase {
    // Written in capitals because matching ignores case unless the C flag is set.
    const char* pattern;
    const char* text;
    // filterflag bits: C compares case-sensitively, G accepts a match only as a whole word.
    int flags;
    // When true the pattern is a regular expression instead of a wildcard pattern.
    bool regex;
    // 1 for a match, 0 otherwise; a pattern that does not compile, such as "(", gives 0.
    int expected;
};

// ? takes exactly one character, so "ac" fails; ** acts as *; an empty pattern matches only empty
// text; G needs a delimiter on both sides and digits are none, so "word2" fails; "^B" fails
// because the regex is anchored at the text's start.
TEST(WildcardMatch, Cases) {
    const MatchCase cases[] = {
        {"A?C", "abc", 0, false, 1},
        {"A?C", "ac", 0, false, 0},
        {"A**C", "aXYc", 0, false, 1},
        {"*", "", 0, false, 1},
        {"", "", 0, false, 1},
        {"", "x", 0, false, 0},
        {"ABC", "abc\xFFrest", 0, false, 1},       // a field value ends at byte 255
        {"*B", "ab\xFF" "cb\xFF", 0, false, 1},
        {"abc", "abc", filterflag::C, false, 1},
        {"ABC", "abc", filterflag::C, false, 0},
        {"*WORD*", "a word.", filterflag::G, false, 1},
        {"*WORD*", "swordfish word2", filterflag::G, false, 0},   // digits are no delimiters
        {"b+", "abbbc", 0, true, 1},
        {"^B", "abc", 0, true, 0},
        {"c$", "abc", 0, true, 1},
        {"\\r\\n$", "abc", 0, true, 1},                           // the text is followed by CR LF
        {"(", "abc", 0, true, 0},
    };
    for (const MatchCase& row : cases) {
        // Each failure in the loop is printed with its pattern and text.
        SCOPED_TRACE(std::string(row.pattern) + " / " + row.text);
        EXPECT_EQ(wildcardMatch(row.pattern, row.text, row.flags, row.regex), row.expected);
    }
}

// Letters add their values, so a repeated letter counts twice; an empty string gives S + M, N or V
// keep the default S away, and a quoted field list after H or K keeps both S and M away.
TEST(OptionFlags, DefaultsAndSums) {
    using namespace filterflag;
    EXPECT_EQ(optionFlags(""), S + M);
    EXPECT_EQ(optionFlags("S"), S + M);
    EXPECT_EQ(optionFlags("N"), N + M);
    EXPECT_EQ(optionFlags("V"), V + M);                          // V keeps S away
    EXPECT_EQ(optionFlags("H\"X-MAILER:\""), H);                 // a field list keeps S away
    EXPECT_EQ(optionFlags("SCGQX"), S + C + G + Q + X + M);
    EXPECT_EQ(optionFlags("SS"), 2 * S + M);                     // given twice adds twice
    // When given, the quoted field list is passed back here without its quotes.
    std::string fields;
    EXPECT_EQ(optionFlags("K\"TO:FROM:\"", &fields), K);
    EXPECT_EQ(fields, "TO:FROM:");
}

TEST(NewsFilter, BoardNameAndResults) {
    struct NewsCase {
        const char* filter;
        FilterAction action;
        const char* result;
    };
    const NewsCase cases[] = {
        {"--- /COMP/LANG/*\n\"*\" \u03A9S \u00BBSKIP", FilterAction::Skip, ""},
        {"--- /COMP/OS/*\n\"*\" \u03A9S \u00BBSKIP", FilterAction::None, ""},
        {"--- ALLE\n\"*\" \u03A9S \u00BBDELE", FilterAction::None, ""},
        {"--- ALLE\n\"*\" \u03A9S \u00BB  /ARCHIVE/SPAM ", FilterAction::NewRecipient, "/ARCHIVE/SPAM"},
        {"--- ALLE\nISREPLY \u03A9S \u00BBSKIP", FilterAction::Skip, ""},
        {"--- ALLE\nBYTES@100 \u03A9S \u00BBHEAD", FilterAction::HeaderOnly, ""},
    };
    for (const NewsCase& row : cases) {
        SCOPED_TRACE(row.filter);
        // A fresh host per row, so each filter file is loaded on its own.
        FilterHost fixture;
        ASSERT_EQ(fixture.load(crlf(row.filter)), 1);
        NewsFilterInput article;
        article.newsgroup = "comp.lang.c";
        article.from = "ann@example.org (Ann)";
        article.subject = "Re: pointers";
        // The ISREPLY row expects a match for this article, which carries references and a "Re:"
        // subject.
        article.references = "<0@example.org>";
        article.messageId = "<1@example.org>";
        article.size = 2000;
        FilterVerdict verdict;
        ASSERT_EQ(newsFilterAction(fixture.agent, article, verdict, FirstNewsSlot), 1);
        EXPECT_EQ(static_cast<int>(verdict.action), static_cast<int>(row.action));
        EXPECT_EQ(verdict.recipient, row.result);
    }
}

}  // namespace
