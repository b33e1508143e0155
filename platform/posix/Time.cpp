/*
 * Reads the wall clock through one helper that splits it into local calendar fields, then builds
 * the local date and time, the zone offset and the seconds since midnight from that; sleepMs keeps
 * sleeping through signals until the whole span has passed.
 */
#include <time.h>

#include <cerrno>

#include "platform/Platform.h"

namespace platform {

namespace {

bool localBrokenDown(tm& local, long& nanoseconds) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    nanoseconds = now.tv_nsec;
    // If localtime_r fails, the callers return their defaults: an untouched LocalTime, or a bias
    // of 0.
    return ::localtime_r(&now.tv_sec, &local) != nullptr;
}

}  // namespace

LocalTime localNow() {
    tm local {};
    long nanoseconds = 0;
    LocalTime result;
    if (!localBrokenDown(local, nanoseconds)) return result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.weekday = local.tm_wday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    // Nanoseconds are cut down to whole milliseconds, so 999,999,999 ns gives 999.
    result.millisecond = static_cast<int>(nanoseconds / 1000000);
    return result;
}

int zoneBiasMinutes() {
    tm local {};
    long nanoseconds = 0;
    if (!localBrokenDown(local, nanoseconds)) return 0;
    // tm_gmtoff is in seconds east of UTC and the sign is flipped, so a zone two hours east (7200
    // s) gives -120.
    return static_cast<int>(-(local.tm_gmtoff / 60));
}

double secondsSinceMidnight() {
    const LocalTime now = localNow();
    return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.millisecond / 1000.0;
}

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec remaining {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into remaining, so after a signal the loop sleeps only
    // for the rest; any other error ends the sleep early.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
