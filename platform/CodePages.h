// Code page tables for systems without the Windows conversions (Linux terminals speak UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Code page 1252 to code page 437 byte for byte; a character 437 lacks becomes '?'.
std::string convertAnsiToOem(std::string_view text);
// The character a console shows for a code page 437 byte.
char32_t oemToUnicode(unsigned char oem);
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace platform
