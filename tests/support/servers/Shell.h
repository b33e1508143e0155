// What the private servers' helpers and the end-to-end tests need of a shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A text as one word for the shell, in single quotes.
std::string shellQuoted(std::string_view text);
// The whole file, or empty when it cannot be read.
std::string slurp(const std::filesystem::path& file);
// Runs a command through the shell and returns its exit status; output receives what it wrote to
// its standard output and error.
int runCapturing(const std::string& command, std::string& output);
