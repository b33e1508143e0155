// The status screen end to end: the real Q-RELAY in a real console (a tmux pane; the Windows build
// under wine, which gives it a console of its own inside the pane), read back with capture-pane,
// against the scripted test server.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace script;

const std::string EndMark = "QRELAY-ENDED";
// What the pane's shell runs after Q-RELAY: a line with the terminal's line and echo modes
// ("icanon echo" when they are back), then the end mark.
const std::string terminalModesThenEndMark =
    "stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; echo; echo " +
    EndMark + "; sleep 600";

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

// A pane row with one character per column: the box characters as + - |, anything else that is
// not ASCII as "?".
std::string asciiColumns(const std::string& utf8) {
    std::string row;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4, code = lead & 0x07;
        else if (lead >= 0xE0) length = 3, code = lead & 0x0F;
        else if (lead >= 0xC0) length = 2, code = lead & 0x1F;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        switch (code) {
            case U'┌': case U'┐': case U'└': case U'┘': case U'├': case U'┤': row += '+'; break;
            case U'─': row += '-'; break;
            case U'│': row += '|'; break;
            default: row += code < 0x80 ? static_cast<char>(code) : '?';
        }
    }
    return row;
}

using Screen = std::vector<std::string>;

// The text at row and column (both 1-based) of a captured screen, length characters long.
std::string at(const Screen& screen, int row, int column, std::size_t length) {
    if (row < 1 || static_cast<std::size_t>(row) > screen.size()) return {};
    std::string line = screen[static_cast<std::size_t>(row - 1)];
    line.resize(std::max(line.size(), static_cast<std::size_t>(column - 1) + length), ' ');
    return line.substr(static_cast<std::size_t>(column - 1), length);
}

