/*
 * Checks whole-file replacement: partialPathOf names the side file a write goes through, and
 * writeWholeFile must leave only the target, holding exactly the new bytes, in a TestHost
 * directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/WholeFile.h"
#include "platform/Platform.h"
#include "tests/support/TestHost.h"

namespace {

// The first character of the extension becomes '~', so IDX gives ~DX; a name without an extension,
// or ending in a dot, gets ".~", and the dot in the directory B.W does not count.
TEST(WholeFileTest, PartialNamesAreTheAgentsOwnAndDifferForEachFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\BW\\E-MAIL.IDX", "C:\\BW\\E-MAIL.~DX"}, {"C:\\BW\\E-MAIL.UID", "C:\\BW\\E-MAIL.~ID"},
        {"MAIN.RC", "MAIN.~C"},                       {"MAIN.BL", "MAIN.~L"},
        {"C:\\B.W\\NOEXT", "C:\\B.W\\NOEXT.~"},        {"ODD.", "ODD.~"},
    };
    for (const auto& [path, partial] : cases)
        EXPECT_EQ(partialPathOf(path), partial) << path;
}

// Shorter content leaves nothing of the longer file behind, and no partial file stays.
TEST(WholeFileTest, ContentIsReplacedWholeAndThePartialFileIsGone) {
    TestHost host;
    AgentState agent;
    host.writeFile("MAIN.RC", "alt.old 12\r\nalt.longer.name 345\r\n");
    ASSERT_TRUE(writeWholeFile(agent, host.pathOf("MAIN.RC"), "alt.old 13\r\n", NoSlot));
    EXPECT_EQ(host.readFile("MAIN.RC"), "alt.old 13\r\n");
    // Only MAIN.RC matches the pattern, so no MAIN.~C is left behind.
    EXPECT_EQ(platform::listDirectory(host.path(), "MAIN.*"), std::vector<std::string>{"MAIN.RC"});

    // The target need not exist before the write.
    ASSERT_TRUE(writeWholeFile(agent, host.pathOf("NEW.RC"), "alt.new 0\r\n", NoSlot));
    EXPECT_EQ(host.readFile("NEW.RC"), "alt.new 0\r\n");
}

}  // namespace
