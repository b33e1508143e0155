// Looking up "key=value" lines in the host's configuration texts.
#pragma once

#include <string>
#include <string_view>

// The value of key (which includes its trailing "=") in a configuration text. The agent's readers
// go through getKey of core/KeyTable.h, which takes the name and default from the key table. A line "Ex" + key
// with a non-empty value wins wherever it stands; otherwise the first line that begins with the
// key (without regard to case) gives the value, trimmed of blanks. A missing or empty value, or
// one that says "incompatible", gives defaultValue.
std::string lookUpKey(std::string_view configText, std::string_view key, std::string_view defaultValue);

// 1 for the host's yes-words ("enabled", "j", "y", "on", "ein", "true", "1") in any case, else 0.
int parseSwitch(std::string_view value);