bool shows(const Screen& screen, const std::string& text) {
    return std::any_of(screen.begin(), screen.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

std::string picture(const Screen& screen) {
    std::string text = "\n";
    for (std::size_t i = 0; i < screen.size(); ++i) text += std::to_string(i + 1) + "\t" + screen[i] + "\n";
    return text;
}

// A detached tmux pane on a tmux server of its own, ended with the object.
class ConsolePane {
public:
    ConsolePane(int columns, int rows, const std::string& command) {
        static int paneNumber = 0;
        socket_ = "qrelay-" + std::to_string(::getpid()) + "-" + std::to_string(paneNumber++);
        started_ = std::system((tmux() + "new-session -d -x " + std::to_string(columns) + " -y " +
                                std::to_string(rows) + " " + shellQuoted(command))
                                   .c_str()) == 0;
    }
    ~ConsolePane() { (void)std::system((tmux() + "kill-server >/dev/null 2>&1").c_str()); }
    ConsolePane(const ConsolePane&) = delete;
    ConsolePane& operator=(const ConsolePane&) = delete;

    bool started() const { return started_; }

    Screen screen() const {
        Screen rows;
        const std::string text = commandOutput(tmux() + "capture-pane -p 2>/dev/null");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            rows.push_back(asciiColumns(text.substr(start, end - start)));
            start = end + 1;
        }
        return rows;
    }
    // The rows with their colours, as tmux writes them for a terminal.
    std::string colouredScreen() const { return commandOutput(tmux() + "capture-pane -p -e 2>/dev/null"); }

    // Waits until the screen fulfils the condition; the deadline only keeps a broken run from
    // hanging the suite.
    bool waitFor(const std::function<bool(const Screen&)>& condition, Screen& last, int seconds = 60) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            last = screen();
            if (condition(last)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Keys in tmux's names ("Escape", "M-x") or, literally, a text.
    void sendKeys(const std::string& keys, bool literal = false) const {
        (void)std::system((tmux() + "send-keys " + (literal ? "-l " : "") + shellQuoted(keys)).c_str());
    }
    void resize(int columns, int rows) const {
        (void)std::system((tmux() + "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows))
                              .c_str());
    }
    // The process id of the pane's shell.
    pid_t shellPid() const { return static_cast<pid_t>(std::atoi(commandOutput(tmux() + "list-panes -F '#{pane_pid}'").c_str())); }

private:
    std::string tmux() const { return "tmux -L " + socket_ + " "; }
    std::string socket_;
    bool started_ = false;
};

const std::string Greeting = "+OK POP3 ready";

std::string multiLine(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes + ".\r\n";
}

class StatusScreenTest : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed for a real console";
        newHost();
    }

    // A fresh host installation with debug lines on, a spool directory and two news configurations.
    void newHost() {
        hostHolder = std::make_unique<TestHost>(HostKind::Brightwell2);
        host().writeFile("SPOOL/.keep", "");
        host().removeFile("SPOOL/.keep");
        host().writeFile("BWAGENT.DEB", "");
        for (const char* news : {"NEWS2.BFG", "NEWS3.BFG"}) host().configure(news, {"NntpServer=127.0.0.1"});
    }
    TestHost& host() const { return *hostHolder; }

    void configure(const ScriptedServer& server) {
        host().configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(server.port()), "Pop3User=ann",
                                    "Pop3Pass=secret", "Pop3Spool=SPOOL", "Pop3TimeOut=120",
                                    "Pop3Envelope=reader@example.net"});
    }

    // The pane's command: a line of the user's screen, then Q-RELAY; the terminal's modes and the end
    // mark once it has ended. Under wine the user's line is written inside wine's console, which
    // is the screen Q-RELAY saves and restores there.
    std::string paneCommand(const std::string& arguments, bool userLineUnderWine = true) const {
        const fs::path program = programFile(GetParam(), "Q-RELAY");
        const fs::path copy = fs::path(host().path()) / program.filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        std::string command = "cd " + shellQuoted(host().path()) + " && ";
        if (GetParam() == Target::Native) {
            command += "echo HOST SCREEN && ./Q-RELAY " + arguments;
        } else if (userLineUnderWine) {
            command += "env WINEDEBUG=-all wine cmd /c " + shellQuoted("echo HOST SCREEN& Q-RELAY.EXE " + arguments);
        } else {
            command += "env WINEDEBUG=-all wine Q-RELAY.EXE " + arguments;
        }
        return command + "; " + terminalModesThenEndMark;
    }

    std::string log() const { return host().readFile("LOG/TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // The user's screen is back: the line written before Q-RELAY started, the banner Q-RELAY wrote
    // before it saved the screen, and (natively) a terminal that echoes and reads lines again.
    // Under wine the terminal's modes belong to wine's console, which puts them back on its own
    // time, sometimes after the shell has looked.
    void expectUserScreenBack(const Screen& screen, int hostRow = 1) const {
        EXPECT_EQ(at(screen, hostRow, 1, 11), "HOST SCREEN") << picture(screen);
        EXPECT_EQ(at(screen, hostRow + 1, 1, 20), "BWAgent/Win32 v2.90g") << picture(screen);
        if (GetParam() == Target::Native) {
            EXPECT_TRUE(shows(screen, "icanon echo")) << picture(screen);
        }
        EXPECT_FALSE(shows(screen, "Pop3-Server:")) << picture(screen);
    }

    std::unique_ptr<TestHost> hostHolder;
};

bool ended(const Screen& screen) { return shows(screen, EndMark); }

// The frame and labels for 25 host lines: the block from row 5, one news block only. Slot 2's
// label is "Smtp-Server:" until the posting worker takes the slot over.
void expectFrameFor25Lines(const Screen& screen, const std::string& threads,
                           const std::string& slot2Label = "Smtp-Server:") {
    const std::string rule = "+" + std::string(68, '-') + "+";
    for (int row : {5, 7, 11, 15, 19, 22}) EXPECT_EQ(at(screen, row, 6, 70), rule) << "row " << row << picture(screen);
    for (int row : {6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21}) {
        EXPECT_EQ(at(screen, row, 6, 1), "|") << "row " << row << picture(screen);
        EXPECT_EQ(at(screen, row, 75, 1), "|") << "row " << row << picture(screen);
    }
    struct Label {
        int row, column;
        std::string text;
    };
    const Label labels[] = {
        {6, 8, "Brightwell/Agent - TAVO v2.90g"},
        {8, 8, "Pop3-Server:"}, {9, 8, "Sent/Rcvd  :"}, {10, 8, "Information:"},
        {12, 8, slot2Label}, {13, 8, "Sent/Rcvd  :"}, {14, 8, "Information:"},
        {16, 8, "News-Server:"}, {17, 8, "Sent/Rcvd  :"}, {18, 8, "Information:"},
        {8, 62, "Connect: ["}, {9, 62, "Errors : ["}, {12, 62, "Connect: ["}, {13, 62, "Errors : ["},
        {16, 62, "Connect: ["}, {17, 62, "Errors : ["},
        {20, 8, "Smtp after Pop: [ ]  Batched Smtp: [ ]  Threads: " + threads}, {20, 60, "[Kill]  [Mail]"},
        {21, 8, "Keep on Server: [ ]  Mail Filter : [ ]"},
    };
    for (const Label& label : labels)
        EXPECT_EQ(at(screen, label.row, label.column, label.text.size()), label.text)
            << "row " << label.row << picture(screen);
    EXPECT_TRUE(std::regex_match(at(screen, 6, 66, 8), std::regex("[0-9][0-9]:[0-5][0-9]:[0-5][0-9]"))) << picture(screen);
    for (int row : {1, 2, 3, 4, 23, 24, 25}) EXPECT_EQ(at(screen, row, 1, 80), std::string(80, ' ')) << "row " << row << picture(screen);
}

TEST_P(StatusScreenTest, ShowsTheFrameAndTheChangingPop3ValuesAndEscapeEndsTheRun) {
    const std::vector<std::string> header = {"From: Ann <ann@example.net>", "Subject: hello", "Message-ID: <m1@example.net>"};
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), stall(4000), sendLine("+OK"), expect("PASS secret"),
                           sendLine("+OK"), expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"),
                           sendRaw("+OK\r\n" + multiLine({"1 uid-one", "2 uid-two"})), expect("TOP 1 0"),
                           sendRaw("+OK 150\r\n" + multiLine(header)), expect("RETR 1"),
                           sendRaw("+OK 150\r\nFrom: Ann <ann@example.net>\r\nSubject: hello\r\n"), stall(8000),
                           sendRaw("Message-ID: <m1@example.net>\r\n\r\nbody\r\n.\r\n"), expect("DELE 1"),
                           sendLine("+OK"), expect("QUIT"), sendLine("+OK")},
                          20000);
    configure(server);
    ConsolePane pane(80, 25, paneCommand("MAIN.BFG NEWS2.BFG NEWS3.BFG"));
    ASSERT_TRUE(pane.started());

    // Without an SMTP server the SMTP worker ends at once, and the posting worker, with nothing to
    // post, right after it: while the login is held up, slot 2 shows the posting worker's block
    // (its server, its information cleared once it has looked for work).
    Screen screen;
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return at(s, 9, 21, 22) == "Authentication for ann" && at(s, 12, 8, 12) == "Post-Server:"
               && at(s, 14, 21, 40) == std::string(40, ' ');
    }, screen)) << picture(screen) << log();
    expectFrameFor25Lines(screen, "5", "Post-Server:");
    EXPECT_EQ(at(screen, 12, 21, 10), "127.0.0.1 ") << picture(screen);
    EXPECT_EQ(at(screen, 14, 21, 40), std::string(40, ' ')) << picture(screen);
    EXPECT_TRUE(logged("BWAGENT#2: Nothing to send to 127.0.0.1\r\n")) << log();
    EXPECT_EQ(at(screen, 8, 21, 10), "127.0.0.1 ") << picture(screen);
    EXPECT_EQ(at(screen, 8, 72, 1), " ") << "not logged in yet" << picture(screen);

    // While the message is read, its byte count stands where the placeholder is.
    const std::regex counting("[0-9]+ of 150 \\(300 Bytes\\) *");
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return std::regex_match(at(s, 9, 21, 40), counting); }, screen))
        << picture(screen) << log();
    EXPECT_EQ(at(screen, 8, 72, 1), "x") << "logged in" << picture(screen);
    EXPECT_EQ(at(screen, 9, 72, 1), " ") << picture(screen);

    // Keys that kill nothing, many faster than the screen is redrawn, then Escape.
    pane.sendKeys("0");
    pane.sendKeys("a");
    pane.sendKeys("0a0b0c0d0e0f0g0h0i0j0k0l0m0n0o0p0q0r0s0t", true);
    pane.sendKeys("Escape");
    ASSERT_TRUE(pane.waitFor(ended, screen)) << picture(screen) << log();
    expectUserScreenBack(screen);

    EXPECT_TRUE(server.waitFinished());
    EXPECT_EQ(server.failures(), std::vector<std::string> {});
    const std::vector<std::string> sent = server.received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "TOP 2 0"), 0) << "the second message waits for the next run";
    EXPECT_FALSE(sent.empty() || sent.back() != "QUIT") << "the session ends properly";
    EXPECT_TRUE(logged("BWAGENT#1: Exit requested by User\r\n")) << log();
    EXPECT_FALSE(logged("killed by User")) << log();
    EXPECT_TRUE(logged("BWAGENT#0: Console: Exit requested\r\n")) << log();
}

