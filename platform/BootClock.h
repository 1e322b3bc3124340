#pragma once
// A clock that keeps counting while the machine sleeps, for schedules that must count real
// time: Qt's timers and the monotonic clock stand still during a suspend.
#include <cstdint>

namespace platform {

/// Milliseconds since the system started, the time asleep included.
std::int64_t BootClockMs();

} // namespace platform
