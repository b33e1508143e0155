/*
 * Plays a sound file or the default beep, and converts ANSI text to the OEM code page in place,
 * returning an unchanged copy when the input is empty.
 */
#include <windows.h>
#include <mmsystem.h>

#include "platform/Platform.h"

namespace platform {

void playSoundAsync(std::string_view hostPath) {
    ::PlaySoundA(nativePath(hostPath).c_str(), nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT);
}

void beep() { ::MessageBeep(0); }

std::string ansiToOem(std::string_view text) {
    std::string result(text);
    if (!result.empty()) ::CharToOemBuffA(result.data(), result.data(), static_cast<DWORD>(result.size()));
    return result;
}

}  // namespace platform