// Asked for a final pause, the status screen stays after the work is done and the bases are saved,
// until Escape: someone watching (the demo) can read the final state.
TEST_P(StatusScreenTest, AFinalPauseKeepsTheLastScreenUntilEscape) {
    const std::vector<std::string> header = {"From: Ann <ann@example.net>", "Subject: hello", "Message-ID: <m1@example.net>"};
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"),
                           sendLine("+OK"), expect("STAT"), sendLine("+OK 1 150"), expect("UIDL"),
                           sendRaw("+OK\r\n" + multiLine({"1 uid-one"})), expect("TOP 1 0"),
                           sendRaw("+OK 150\r\n" + multiLine(header)), expect("RETR 1"),
                           sendRaw("+OK 150\r\n" + multiLine(header)), expect("DELE 1"), sendLine("+OK"),
                           expect("QUIT"), sendLine("+OK")});
    configure(server);
    ConsolePane pane(80, 25, "export QRELAY_FINAL_PAUSE=600; " + paneCommand("MAIN.BFG /NONEWS"));
    ASSERT_TRUE(pane.started());

    // The POP3 worker, the only one with work, has ended; the screen still shows its final state.
    Screen screen;
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
        return at(s, 10, 21, 12) == "Disconnected" && logged("POP3 to 127.0.0.1 disconnected");
    }, screen)) << picture(screen) << log();
    EXPECT_TRUE(server.waitFinished());
    EXPECT_FALSE(logged("Console: Exit requested")) << log();
    EXPECT_FALSE(ended(screen)) << picture(screen);

    pane.sendKeys("Escape");
    ASSERT_TRUE(pane.waitFor(ended, screen)) << picture(screen) << log();
    expectUserScreenBack(screen);
    EXPECT_TRUE(logged("BWAGENT#0: Console: Exit requested\r\n")) << log();
    EXPECT_TRUE(logged("BWAGENT  : END\r\n")) << log();
}

