#pragma once
// Pending user-interface events during long parses and decodings: the message model calls
// EventStep or EventCheck as it works, and a hook set by the program processes the events,
// at most once every few milliseconds.
#include <functional>

namespace mail {

// Sets the routine that lets the user interface process pending events during long
// decodings (empty: none). It is called at most once every few milliseconds.
void SetProcessEventsHook(std::function<void()> hook);

// After a larger unit of work (a piece of some kilobytes): runs the hook when its interval
// has passed.
void EventCheck();

namespace detail {
inline constexpr unsigned kStepsPerClockCheck = 32;
inline unsigned EventSteps = 0;
} // namespace detail

// After a small unit of work (a line, a part): asking the clock for every one of a few
// hundred thousand lines would cost more than the work, so it is asked every few steps.
inline void EventStep() {
    if (++detail::EventSteps % detail::kStepsPerClockCheck == 0)
        EventCheck();
}

// Marks one parse or decoding; the outermost one gives the hook its first chance after the
// first few steps, nested ones share its interval.
class TEventPumpScope {
public:
    TEventPumpScope();
    ~TEventPumpScope();
    TEventPumpScope(const TEventPumpScope&) = delete;
    TEventPumpScope& operator=(const TEventPumpScope&) = delete;
};

} // namespace mail
