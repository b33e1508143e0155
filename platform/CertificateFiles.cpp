/*
 * Reads certificate authority files whole, keeps what looks like PEM text or a DER certificate,
 * and offers the first usable file of a list.
 */
#include "platform/CertificateFiles.h"

#include <fstream>
#include <iterator>

namespace platform {

std::string certificateFileContent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A read error partway through counts as unreadable rather than passing on a truncated bundle.
    if (file.bad()) return {};
    const std::size_t pemStart = content.find("-----BEGIN");
    if (pemStart != std::string::npos) return content.substr(pemStart);
    // A DER certificate is one SEQUENCE.
    if (!content.empty() && static_cast<unsigned char>(content.front()) == 0x30) return content;
    return {};
}

std::vector<std::string> firstCertificateFile(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::string content = certificateFileContent(path);
        // Later paths are not opened once one file yields content.
        if (!content.empty()) return {std::move(content)};
    }
    return {};
}

}  // namespace platform
