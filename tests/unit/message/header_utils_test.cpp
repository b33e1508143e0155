#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/AgentState.h"
#include "message/HeaderUtils.h"
#include "tests/support/TestHost.h"

namespace {

platform::LocalTime localTime(int year, int month, int day, int weekday, int hour, int minute, int second) {
    platform::LocalTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.weekday = weekday;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    return time;
}

TEST(DateHeaderLine, TwoDigitDayMonthNameAndClockWithoutZone) {
    EXPECT_EQ(dateHeaderLine(localTime(2003, 1, 5, 0, 4, 5, 9)), "Date: 05 Jan 2003 04:05:09");
    EXPECT_EQ(dateHeaderLine(localTime(2026, 12, 31, 4, 23, 59, 58)), "Date: 31 Dec 2026 23:59:58");
}

// A day of every month of 2026, with its weekday as the calendar has it, in both date forms.
TEST(DateHeaderLine, KnownDaysOfEveryMonthInBothForms) {
    const struct {
        platform::LocalTime time;
        const char* dateLine;
        const char* rfcDate;
    } cases[] = {
        {localTime(2026, 1, 3, 6, 9, 30, 0), "Date: 03 Jan 2026 09:30:00", "Sat, 03 Jan 2026 09:30:00 -0000"},
        {localTime(2026, 2, 5, 4, 9, 30, 0), "Date: 05 Feb 2026 09:30:00", "Thu, 05 Feb 2026 09:30:00 -0000"},
        {localTime(2026, 3, 7, 6, 9, 30, 0), "Date: 07 Mar 2026 09:30:00", "Sat, 07 Mar 2026 09:30:00 -0000"},
        {localTime(2026, 4, 9, 4, 9, 30, 0), "Date: 09 Apr 2026 09:30:00", "Thu, 09 Apr 2026 09:30:00 -0000"},
        {localTime(2026, 5, 11, 1, 9, 30, 0), "Date: 11 May 2026 09:30:00", "Mon, 11 May 2026 09:30:00 -0000"},
        {localTime(2026, 6, 13, 6, 9, 30, 0), "Date: 13 Jun 2026 09:30:00", "Sat, 13 Jun 2026 09:30:00 -0000"},
        {localTime(2026, 7, 15, 3, 9, 30, 0), "Date: 15 Jul 2026 09:30:00", "Wed, 15 Jul 2026 09:30:00 -0000"},
        {localTime(2026, 8, 17, 1, 9, 30, 0), "Date: 17 Aug 2026 09:30:00", "Mon, 17 Aug 2026 09:30:00 -0000"},
        {localTime(2026, 9, 19, 6, 9, 30, 0), "Date: 19 Sep 2026 09:30:00", "Sat, 19 Sep 2026 09:30:00 -0000"},
        {localTime(2026, 10, 21, 3, 9, 30, 0), "Date: 21 Oct 2026 09:30:00", "Wed, 21 Oct 2026 09:30:00 -0000"},
        {localTime(2026, 11, 23, 1, 9, 30, 0), "Date: 23 Nov 2026 09:30:00", "Mon, 23 Nov 2026 09:30:00 -0000"},
        {localTime(2026, 12, 25, 5, 9, 30, 0), "Date: 25 Dec 2026 09:30:00", "Fri, 25 Dec 2026 09:30:00 -0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateHeaderLine(c.time), c.dateLine);
        EXPECT_EQ(rfcDateTime(c.time, 0), c.rfcDate);
    }
}

// No clock gives such a month; the line then goes without a month name rather than with a wrong one.
TEST(DateHeaderLine, AMonthOutsideOneToTwelveHasNoName) {
    for (int month : {-1, 0, 13})
        EXPECT_EQ(dateHeaderLine(localTime(2026, month, 3, 6, 9, 30, 0)), "Date: 03  2026 09:30:00") << month;
}

TEST(RfcDateTime, WritesTheZoneFromTheBias) {
    const struct {
        platform::LocalTime time;
        int zoneBiasMinutes;
        const char* expected;
    } cases[] = {
        {localTime(2003, 1, 7, 2, 14, 5, 9), -60, "Tue, 07 Jan 2003 14:05:09 +0100"},    // central Europe, winter
        {localTime(2003, 7, 15, 2, 8, 0, 0), -120, "Tue, 15 Jul 2003 08:00:00 +0200"},   // central Europe, summer
        {localTime(2026, 12, 12, 6, 0, 0, 1), 0, "Sat, 12 Dec 2026 00:00:01 -0000"},     // UTC
        {localTime(2004, 2, 29, 0, 23, 59, 59), -330, "Sun, 29 Feb 2004 23:59:59 +0530"},  // India
        {localTime(2003, 3, 1, 6, 12, 30, 0), 300, "Sat, 01 Mar 2003 12:30:00 -0500"},   // US east coast
        {localTime(2003, 3, 1, 6, 12, 30, 0), 210, "Sat, 01 Mar 2003 12:30:00 -0330"},   // Newfoundland
        {localTime(2003, 3, 1, 6, 12, 30, 0), -765, "Sat, 01 Mar 2003 12:30:00 +1245"},  // Chatham, summer
    };
    for (const auto& c : cases) EXPECT_EQ(rfcDateTime(c.time, c.zoneBiasMinutes), c.expected);
}

TEST(RfcDateTime, LiveClockHasTheFullForm) {
    std::regex form("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] [A-Z][a-z][a-z] [0-9]{4} "
                    "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] [-+][0-9]{4}");
    EXPECT_TRUE(std::regex_match(rfcDateTime(), form)) << rfcDateTime();
    EXPECT_TRUE(std::regex_match(dateHeaderLine(), std::regex("Date: [0-3][0-9] [A-Z][a-z][a-z] [0-9]{4} "
                                                              "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
}

TEST(ElapsedText, RoundsUpAndWrapsAtMidnight) {
    const struct {
        double start, now;
        const char* expected;
    } cases[] = {
        {86390.0, 10.0, "00:00:20"},     // ten seconds either side of midnight
        {100.0, 100.0, "00:00:00"},
        {10.0, 10.2, "00:00:01"},        // part of a second counts as a whole one
        {1000.1, 1020.1, "00:00:20"},    // no extra second from the fraction's rounding
        {0.0, 3661.0, "01:01:01"},
        {3600.0, 86399.0, "22:59:59"},
        {43200.5, 43200.0, "24:00:00"},  // now just before start: almost a whole day
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedText(c.start, c.now), c.expected) << c.start << " " << c.now;
}

TEST(ExtractAddress, FindsTheAddressOfAHeaderLine) {
    AgentState agent;
    const std::string longAddress = std::string(300, 'a') + "@example.com";
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {"From: John Doe <john@example.com>", "john@example.com"},
        {"From: john@example.com", "john@example.com"},
        {"From: john@example.com (John Doe)", "john@example.com"},
        {"From: \"Doe, John\" < john@example.com >", "john@example.com"},
        {"FROM:<john@example.com>", "john@example.com"},
        {"From: <john@example.com> (the comment is not part of it)", "john@example.com"},
        {"From: Someone <" + longAddress + ">", longAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(extractAddress(agent, c.line), c.expected) << c.line;
}

TEST(ExtractAddress, LineWithoutAddressComesBackAndIsLogged) {
    TestHost host;
    AgentState agent;
    agent.log.agentLog = platform::File::open(host.pathOf("TAVO.LOG"), platform::File::Mode::Append);
    ASSERT_TRUE(agent.log.agentLog.isOpen());

    EXPECT_EQ(extractAddress(agent, "From:"), "From:");
    agent.log.agentLog.close();

    std::string log = host.readFile("TAVO.LOG");
    EXPECT_NE(log.find("#2: Error: GetEmailAdress\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("! ", 0), 0u) << log;
}

TEST(ToCommentForm, AddressFollowedByNameInParentheses) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"John Doe <john@example.com>", "john@example.com (John Doe)"},
        {"\"John Doe\" <john@example.com>", "john@example.com (John Doe)"},
        {"  John Doe   < john@example.com >  ", "john@example.com (John Doe)"},
        {"<john@example.com>", "john@example.com"},
        {"john@example.com (John Doe)", "john@example.com (John Doe)"},
        {"john@example.com", "john@example.com"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(toCommentForm(c.text), c.expected) << c.text;
}

TEST(ToBracketForm, NameFollowedByAddressInAngleBrackets) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"john@example.com (John Doe)", "John Doe <john@example.com>"},
        {"john@example.com", "<john@example.com>"},
        {" john@example.com ", "<john@example.com>"},
        {"\"John Doe\" <john@example.com>", "John Doe <john@example.com>"},
        {"John Doe <john@example.com>", "John Doe <john@example.com>"},
        {"<john@example.com>", "<john@example.com>"},
    };
    for (const auto& c : cases) EXPECT_EQ(toBracketForm(c.text), c.expected) << c.text;
}

TEST(AddressForms, LongTextsAreTakenWhole) {
    const std::string name(300, 'N'), address = std::string(300, 'a') + "@example.com";
    EXPECT_EQ(toCommentForm(name + " <" + address + ">"), address + " (" + name + ")");
    EXPECT_EQ(toBracketForm(address + " (" + name + ")"), name + " <" + address + ">");
}

TEST(DecodeEncodedWord, DecodesTheFirstIsoWordAndConvertsToTheConsoleCodePage) {
    // Expected texts are in code page 437: u-umlaut 0x81, sharp s 0xE1, o-umlaut 0x94.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"=?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=", "Gr\x81\xE1" "e aus K\x94ln"},
        {"Re: =?iso-8859-1?Q?M=fcller?= wrote", "Re: M\x81ller wrote"},
        {"=?iso-8859-1?B?R3L832UgYXVzIEv2bG4=?=", "Gr\x81\xE1" "e aus K\x94ln"},
        {"Re: =?iso-8859-1?B?SGVsbG8=?= world", "Re: Hello world"},
        // Only the first word is decoded; the second stays as it came.
        {"=?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?=", "a =?iso-8859-1?Q?b?="},
        // "=" that does not start a byte value stands for itself.
        {"=?iso-8859-1?Q?50=_off=4?=", "50= off=4"},
        // No end marker: the word runs to the end of the text.
        {"=?iso-8859-1?Q?open_end", "open end"},
        // Other character sets are left alone.
        {"=?utf-8?Q?abc?=", "=?utf-8?Q?abc?="},
        // A lower-case encoding letter is not recognised: the word and what follows are lost.
        {"Subject: =?iso-8859-1?q?Gr=FC=DFe?= and more", "Subject: "},
        // No encoded word: the whole text is still converted (ANSI umlauts to console bytes).
        {"Gr\xFC\xDF" "e, \xC4rger", "Gr\x81\xE1" "e, \x8Erger"},
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeEncodedWord(c.text), c.expected) << c.text;
}

TEST(DecodeEncodedWord, LongTextsAreTakenWhole) {
    const std::string prefix(400, 'p'), tail(400, 't');
    EXPECT_EQ(decodeEncodedWord(prefix + "=?iso-8859-1?Q?x=FCy?=" + tail), prefix + "x\x81y" + tail);
}

}  // namespace

// The address the agent sent from, as the client line names it: IPv4 exactly as it always was,
// IPv6 tagged as in a mail address literal, an address configured in literal form untouched.
TEST(ClientHeaderLine, NamesTheLocalAddressOfEitherFamily) {
    AgentState agent;
    agent.clientTag.set("TAVO+");
    const struct {
        const char* address;
        const char* written;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"0.0.0.1", "0.0.0.1"},
        {"::1", "IPv6:::1"},
        {"fd00::2", "IPv6:fd00::2"},
        {"IPv6:fd00::2", "IPv6:fd00::2"},
        {"ipv6:fd00::2", "ipv6:fd00::2"},
        {"[IPv6:fd00::2]", "[IPv6:fd00::2]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clientHeaderLine(agent, "X-Smtp-Client:", c.address),
                  std::string("X-Smtp-Client: BWAgent/TAVO+ v2.90g (") + c.written + "); Q-RELAY developers")
            << c.address;
    }
}