// Ctrl+C would otherwise end the process before it saved its bases, the user's screen covered.
TEST_P(StatusScreenTest, CtrlCEndsTheRunInOrderLikeEscape) {
    const std::vector<std::string> header = {"From: Ann <ann@example.net>", "Subject: hello", "Message-ID: <m1@example.net>"};
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine("+OK"),
                           expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"),
                           sendRaw("+OK\r\n" + multiLine({"1 uid-one", "2 uid-two"})), expect("TOP 1 0"), stall(6000),
                           sendRaw("+OK 150\r\n" + multiLine(header)), expect("RETR 1"),
                           sendRaw("+OK 150\r\n" + multiLine({header[0], header[1], header[2], "", "body"})),
                           expect("DELE 1"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")},
                          20000);
    configure(server);
    // Under wine Q-RELAY runs without the command interpreter around it, which would take the
    // Ctrl+C for itself as well.
    ConsolePane pane(80, 25, paneCommand("MAIN.BFG", false));
    ASSERT_TRUE(pane.started());
    Screen screen;
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return at(s, 9, 21, 34) == "Scanning Message 1 (of 2 Messages)"; }, screen))
        << picture(screen) << log();
    pane.sendKeys("C-c");
    ASSERT_TRUE(pane.waitFor(ended, screen)) << picture(screen) << log();
    if (GetParam() == Target::Native) {
        expectUserScreenBack(screen);
    } else {
        EXPECT_EQ(at(screen, 1, 1, 20), "BWAgent/Win32 v2.90g") << picture(screen);
        EXPECT_FALSE(shows(screen, "Pop3-Server:")) << picture(screen);
    }
    EXPECT_TRUE(server.waitFinished());
    EXPECT_EQ(server.failures(), std::vector<std::string> {});
    EXPECT_TRUE(logged("BWAGENT#1: Exit requested by User\r\n")) << log();
    EXPECT_TRUE(logged("BWAGENT  : END\r\n")) << "the run ended in order" << log();
}

