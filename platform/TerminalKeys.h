// Keys as a terminal sends them (bytes, escape sequences) turned into the key codes of pollKey.
#pragma once

#include <string>

namespace platform {

// Takes one key off the front of bytes read from a terminal and returns its code: characters as
// themselves (Enter as 13, Backspace as 8), Alt+letter, arrows, editing and function keys as
// 256 + the PC scan code; 0 for an unknown sequence, which is dropped whole. An Escape with
// nothing behind it is the Escape key itself, as the bytes of one key press arrive together.
int takeTerminalKey(std::string& pending);

// True when the bytes begin with what may still be the start of a longer key: an Escape alone, or
// an escape sequence without its final byte. A reader waits a moment for the rest before it takes
// such a key, because a terminal may deliver the bytes of one key press in two reads.
bool terminalKeyIncomplete(const std::string& pending);

}  // namespace platform
