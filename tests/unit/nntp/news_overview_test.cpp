/*
 * Tests the parsing of tab-separated overview lines into OverviewEntry, the check of Message-IDs,
 * and the header-only article built from an entry. It also tests ArticleCollector, which gathers
 * an article's lines in memory or in a swap file and writes them to a RecordSink as one "#! rnews"
 * record. The collector tests all call it in one order: begin, then addPiece for each line or
 * piece, optionally prepend, then writeRecord.
 */
#include <gtest/gtest.h>

#include <string>

#include "nntp/Overview.h"
#include "nntp/RnewsRecord.h"
#include "tests/support/TestHost.h"

namespace {

// The fields come in the order number, subject, from, date, Message-ID, references, size, line
// count and Xref. Number and size become integers, while the line count stays text, and the double
// space inside References is kept as received.
TEST(OverviewLineTest, NineFields) {
    OverviewEntry entry = parseOverviewLine(
        "17\tHello\tAnn <ann@x>\tSat, 12 Dec 2026\t<m1@x>\t<r1@x>  <r2@x>\t2345\t41\tXref: h g:17");
    EXPECT_EQ(entry.number, 17);
    EXPECT_EQ(entry.subject, "Hello");
    EXPECT_EQ(entry.from, "Ann <ann@x>");
    EXPECT_EQ(entry.date, "Sat, 12 Dec 2026");
    EXPECT_EQ(entry.messageId, "<m1@x>");
    EXPECT_EQ(entry.references, "<r1@x>  <r2@x>");
    EXPECT_EQ(entry.size, 2345);
    EXPECT_EQ(entry.lineCount, "41");
    EXPECT_EQ(entry.xref, "Xref: h g:17");
}

// One malformed overview line, with the number, Message-ID and size it must still yield.
struct BadLineCase {
    const char* name;
    std::string line;
    std::int64_t number;
    const char* messageId;
    std::int64_t size;
};

// Missing fields read as empty or zero, a non-numeric number or size reads as 0, and a negative
// number keeps its sign. The NUL row is built with an explicit length because the literal would
// otherwise end at the embedded NUL byte.
const BadLineCase badLines[] = {
    {"empty", "", 0, "", 0},
    {"number only", "42", 42, "", 0},
    {"five fields", "42\ts\tf\td\t<id@x>", 42, "<id@x>", 0},
    {"non-numeric number", "abc\ts\tf\td\t<id@x>\t\t100\t1", 0, "<id@x>", 100},
    {"non-numeric size", "5\ts\tf\td\t<id@x>\t\tlots\t1", 5, "<id@x>", 0},
    {"negative number", "-5\ts\tf\td\t<id@x>\t\t10\t1", -5, "<id@x>", 10},
    {"extra fields stay in the last one", "5\ts\tf\td\t<id@x>\t\t10\t1\tXref: a\tmore", 5, "<id@x>", 10},
    {"a NUL byte", std::string("5\ts\0t\tf\td\t<id@x>\t\t10\t1", 23), 5, "<id@x>", 10},
};

TEST(OverviewLineTest, BadLinesGiveEmptyFieldsAndZeroNumbers) {
    for (const BadLineCase& row : badLines) {
        // Names the row in any failure message, since all rows share one test body; only number,
        // Message-ID and size are checked.
        SCOPED_TRACE(row.name);
        OverviewEntry entry = parseOverviewLine(row.line);
        EXPECT_EQ(entry.number, row.number);
        EXPECT_EQ(entry.messageId, row.messageId);
        EXPECT_EQ(entry.size, row.size);
    }
}

TEST(OverviewLineTest, UsableMessageIds) {
    // One "<", MaxMessageIdBytes - 4 letters and "@b>" make exactly MaxMessageIdBytes bytes, the
    // longest accepted; the last rejected case below is this one with one letter more.
    const std::string longest = "<" + std::string(MaxMessageIdBytes - 4, 'a') + "@b>";
    for (const std::string& id : {std::string("<a@b>"), std::string("<x>"), longest})
        EXPECT_TRUE(usableMessageId(id)) << id;
    // Rejected here are an empty id, empty brackets, a missing bracket on either side, a space,
    // and a second "<" or ">" inside; "<x>" above shows an "@" is not required.
    for (const std::string& id : {std::string(""), std::string("<>"), std::string("a@b"), std::string("<a@b"),
                                  std::string("<a b@c>"), std::string("<a<b@c>"), std::string("<a>b@c>"),
                                  "<a" + longest.substr(1)})
        EXPECT_FALSE(usableMessageId(id)) << id;
}

// Collects the written bytes; with refuse set it stores nothing and reports failure to the
// collector.
class StringSink : public RecordSink {
public:
    bool write(std::string_view bytes) override {
        if (refuse) return false;
        text += bytes;
        return true;
    }
    std::string text;
    bool refuse = false;
};

TEST(HeaderOnlyTest, RecordLayout) {
    // Only eight fields are given, so the entry has no Xref.
    OverviewEntry entry = parseOverviewLine("9\tSubj\tAnn <a@x>\tToday\t<m@x>\t<r1@x>  <r2@x>\t70000\t1200");
    std::string article = headerOnlyArticle(entry, "de.test");
    // The header order is fixed. References has its whitespace collapsed to single spaces, the
    // size goes into Summary, and the article ends with the blank line, carrying no body.
    EXPECT_EQ(article,
              "From: Ann <a@x>\nNewsgroups: de.test\nReferences: <r1@x> <r2@x>\nSubject: Subj\nDate: Today\n"
              "Message-ID: <m@x>\nLines: 1200\nSummary: Header Only (Original Size: 70000 Bytes)\n"
              "Path: localhost\nX-BW-Mode: HdrOnly\n\n");
}

// The record length must equal the bytes of the article as written, in memory and through the
// swap file alike.
class ArticleCollectorTest : public testing::Test {
protected:
    // Feeds each line as one whole piece that both starts and ends a line, and counts the pieces
    // that addPiece refuses. usedSwap reports whether this article went through the swap file.
    std::string collect(const std::vector<std::string>& lines, bool large, int* dropped = nullptr) {
        ArticleCollector collector(host.pathOf("E-NEWS.$$3"));
        EXPECT_TRUE(collector.begin(large));
        for (const std::string& line : lines)
            if (!collector.addPiece(line, true, true) && dropped) ++*dropped;
        StringSink sink;
        EXPECT_TRUE(collector.writeRecord(sink));
        usedSwap = collector.usesSwapFile();
        return sink.text;
    }
    static void expectRecord(const std::string& record, const std::string& article) {
        // The rnews length counts the article's bytes only, not the "#! rnews" line itself.
        EXPECT_EQ(record, "#! rnews " + std::to_string(article.size()) + "\n" + article);
    }
    TestHost host;
    bool usedSwap = false;
};

TEST_F(ArticleCollectorTest, DotStuffingIsRemovedAndModeHeadersDroppedInTheHeaderOnly) {
    int dropped = 0;
    // Dot-stuffing is undone on every line, so ".." becomes ".", "...x" becomes "..x" and ".y"
    // becomes "y". The X-BW-Mode header is dropped regardless of case, but only before the blank
    // line; it is the one refused piece, which makes dropped equal 1.
    std::string record = collect({"From: a@x", "x-bw-mode: HdrOnly", "Subject: s", "", "..", "...x",
                                  "X-BW-Mode: stays in the body", ".y"},
                                 false, &dropped);
    expectRecord(record, "From: a@x\nSubject: s\n\n.\n..x\nX-BW-Mode: stays in the body\ny\n");
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(usedSwap);
}

TEST_F(ArticleCollectorTest, LargeArticlesGoThroughTheSwapFileWithTheSameRecord) {
    std::vector<std::string> lines{"Subject: big", ""};
    std::string article = "Subject: big\n\n";
    // 3000 lines of 70 letters plus a newline add 213000 bytes to the 14 header bytes.
    for (int i = 0; i < 3000; ++i) {
        lines.push_back(std::string(70, static_cast<char>('a' + i % 26)));
        article += lines.back() + "\n";
    }
    expectRecord(collect(lines, true), article);
    EXPECT_TRUE(usedSwap);
    // The swap file is removed once the record has been written.
    EXPECT_FALSE(host.exists("E-NEWS.$$3"));
    // An article that the overview called small but that grows past the threshold spills over.
    expectRecord(collect(lines, false), article);
    EXPECT_TRUE(usedSwap);
}

TEST_F(ArticleCollectorTest, LongLinesInPiecesAreOneLine) {
    ArticleCollector collector(host.pathOf("E-NEWS.$$4"));
    ASSERT_TRUE(collector.begin(false));
    std::string longHeader = "References: " + std::string(70000, 'r');
    // A 70000-byte header is split at 65536: the first piece starts the line and the second ends
    // it, and both are written out as one line.
    collector.addPiece(std::string_view(longHeader).substr(0, 65536), true, false);
    collector.addPiece(std::string_view(longHeader).substr(65536), false, true);
    // A continuation piece that starts with "." or "X-BW-Mode" is no line start.
    collector.addPiece("X-BW-Mode: start", true, false);
    collector.addPiece(".continued", false, true);
    // A line beginning with a "." piece loses the dot, and the mode name arrives only in the
    // continuation, so this line is kept. The earlier "X-BW-Mode: start" line is dropped whole,
    // together with its ".continued" piece.
    collector.addPiece(".", true, false);
    collector.addPiece("X-BW-Mode", false, true);
    // The empty line ends the header, so the next line is body.
    collector.addPiece("", true, true);
    // A NUL byte inside a line passes through unchanged.
    collector.addPiece(std::string("nul\0byte", 8), true, true);
    StringSink sink;
    ASSERT_TRUE(collector.writeRecord(sink));
    expectRecord(sink.text, longHeader + "\nX-BW-Mode\n\n" + std::string("nul\0byte", 8) + "\n");
}

TEST_F(ArticleCollectorTest, PrefixCountsInTheLength) {
    ArticleCollector collector(host.pathOf("E-NEWS.$$5"));
    ASSERT_TRUE(collector.begin(true));
    collector.addPiece("Subject: s", true, true);
    collector.addPiece("", true, true);
    // Although it is prepended after the pieces, the text still comes first, and its bytes count
    // in the rnews length.
    collector.prepend("X-BW-Mode: Message-ID Request\n");
    StringSink sink;
    ASSERT_TRUE(collector.writeRecord(sink));
    expectRecord(sink.text, "X-BW-Mode: Message-ID Request\nSubject: s\n\n");
}

TEST_F(ArticleCollectorTest, ARefusedWriteFailsTheRecord) {
    ArticleCollector collector(host.pathOf("E-NEWS.$$6"));
    ASSERT_TRUE(collector.begin(false));
    collector.addPiece("Subject: s", true, true);
    StringSink sink;
    sink.refuse = true;
    EXPECT_FALSE(collector.writeRecord(sink));
}

TEST_F(ArticleCollectorTest, AnUnopenableSwapFileFailsTheArticle) {
    ArticleCollector collector(host.pathOf("NO-SUCH-DIR/E-NEWS.$$7"));
    // begin(true) asks for the swap file, which cannot be created in a missing directory; the
    // collector then reports failed and writes no record.
    EXPECT_FALSE(collector.begin(true));
    EXPECT_TRUE(collector.failed());
    StringSink sink;
    EXPECT_FALSE(collector.writeRecord(sink));
}

}  // namespace