TEST_P(StatusScreenTest, ShowsTheSmtpValuesChangingWhileABatchIsSent) {
    host().writeFile("SPOOL/M0001.OUT", "HELO me\nMAIL FROM:<ann@example.net>\nRCPT TO:<bob@example.test>\nDATA\n"
                                        "From: Ann <ann@example.net>\nSubject: batch\n\nHello.\n.\nQUIT\n");
    ScriptedServer server({sendLine("220 smtp.example.test ESMTP"), expect("HELO me"), stall(4000), sendLine("250 ok"),
                           expect("MAIL FROM:<ann@example.net>"), sendLine("250 ok"), expect("RCPT TO:<bob@example.test>"),
                           sendLine("250 ok"), expect("DATA"), sendLine("354 go ahead"),
                           expect("From: Ann <ann@example.net>"), expect("Subject: batch"), expect(""), expect("Hello."),
                           expect("."), stall(6000),
                           sendLine("250 queued"), expect("QUIT"), sendLine("221 Bye")},
                          20000);
    host().configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "SmtpServer=127.0.0.1", "SmtpPort=" + std::to_string(server.port()),
                                  "SmtpSpool=SPOOL", "SmtpTimeOut=120", "SmtpTls=off"});
    ConsolePane pane(80, 25, paneCommand("MAIN.BFG /NOPOP3 /NONEWS"));
    ASSERT_TRUE(pane.started());

    // A batch is counted from its first line: while the server holds back its answer to HELO the
    // count stands at the HELO line, and it grows as the message goes out.
    const std::regex counting("([0-9]+) of ([0-9]+) Bytes *");
    auto sentBytes = [&](const Screen& s) {
        std::smatch counts;
        const std::string text = at(s, 13, 21, 40);
        return std::regex_match(text, counts, counting) ? std::stoi(counts[1]) : -1;
    };
    Screen screen;
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return at(s, 10, 21, 9) == "Disabled " && sentBytes(s) > 0; }, screen))
        << picture(screen) << log();
    EXPECT_EQ(at(screen, 12, 21, 10), "127.0.0.1 ") << picture(screen);
    const int atHelo = sentBytes(screen);
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return sentBytes(s) > atHelo; }, screen)) << picture(screen) << log();
    std::smatch counts;
    const std::string text = at(screen, 13, 21, 40);
    ASSERT_TRUE(std::regex_match(text, counts, counting)) << picture(screen);
    EXPECT_LE(std::stoi(counts[1]), std::stoi(counts[2])) << picture(screen);
    EXPECT_EQ(at(screen, 12, 72, 1), "x") << "connected" << picture(screen);
    EXPECT_EQ(at(screen, 20, 44, 1), "x") << "a batch file" << picture(screen);
    EXPECT_EQ(at(screen, 12, 8, 12), "Smtp-Server:") << picture(screen);

    ASSERT_TRUE(pane.waitFor(ended, screen)) << picture(screen) << log();
    expectUserScreenBack(screen);
    EXPECT_TRUE(server.waitFinished());
    EXPECT_EQ(server.failures(), std::vector<std::string> {});
    EXPECT_FALSE(host().exists("SPOOL/M0001.OUT")) << "sent and removed" << log();
}

struct KillCase {
    const char* name;
    const char* key;
    const char* logLine;
    bool smtp;   // the connection waiting is the SMTP worker's (POP3 switched off), else POP3's
};

