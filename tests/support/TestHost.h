// Temporary host installations for tests: a directory that looks like a Brightwell 2 or Lanthorn
// installation (or like none), removed again when the TestHost ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/AgentState.h"

class TestHost {
public:
    // Brightwell2: BW.EXE with both Brightwell markers, BWHOME.CFG with " (BW2)" at character 35,
    // BOXEN.DB1 and the log directory "LOG". Lanthorn: the same with LANTHORN-D.HLP (carrying the
    // Lanthorn markers) instead of BW.EXE. None: an empty directory.
    // The directory's name starts with namePrefix (which must not contain "."; a blank is fine).
    explicit TestHost(HostKind kind = HostKind::Brightwell2, std::string_view namePrefix = "qrelay-host-");
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    HostKind kind() const { return kind_; }
    // The directory, ending with this build's path separator (usable as AgentState::programDir).
    const std::string& path() const { return path_; }
    // Path of a file inside the directory; relativePath may use "/" or "\".
    std::string pathOf(std::string_view relativePath) const;

    // Writes a file (binary, exactly these bytes), creating missing directories on the way.
    void writeFile(std::string_view relativePath, std::string_view content);
    // The whole file, or empty when it does not exist.
    std::string readFile(std::string_view relativePath) const;
    bool exists(std::string_view relativePath) const;
    void removeFile(std::string_view relativePath);
    void removeDirectory(std::string_view relativePath);

    // Writes an account configuration: each line followed by CR LF.
    void configure(std::string_view fileName, std::initializer_list<std::string_view> lines);
    // Rewrites BWHOME.CFG: the version text " (BW2)" starting at versionColumn (1-based; 0 leaves
    // it out), then the given extra lines (each followed by CR LF; they shadow the usual
    // "SCREENLINES=25", "LOGDIR=LOG\" and "SHELL25=N" that follow them).
    void writeHomeConfiguration(int versionColumn = 35, std::initializer_list<std::string_view> lines = {});

    // The texts that make a probe file recognisable, for tests that build their own.
    static std::string brightwellProgram();
    static std::string lanthornHelpFile();

private:
    HostKind kind_;
    std::string path_;
};

// The agent's log file (a path inside the host) as written so far: closed for the read, so that
// every line is in it, and opened again for appending.
std::string readAgentLog(AgentState& agent, const TestHost& host, std::string_view relativePath);

// Makes a directory the current one for the lifetime of the scope (the agent takes its log
// directory, account configurations and marker files from the current directory).
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const std::string& directory);
    ~CurrentDirectoryScope();
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

private:
    std::string previous_;
};
