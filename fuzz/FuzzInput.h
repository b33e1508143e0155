// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/AgentState.h"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One agent for the whole fuzz process: building one per input would cost more than the code under
// test. No log file is open, so logLine writes nowhere.
inline AgentState& agent() {
    static AgentState* state = new AgentState();
    return *state;
}

// An input broken into lines at LF; a CR before the LF goes with the line break, as on the wire.
template <typename Visit>
void forEachLine(std::string_view input, Visit visit) {
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
}

// For targets whose code under test reads a file: one file per process, rewritten with every
// input and removed at the end.
class InputFile {
public:
    explicit InputFile(std::string_view tag)
        : path_((std::filesystem::temp_directory_path()
                 / ("qrelay-" + std::string(tag) + "-fuzz-" + std::to_string(std::random_device{}()))).string()) {}
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // Writes the input and returns the file's path.
    const std::string& write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path_;
    }

private:
    std::string path_;
};

// A broken invariant is a finding: abort, so that libFuzzer keeps the input.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