TEST_P(StatusScreenTest, KillKeysEndAConnectionToASilentServerAtOnce) {
    const KillCase cases[] = {
        {"digit 1", "1", "? hh:mm:ss  BWAGENT#0: Connection 1 killed by User", false},
        {"Alt+X", "M-x", "? hh:mm:ss  BWAGENT#0: All Connections killed by User", false},
        {"digit 2 with POP3 switched off", "2", "? hh:mm:ss  BWAGENT#0: Connection 2 killed by User", true},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        newHost();
        // The host's colours: yellow on blue for the frame, light cyan on blue for the values.
        host().writeFile("BWHOME.COL", "EDITOR=$17 $1F $1E\r\nMAILER=$1E $1B $0F\r\n");
        // Says nothing (SMTP) or greets and then nothing (POP3) for longer than the test waits.
        ScriptedServer server(c.smtp ? Script {stall(300000)} : Script {sendLine(Greeting), expect("USER ann"), stall(300000)},
                              300000);
        configure(server);
        std::string arguments = "MAIN.BFG NEWS2.BFG /NONEWS";
        if (c.smtp) {
            host().configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "SmtpServer=127.0.0.1",
                                          "SmtpPort=" + std::to_string(server.port()), "SmtpSpool=SPOOL",
                                          "SmtpTimeOut=120"});
            host().writeFile("SPOOL/M0001.OUT", "HELO client\nMAIL FROM:<ann@example.net>\nRCPT TO:<bob@example.net>\nDATA\nSubject: s\n\nbody\n.\nQUIT\n");
            arguments += " /NOPOP3";
        }
        ConsolePane pane(80, 25, paneCommand(arguments));
        ASSERT_TRUE(pane.started());

        Screen screen;
        ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
            if (at(s, 16, 21, 8) != "disabled") return false;
            if (!c.smtp) return at(s, 9, 21, 22) == "Authentication for ann";
            // Connected and its socket published; the log may be ahead of the captured screen, so
            // the server's name is waited for on the screen itself.
            return at(s, 10, 21, 9) == "Disabled " && at(s, 12, 21, 10) == "127.0.0.1 " && logged("BWAGENT#2: IP: ");
        }, screen)) << picture(screen) << log();
        expectFrameFor25Lines(screen, "4");
        const std::string coloured = pane.colouredScreen();
        EXPECT_NE(coloured.find("44m"), std::string::npos) << "blue background from BWHOME.COL";

        pane.sendKeys(c.key);
        ASSERT_TRUE(pane.waitFor(ended, screen, 40)) << "a stalled connection ends on the key" << picture(screen) << log();
        expectUserScreenBack(screen);
        std::string text = log();
        text = std::regex_replace(text, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  BWAGENT"), "hh:mm:ss  BWAGENT");
        EXPECT_NE(text.find(std::string(c.logLine) + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Exit requested by User"), std::string::npos) << text;
    }
}

// Digit 3 cuts the first news worker's connection; the second news worker, running beside it,
// still finishes its group.
TEST_P(StatusScreenTest, ADigitKeyEndsOneNewsWorkerWhileTheOtherFinishes) {
    const std::string newsGreeting = "200 news.example.net ready (posting ok)";
    ScriptedServer stalling({sendLine(newsGreeting), expect("GROUP g"), stall(300000)}, 300000);
    ScriptedServer answering({sendLine(newsGreeting), expect("GROUP g"), sendLine("211 1 1 1 g"), expect("XOVER 1-1"),
                              sendRaw("224 Overview follows\r\n1\tsubject 1\tAnn <ann@example.net>\tSat, 12 Dec 2026\t"
                                      "<1@example.net>\t\t300\t5\tXref: news g:1\r\n.\r\n"),
                              expect("ARTICLE 1"),
                              sendRaw("220 1 <1@example.net> article\r\nFrom: Ann <ann@example.net>\r\nSubject: one\r\n"
                                      "Message-ID: <1@example.net>\r\n\r\nbody one\r\n.\r\n"),
                              expect("QUIT"), sendLine("205 bye")},
                             300000);
    for (auto [name, server] : {std::pair{"NEWS2.BFG", &stalling}, std::pair{"NEWS3.BFG", &answering}}) {
        host().configure(name, {"NntpServer=127.0.0.1", "NntpPort=" + std::to_string(server->port()), "NntpList=N",
                                "NntpTimeOut=120", "NntpSpool=SPOOL"});
        host().writeFile(std::string(name).substr(0, 5) + ".RC", "g 0\r\n");
    }
    ConsolePane pane(80, 25, paneCommand("NEWS2.BFG NEWS3.BFG /NOPOP3 /NOSMTP /NOPOST"));
    ASSERT_TRUE(pane.started());

    Screen screen;
    ASSERT_TRUE(pane.waitFor([&](const Screen&) { return stalling.received() == std::vector<std::string>{"GROUP g"}; },
                             screen))
        << picture(screen) << log();
    pane.sendKeys("3");
    ASSERT_TRUE(pane.waitFor(ended, screen, 40)) << "the stalled news worker ends on its key" << picture(screen) << log();
    expectUserScreenBack(screen);
    EXPECT_TRUE(answering.waitFinished());
    EXPECT_TRUE(logged("BWAGENT#0: Connection 3 killed by User")) << log();
    EXPECT_TRUE(logged("BWAGENT#3: NNTP to 127.0.0.1 already terminated")) << log();
    EXPECT_TRUE(logged("BWAGENT#4: NNTP to 127.0.0.1 disconnected")) << log();
    EXPECT_EQ(host().readFile("NEWS2.RC"), "g 0\r\n");
    EXPECT_EQ(host().readFile("NEWS3.RC"), "g 1\r\n");
    std::vector<std::string> spool = platform::listDirectory(host().pathOf("SPOOL"), "N????.MSG");
    ASSERT_EQ(spool.size(), 1u) << log();
    EXPECT_NE(host().readFile("SPOOL/" + spool.front()).find("body one\n"), std::string::npos);
}

TEST_P(StatusScreenTest, AConsoleLowerThanTheHostsScreenAndAResizeDuringTheRun) {
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), stall(300000)}, 300000);
    configure(server);
    ConsolePane pane(80, 20, paneCommand("MAIN.BFG NEWS2.BFG NEWS3.BFG"));
    ASSERT_TRUE(pane.started());

    Screen screen;
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return shows(s, "Authentication for ann"); }, screen))
        << picture(screen) << log();
    EXPECT_TRUE(logged("BWAGENT#0: Reseting Console 25/80\r\n")) << log();
    if (GetParam() == Target::Native) {
        // A terminal cannot be resized from inside: the block moves up so that it fits 20 rows.
        EXPECT_TRUE(logged("BWAGENT#0: Wrong Screen-Settings between BW and Console? 25/20\r\n")) << log();
        EXPECT_EQ(at(screen, 3, 6, 2), "+-") << picture(screen);
        EXPECT_EQ(at(screen, 19, 8, 15), "Keep on Server:") << picture(screen);
        EXPECT_EQ(at(screen, 20, 6, 2), "+-") << picture(screen);
    }

    if (GetParam() == Target::Native) {
        pane.resize(100, 30);
        ASSERT_TRUE(pane.waitFor([](const Screen& s) { return at(s, 8, 82, 10) == "Connect: ["; }, screen))
            << "redrawn for the new width" << picture(screen) << log();
        EXPECT_EQ(at(screen, 5, 6, 2), "+-") << picture(screen);
        EXPECT_EQ(at(screen, 5, 94, 2), "-+") << picture(screen);
        EXPECT_EQ(at(screen, 21, 8, 15), "Keep on Server:") << picture(screen);
    } else {
        // Wine's console takes the host's 25 lines, of which the terminal shows the last 20, and
        // keeps its size when the terminal around it is resized: there is no resize to follow.
        EXPECT_FALSE(logged("Wrong Screen-Settings")) << log();
        const auto pop3Row = std::find_if(screen.begin(), screen.end(), [](const std::string& row) { return row.find("| Pop3-Server:") != std::string::npos; });
        ASSERT_NE(pop3Row, screen.end()) << picture(screen);
        const int row = static_cast<int>(pop3Row - screen.begin()) + 1;
        EXPECT_EQ(at(screen, row + 4, 8, 12), "Smtp-Server:") << picture(screen);
        EXPECT_EQ(at(screen, row + 8, 8, 12), "News-Server:") << picture(screen);
        EXPECT_EQ(at(screen, row + 13, 8, 15), "Keep on Server:") << picture(screen);
        EXPECT_EQ(at(screen, row + 14, 6, 2), "+-") << picture(screen);
    }

    pane.sendKeys("1");
    ASSERT_TRUE(pane.waitFor(ended, screen, 40)) << picture(screen) << log();
    EXPECT_TRUE(logged("BWAGENT#0: Connection 1 killed by User\r\n")) << log();
    if (GetParam() == Target::Win32) {
        // The user's lines stand in the rows of wine's console that the terminal does not show.
        EXPECT_FALSE(shows(screen, "Pop3-Server:")) << picture(screen);
        return;
    }
    // A terminal that grew while the alternate screen was shown may put blank rows above the
    // user's screen (tmux adds the new rows there).
    const auto hostLine = std::find_if(screen.begin(), screen.end(), [](const std::string& row) { return row.rfind("HOST SCREEN", 0) == 0; });
    ASSERT_NE(hostLine, screen.end()) << picture(screen);
    const int hostRow = static_cast<int>(hostLine - screen.begin()) + 1;
    for (int row = 1; row < hostRow; ++row) EXPECT_EQ(at(screen, row, 1, 100), std::string(100, ' ')) << picture(screen);
    expectUserScreenBack(screen, hostRow);
}

