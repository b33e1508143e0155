// Q-LAUNCH: starts one windowed program, given as the whole command line, and returns only after
// that program has ended, so that a text-mode caller (the host's batch or menu commands) stays
// blocked as if it had run a console program.
//
// It shares no code with Q-RELAY; only the console title names the agent.

#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view versionText = QRELAY_VERSION_TEXT;   // from the project version in CMake
constexpr std::string_view makerNotice = "(c) Q-RELAY developers";
constexpr std::string_view credit = "Written by the Q-RELAY team";

// The notice and the credit end at the console's right edge; the notice begins at most 56, the
// credit at most 60 columns before it.
static_assert(makerNotice.size() <= 56);
static_assert(credit.size() <= 60);

// left, then blanks, then right ending at the right edge of the console. On a console too narrow
// for both, one blank separates them and the line simply grows longer.
std::string bannerLine(std::string_view left, std::string_view right, int consoleWidth) {
    std::string line(left);
    const std::size_t rightStart =
        std::size_t(consoleWidth) > right.size() ? std::size_t(consoleWidth) - right.size() : 0;
    line.resize(std::max(rightStart, line.size() + 1), ' ');
    line += right;
    return line;
}

void printBannerAndUsage() {
    int width = platform::consoleSize().columns;
    if (width <= 0) width = 80;  // output redirected: no console to measure
    std::string text;
    text += bannerLine("RIZavaz/Win32 " + std::string(versionText), makerNotice, width) + "\n";
    text += bannerLine("GUI-Application Running Utility", credit, width) + "\n";
    text += "\n";
    text += "Usage: Q-LAUNCH <GUI-Application>\n";
    platform::writeOut(text);
}

bool isBlankOnly(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    platform::discardConsoleInput();
    platform::setConsoleTitle("Brightwell/Agent " + std::string(versionText));

    // The command line is handed on exactly as it came, quotes and all: the started program
    // parses its own arguments. Blanks alone name no program, so they get the usage too.
    const std::string commandLine = platform::argumentText();
    if (isBlankOnly(commandLine)) {
        printBannerAndUsage();
        return 0;
    }

    std::string reason;
    if (platform::runAndWait(commandLine, &reason) < 0) {
        std::fprintf(stderr, "Q-LAUNCH: cannot start %s: %s\n", commandLine.c_str(),
                     reason.empty() ? "unknown reason" : reason.c_str());
        return 1;
    }
    // The caller learns only that the program ran and ended; its own exit code is not passed on.
    return 0;
}
