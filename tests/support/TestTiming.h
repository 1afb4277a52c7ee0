#pragma once
// The protocol times tests run with, one preset per kind of run; the product's own are Timing's defaults.

#include <chrono>

#include "update/Timing.h"

namespace velmora::testing {

using namespace std::chrono_literals;

// The product's waits, only the fixed pauses cut short: for devices that answer at once.
inline Timing quickTiming() {
    Timing t;
    t.beginPause = 5ms;
    t.retryPause = 1ms;
    return t;
}

// Generous waits for runs that succeed; a late answer on a loaded machine only costs a resend.
inline Timing successTiming() {
    Timing t = quickTiming();
    t.replyTimeout = 5000ms;
    t.blockTimeout = 1000ms;
    t.pollPeriod = 1ms;
    return t;
}

// For runs that must wait out one kind of wait: that wait shortened, every other as generous as for runs that
// succeed. The answers a run still gets within the shortened wait come in time on a loaded machine as well:
// what a late-scheduled thread costs is a few tens of milliseconds, not half a second.
inline Timing replyTimeoutTiming(std::chrono::milliseconds wait = 1000ms) {
    Timing t = successTiming();
    t.replyTimeout = wait;
    return t;
}
// The block wait and the grace wait after it, which a late answer must miss both to count as lost.
inline Timing blockTimeoutTiming(std::chrono::milliseconds wait = 250ms) {
    Timing t = successTiming();
    t.blockTimeout = wait;
    t.lateGrace = wait;
    return t;
}
inline Timing readBackTimeoutTiming(std::chrono::milliseconds wait = 1000ms) {
    Timing t = successTiming();
    t.readBackTimeout = wait;
    return t;
}

// Host time-outs a tenth of the product's, reply processing every millisecond.
inline Timing fastTiming() {
    Timing t = Timing::scaled(0.1);
    t.pollPeriod = 1ms;
    return t;
}

// Thousands of short runs with faults in them: the waits a lost answer costs short, the reply wait, which
// ends a run, as long as for one kind of time-out above.
inline Timing sweepTiming() {
    Timing t;
    t.replyTimeout = 1000ms;
    t.blockTimeout = 40ms;
    t.lateGrace = 40ms;
    t.readBackTimeout = 400ms;
    t.beginPause = 1ms;
    t.retryPause = 1ms;
    t.pollPeriod = 5ms;
    return t;
}

}  // namespace velmora::testing
