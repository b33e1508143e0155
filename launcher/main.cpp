// Q-LAUNCH: starts one windowed program, given as the whole command line, and returns only after
// that program has ended, so that a text-mode caller (the host's batch or menu commands) stays
// blocked as if it had run a console program.
//
// It shares no code with Q-RELAY; only the console title names the agent.

#include "platform/Platform.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view versionText = "v2.90g";
constexpr std::string_view makerNotice = "(c) Q-RELAY developers";
constexpr std::string_view credit = "Written by the Q-RELAY team";

// The notice and the credit sit in right-aligned fields of these widths at the end of the line.
constexpr int noticeField = 56;
constexpr int creditField = 60;

// left, blanks, then right aligned to the right edge of a field of fieldWidth columns that ends
// at the console's right edge. A console narrower than the field simply gets a longer line.
std::string bannerLine(std::string_view left, std::string_view right, int consoleWidth, int fieldWidth) {
    std::string line(left);
    const std::size_t fieldStart = consoleWidth > fieldWidth ? std::size_t(consoleWidth - fieldWidth) : 0;
    if (line.size() < fieldStart) line.resize(fieldStart, ' ');
    if (right.size() < std::size_t(fieldWidth)) line.append(std::size_t(fieldWidth) - right.size(), ' ');
    line += right;
    return line;
}

void printBannerAndUsage() {
    int width = platform::consoleSize().columns;
    if (width <= 0) width = 80;  // output redirected: no console to measure
    std::string text;
    text += bannerLine("RIZavaz/Win32 " + std::string(versionText), makerNotice, width, noticeField) + "\n";
    text += bannerLine("GUI-Application Running Utility", credit, width, creditField) + "\n";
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
