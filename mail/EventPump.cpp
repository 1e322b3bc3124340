#include "mail/EventPump.h"

#include <chrono>
#include <utility>

namespace mail {

namespace {

using Clock = std::chrono::steady_clock;

// As often as the POP3 client's waits let events through.
constexpr std::chrono::milliseconds kEventInterval{10};

struct TPumpState {
    std::function<void()> Hook;
    Clock::time_point Last;
    int Depth = 0;
};

TPumpState& State() {
    static TPumpState state;
    return state;
}

} // namespace

void SetProcessEventsHook(std::function<void()> hook) {
    State().Hook = std::move(hook);
}

void EventCheck() {
    TPumpState& state = State();
    if (!state.Hook)
        return;
    const auto now = Clock::now();
    if (now - state.Last < kEventInterval)
        return;
    state.Last = now;
    // A copy: an event handler may set another hook while this one runs.
    const std::function<void()> hook = state.Hook;
    hook();
}

TEventPumpScope::TEventPumpScope() {
    TPumpState& state = State();
    if (state.Depth++ == 0) {
        detail::EventSteps = 0;
        state.Last = Clock::now() - kEventInterval;
    }
}

TEventPumpScope::~TEventPumpScope() {
    --State().Depth;
}

} // namespace mail
