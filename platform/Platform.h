// The one place that knows which operating system the agent runs on.
//
// Host paths are written as the host writes them: "\" separated, upper-case 8.3 names. On Linux
// both "\" and "/" are accepted, and a name that does not exist in that exact case is found
// regardless of case. Nothing outside platform/ includes a system header or tests the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- files and directories

// An open file, closed by its destructor. Move-only.
class File {
public:
    enum class Mode {
        Read,        // existing file, read only
        Write,       // created or truncated, write only
        Append,      // created when missing, every write goes to the end
        ReadWrite,   // created when missing, never truncated, random access
        CreateNew,   // created for writing; fails when the name exists already
    };

    File();
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // On failure the file is not open and errorCode (when given) holds the system's error number.
    static File open(std::string_view hostPath, Mode mode, int* errorCode = nullptr);

    bool isOpen() const;
    // Returns the number of bytes read; 0 at the end of the file or on an error.
    std::size_t read(void* buffer, std::size_t size);
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    bool seek(std::int64_t offset);
    std::int64_t position() const;
    std::int64_t size() const;
    // Cuts the file off at the current position.
    bool truncateHere();
    // Pushes written data through to the disk, so that a crash cannot lose it afterwards.
    bool flushToDisk();
    void close();

private:
    struct Impl;
    explicit File(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Reads at most maxBytes from the start of a file. Returns false when it cannot be opened.
bool readFilePrefix(std::string_view hostPath, std::size_t maxBytes, std::string& content);

bool fileExists(std::string_view hostPath);       // a file, not a directory
bool directoryExists(std::string_view hostPath);
bool removeFile(std::string_view hostPath);
// Renames a file; fails when the target exists already (never overwrites).
bool renameFile(std::string_view fromHostPath, std::string_view toHostPath);
// Puts a file in place of another in one step: the target holds either its old or its new content.
bool replaceFile(std::string_view fromHostPath, std::string_view toHostPath);
bool makeDirectory(std::string_view hostPath);
// Removes an empty directory.
bool removeDirectory(std::string_view hostPath);

// Makes files that were written and closed durable, together with their names in their directory,
// so that a crash afterwards can lose neither. One call covers a whole batch: on Linux it costs
// about as much as a single flush, however many files it names.
bool flushFilesToDisk(const std::vector<std::string>& hostPaths);

// Names (without directory) of the entries of a directory whose names match a wildcard pattern
// such as "M????.OUT", "*.EML" or "*.*", compared without regard to case. "." and ".." are left out.
std::vector<std::string> listDirectory(std::string_view directoryHostPath, std::string_view pattern);

// The path the operating system understands for a host path (on Linux: separators turned and
// each existing component found regardless of case). Exposed for tests and diagnostics.
std::string nativePath(std::string_view hostPath);

// ---------------------------------------------------------------- time

struct LocalTime {
    int year = 0;        // four digits
    int month = 0;       // 1..12
    int day = 0;         // 1..31
    int weekday = 0;     // 0 = Sunday
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime localNow();

// Minutes to add to local time to get UTC at this moment: the standard bias plus the daylight
// bias while daylight saving time is in effect; 0 when the system knows no zone.
int zoneBiasMinutes();

// Seconds since local midnight, with milliseconds.
double secondsSinceMidnight();

void sleepMs(int milliseconds);

// ---------------------------------------------------------------- process and environment

// Empty when the variable is not set.
std::string environmentVariable(std::string_view name);
// The current directory, without a trailing separator.
std::string currentDirectory();

// The whole command line as the program received it, program name first. On Windows this is the
// system's command line; on Linux the arguments joined by blanks (set by initProcess).
std::string commandLine();
// The argument text: the command line without the program name.
std::string argumentText();
// Must be called first thing in main(); harmless on Windows.
void initProcess(int argc, char** argv);

// Runs a command line (program and arguments, quoted as on a Windows command line) with its
// window shown normally and waits until it has ended. Returns its exit code, or -1 when it could
// not be started; errorText then says why.
int runAndWait(const std::string& commandLine, std::string* errorText = nullptr);

// The first line a command prints, for secrets kept outside the configuration (a password store, a
// token that is refreshed). The command line runs through the user's shell on Linux ($SHELL -c,
// /bin/sh -c without one) and as it is on Windows (CreateProcess, no shell, no window); it reads
// nothing, and what it writes to its error output goes nowhere, as the status screen owns the
// console. Its output is read until it ends, keeping at most maxBytes; past the deadline it is
// ended (with what it started, on Linux: it runs in a process group of its own).
enum class CommandEnd {
    Printed,       // exit code 0 and a first line that is not empty
    StartFailed,   // errorText says why
    Failed,        // a non-zero exit code (exitCode), or ended by a signal (128 + its number)
    TimedOut,
    PrintedNothing,
};
struct CommandOutput {
    CommandEnd end = CommandEnd::StartFailed;
    std::string firstLine;   // without its CR LF; only for Printed. A secret: the caller wipes it
    int exitCode = 0;
    std::string errorText;
};
CommandOutput firstLineOfCommand(const std::string& commandLine, int timeoutMs, std::size_t maxBytes);

// ---------------------------------------------------------------- ends requested from outside

// Catches the requests to end that come from outside the program: SIGTERM, SIGHUP and SIGINT on
// Linux (one that was ignored when the program started stays ignored); on Windows the closing of
// the console window, the user's logoff and the system's shutdown (Ctrl+C and Ctrl+Break stay
// keys, see pollKey). Such a request no longer ends the process at once: it is noted for the main
// routine, which ends the run in order. On Windows the system ends the process as soon as the
// handler returns, so the handler holds it until endRequestHandled, about 4 seconds at most.
void catchEndRequests();
// The request that came ("SIGTERM", "CTRL_CLOSE_EVENT", ...); empty while none has. Any thread.
std::string_view endRequestName();
// The run has ended in order (bases saved, screen given back): a held Windows handler may return.
void endRequestHandled();

// ---------------------------------------------------------------- threads and mutexes

// A thread with a still-active test, as the main routine only ever asks "is it still running?".
class Thread {
public:
    Thread();
    ~Thread();                   // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool start(std::function<void()> body);
    bool started() const;
    bool isActive() const;       // false for a thread never started
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A mutex known to the system by name (on Windows a real named mutex, shared with every process
// that opens the same name; on Linux private to its owner). Waits have no time-out.
class NamedMutex {
public:
    explicit NamedMutex(std::string name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void lock();
    void unlock();
    const std::string& name() const { return name_; }

private:
    struct Impl;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

using MutexHold = std::lock_guard<NamedMutex>;

// ---------------------------------------------------------------- console

struct ConsoleSize {
    int columns = 0;   // 0 when there is no console (output redirected)
    int rows = 0;
};

struct ConsoleCell {
    char character = ' ';            // code page 437 byte
    std::uint8_t attribute = 0x07;
};

void setConsoleTitle(std::string_view title);
ConsoleSize consoleSize();
// Sets the console to columns x rows (screen buffer and window). False when it cannot be changed,
// as on a Linux terminal.
bool setConsoleSize(int columns, int rows);
// Writes text to standard output as it is (no translation of line ends).
void writeOut(std::string_view text);
// Reads count cells from row/column (0-based). Returns false when there is no console screen
// that can be read (Linux terminals, redirected output).
bool readConsoleCells(int row, int column, int count, std::vector<ConsoleCell>& cells);
bool writeConsoleCells(int row, int column, const std::vector<ConsoleCell>& cells);
// The console screen as one image of columns x rows cells in row order, read or written as one
// rectangle at the top left corner. Reading fails where the screen cannot be read back (a Linux
// terminal, no console). On a terminal, writing sends only the cells that differ from what the
// previous write left there (all of them after the terminal changed its size or other output
// came between), so an unchanged image costs nothing.
bool readScreenImage(int columns, int rows, std::vector<ConsoleCell>& cells);
bool writeScreenImage(const std::vector<ConsoleCell>& cells, int columns, int rows);
// Sets the user's screen aside while the program draws a screen of its own, where the system can
// do that without reading the screen back: a terminal's alternate screen, with the cursor hidden
// and keys read silently. False where the caller has to keep the screen's cells itself (Windows)
// or there is no terminal. releaseScreen puts the user's screen and the terminal's settings back;
// that happens by itself, too, when the program ends, also through a signal or a crash.
bool holdScreen();
void releaseScreen();
bool consoleCursor(int& row, int& column, int& size, bool& visible);
bool setConsoleCursor(int row, int column, int size, bool visible);
// Returns a key without waiting: 0 when none is pending; an ordinary key as its character code;
// an extended key (Alt+X, function keys) as 256 + its scan code. On a terminal, where Alt+X
// arrives as Escape followed by "x", a lone Escape counts as the Escape key only when nothing
// has followed it for a few milliseconds; until then it is not reported. Ctrl+C (and on Windows
// Ctrl+Break) is reported as Escape once keys are read, so that it ends a run in order.
int pollKey();
void discardConsoleInput();

// ---------------------------------------------------------------- sound and code pages

// Starts playing a WAV file and returns at once. Does nothing when the file or a player is missing.
void playSoundAsync(std::string_view hostPath);
// A short default beep.
void beep();
// Converts Windows ANSI text (code page 1252) to the console's OEM code page (437).
std::string ansiToOem(std::string_view text);

// ---------------------------------------------------------------- sockets

using SocketHandle = std::intptr_t;
constexpr SocketHandle InvalidSocket = -1;

enum class SocketWait { Ready, TimedOut, Failed };
// The waits below wait without limit when timeoutMs is negative.
//
// A kill (shutdownSocket from another thread) reaches the owner on both systems alike: every wait,
// send and receive on that socket that is pending or comes later fails promptly (Failed or -1),
// until the owner closes it. Callers need no slicing of their own and never see a kill as a
// regular end of the stream.

// Resolves host (a name, a dotted IPv4 address or an IPv6 address, bare or in brackets) and
// connects a TCP stream socket to the first of its addresses, in the resolver's order, that takes
// the connection. Returns InvalidSocket on failure. Every send leaves at once (no Nagle delay):
// the clients send whole commands and gather message text themselves, so a delay would only hold
// back a line the server is waiting for (about 40 ms a message where lines go out one by one).
SocketHandle connectTcp(const std::string& host, int port);
SocketWait waitReadable(SocketHandle socket, int timeoutMs);
SocketWait waitWritable(SocketHandle socket, int timeoutMs);
// Sends what the socket takes now, without waiting for room: call it after waitWritable said
// Ready. Returns the bytes sent (0 when the socket took nothing after all), or -1 on an error.
long sendSome(SocketHandle socket, const char* data, std::size_t size);
// Returns bytes received (> 0), 0 when the peer closed its side, -1 on an error or after a kill.
long receiveSome(SocketHandle socket, char* buffer, std::size_t size);
// The local address in text form: dotted for IPv4, RFC 5952 for IPv6 ("::1"; an IPv4-mapped
// address as the dotted IPv4 address). Empty when it cannot be obtained.
std::string socketLocalAddress(SocketHandle socket);
// The kill: safe from any thread while the owner waits, sends or receives (see above). The owner
// still closes the socket itself.
void shutdownSocket(SocketHandle socket);
// Whether the socket was shut down by shutdownSocket and not closed since: lets the owner tell a
// kill from a connection that the peer lost.
bool socketShutDown(SocketHandle socket);
void closeSocket(SocketHandle socket);

// ---------------------------------------------------------------- TLS trust

// The certificate authorities the system trusts for TLS servers. Each entry is either one
// DER-encoded certificate or a PEM text holding any number of certificates; empty when the
// system has none that can be read.
std::vector<std::string> systemTrustedCertificates();

}  // namespace platform
