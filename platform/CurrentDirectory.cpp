/*
 * Returns the process's current directory without trailing separators, empty when the system
 * cannot report it.
 */
#include <filesystem>
#include <system_error>

#include "platform/Platform.h"

namespace platform {

std::string currentDirectory() {
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    return directory;
}

}  // namespace platform