TEST_P(StatusScreenTest, WithoutAConsoleNothingIsDrawnAndTheRunEndsAsUsual) {
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"),
                           sendLine("+OK"), expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")});
    configure(server);
    RunResult run = runAgent(host(), GetParam(), "MAIN.BFG NEWS2.BFG NEWS3.BFG");
    EXPECT_TRUE(server.waitFinished());
    // The two news configurations name a server that is not there: their workers fail, as usual.
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_TRUE(logged("BWAGENT#4: NNTP Server 127.0.0.1 not found")) << log();
    EXPECT_EQ(run.output.find("Pop3-Server"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\033'), std::string::npos) << "no screen sequences into a file";
    EXPECT_NE(run.output.find("BWAgent/Win32 v2.90g"), std::string::npos) << run.output;
    EXPECT_TRUE(logged("BWAGENT#0: Console Starting ...\r\n")) << log();
    EXPECT_TRUE(logged("BWAGENT#0: Console: Exit requested\r\n")) << log();
    EXPECT_FALSE(logged("Reseting Console")) << log();
}

INSTANTIATE_TEST_SUITE_P(Targets, StatusScreenTest, testing::ValuesIn(allTargets()), TargetParamName());

// A terminal is put back also when Q-RELAY is ended by a signal in the middle of a run.
TEST(StatusScreenSignalTest, ATerminatedRunStillGivesTheTerminalBack) {
    TestHost host {HostKind::Brightwell2};
    host.writeFile("SPOOL/.keep", "");
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), stall(300000)}, 300000);
    host.configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(server.port()), "Pop3User=ann",
                                "Pop3Pass=secret", "Pop3Spool=SPOOL", "Pop3TimeOut=120"});
    fs::copy_file(programFile(Target::Native, "Q-RELAY"), fs::path(host.path()) / "Q-RELAY");
    ConsolePane pane(80, 25,
                     "cd " + shellQuoted(host.path()) + " && echo HOST SCREEN && ./Q-RELAY MAIN.BFG; " +
                         terminalModesThenEndMark);
    ASSERT_TRUE(pane.started());
    Screen screen;
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return shows(s, "Authentication for ann"); }, screen)) << picture(screen);

    // Q-RELAY is the pane shell's only child.
    const pid_t shell = pane.shellPid();
    const std::string children = commandOutput("cat /proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    const pid_t agent = static_cast<pid_t>(std::atoi(children.c_str()));
    ASSERT_GT(agent, 0) << children;
    ASSERT_EQ(commandOutput("cat /proc/" + std::to_string(agent) + "/comm"), "Q-RELAY\n");
    ASSERT_EQ(::kill(agent, SIGTERM), 0);

    ASSERT_TRUE(pane.waitFor(ended, screen, 40)) << picture(screen);
    EXPECT_EQ(at(screen, 1, 1, 11), "HOST SCREEN") << picture(screen);
    EXPECT_TRUE(shows(screen, "icanon echo")) << picture(screen);
    EXPECT_FALSE(shows(screen, "Pop3-Server:")) << picture(screen);
}

}  // namespace
