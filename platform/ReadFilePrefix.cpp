#include <algorithm>

#include "platform/Platform.h"

namespace platform {

bool readFilePrefix(std::string_view hostPath, std::size_t maxBytes, std::string& content) {
    content.clear();
    File file = File::open(hostPath, File::Mode::Read);
    if (!file.isOpen()) return false;
    // Read until the end rather than trusting the size: files of the Linux kernel report none.
    char buffer[8192];
    while (content.size() < maxBytes) {
        const std::size_t wanted = std::min(sizeof buffer, maxBytes - content.size());
        const std::size_t got = file.read(buffer, wanted);
        content.append(buffer, got);
        if (got < wanted) break;
    }
    return true;
}

}  // namespace platform
