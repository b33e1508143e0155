#include "tests/e2e/NewsHost.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "tests/support/RnewsRecords.h"

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string uniqueGroup(const std::string& suffix) {
    // Must be called from within a running test, since current_test_info is used without a null
    // check.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name());
    std::string group = "qr.";
    // Letters and digits are lowercased and every other character becomes a dot: the test
    // "Posts_Two" with suffix "a" gives "qr.posts.two.a".
    for (char c : name) group += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '.';
    return group + "." + suffix;
}

std::string outgoingArticle(const std::string& messageId, const std::string& groups, const std::string& subject,
                            const std::string& body) {
    return "Newsgroups: " + groups + "\nFrom: Ann Poster <ann@example.net>\nSubject: " + subject
           + "\nMessage-ID: " + messageId + "\nX-Newsreader: Brightwell 2.1\n\n" + body;
}

NewsHost::NewsHost(HostKind kind) : host(kind) { makeDirectory("SPOOL"); }

void NewsHost::makeDirectory(const std::string& name) {
    // The directory is made by writing a placeholder file into it and removing that file again, so
    // it stays empty.
    host.writeFile(name + "/.keep", "");
    host.removeFile(name + "/.keep");
}

void NewsHost::configure(const std::string& fileName, int port, const std::vector<std::string>& lines,
                         const std::string& server) {
    // Lanthorn hosts take the Client-News keys and name the SPOOL directory; the other kinds take
    // the Nntp keys.
    std::string text = host.kind() == HostKind::Lanthorn
                           ? "Client-NewsServer=" + server + "\r\nClient-NewsPort=" + std::to_string(port)
                                 + "\r\nClient-NewsSpool=SPOOL\r\n"
                           : "NntpServer=" + server + "\r\nNntpPort=" + std::to_string(port) + "\r\n";
    text += "NntpTimeOut=20\r\n";
    // Every line ends in CR LF, and the given lines follow the server, port and timeout lines.
    for (const std::string& line : lines) text += line + "\r\n";
    host.writeFile(fileName, text);
}

std::vector<std::string> NewsHost::files(const std::string& directory, const std::string& pattern) const {
    return platform::listDirectory(host.pathOf(directory), pattern);
}

std::vector<std::string> NewsHost::articles(const std::string& directory) const {
    std::vector<std::string> names = files(directory, "N????.MSG");
    // Sorting by name puts N0001.MSG before N0002.MSG whatever order the directory listing gives.
    std::sort(names.begin(), names.end());
    std::vector<std::string> all;
    for (const std::string& name : names) {
        RnewsRecords records = parseRnewsRecords(host.readFile(directory + "/" + name));
        // A malformed file fails the test, but the articles parsed from it are still added.
        EXPECT_TRUE(records.wellFormed) << name;
        all.insert(all.end(), records.articles.begin(), records.articles.end());
    }
    return all;
}

std::string NewsHost::allArticles(const std::string& directory) const {
    std::string text;
    for (const std::string& article : articles(directory)) text += article;
    return text;
}

std::string NewsHost::spoolBytes(const std::string& directory) const {
    std::vector<std::string> names = files(directory, "N????.MSG");
    std::sort(names.begin(), names.end());
    std::string bytes;
    for (const std::string& name : names) bytes += host.readFile(directory + "/" + name);
    return bytes;
}

void NewsHost::clearSpool(const std::string& directory) {
    // The "*.*" pattern removes every file listed in the directory, not only the news spool files.
    for (const std::string& name : files(directory, "*.*")) host.removeFile(directory + "/" + name);
}
