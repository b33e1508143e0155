// Certificate authority files as the systems without a certificate store keep them, shared so
// that both builds can test how such a file is taken.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The certificates of one file as the TLS layer takes them: a PEM text from its first
// "-----BEGIN" line on (bundles may open with comments), or a single DER certificate as it is.
// Empty when the file cannot be read or holds neither.
std::string certificateFileContent(const std::string& path);

// The content of the first file in paths that holds certificates, as the only entry; empty when
// none does.
std::vector<std::string> firstCertificateFile(const std::vector<std::string>& paths);

}  // namespace platform
