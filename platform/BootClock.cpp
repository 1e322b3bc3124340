/*
 * Turns the seconds and nanoseconds of CLOCK_BOOTTIME into whole milliseconds, rounding down.
 */
#include "platform/BootClock.h"

#include <ctime>

namespace platform {

std::int64_t BootClockMs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace platform
