/*
 * Reads the local clock and time zone through the Win32 time calls, and gives sleeps in whole
 * milliseconds.
 */
#include <windows.h>

#include "platform/Platform.h"

namespace platform {

LocalTime localNow() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.weekday = now.wDayOfWeek;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

// Windows defines UTC as local time plus Bias, so this is the number of minutes to add to local
// time; for example, Bias -60 with DaylightBias -60 gives -120 during daylight time. A failed
// query returns 0.
int zoneBiasMinutes() {
    TIME_ZONE_INFORMATION zone;
    switch (::GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_DAYLIGHT: return static_cast<int>(zone.Bias + zone.DaylightBias);
        case TIME_ZONE_ID_STANDARD: return static_cast<int>(zone.Bias + zone.StandardBias);
        case TIME_ZONE_ID_UNKNOWN: return static_cast<int>(zone.Bias);
        default: return 0;
    }
}

// For example, 13:05:30.250 gives 46800 + 300 + 30 + 0.25 = 47130.25.
double secondsSinceMidnight() {
    const LocalTime now = localNow();
    return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.millisecond / 1000.0;
}

void sleepMs(int milliseconds) {
    // Zero or a negative count returns at once, with no Sleep(0) call.
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
