#pragma once
// Runs whose device loses answers on purpose: the wait for each lost answer is ended on that event (a
// CWaitEnder), so every wait may stay long and no answer that is merely late is ever taken for lost.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "emulator/CEmulatedDevice.h"
#include "support/TestTiming.h"
#include "update/UpdateCore.h"

namespace velmora::testing {

// Generous waits that the test ends itself through `ender`.
inline Timing endedTiming(const std::shared_ptr<CWaitEnder>& ender) {
    Timing t = successTiming();
    t.ender = ender;
    return t;
}

// How many of the device's requests have gone unanswered for good, from its counters.
using Unanswered = std::function<int(const emulator::EmulatorCounters&)>;

inline int lostAnswers(const emulator::EmulatorCounters& c) {
    return c.answersLost;
}

// Waits for the run to end, ending `waitsEach` of its waits for every request the device leaves unanswered
// (a block's lost answer: two, the block wait and the grace wait after it). False when `limit` passed first.
inline bool waitUntilIdleEndingWaits(const CUpdateCore& core, const emulator::CEmulatedDevice& device,
                                     CWaitEnder& ender, int waitsEach,
                                     const Unanswered& unanswered = lostAnswers,
                                     std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ended = 0;
    while (core.busy()) {
        const int now = unanswered(device.counters());
        if (now > ended) {
            ender.end((now - ended) * waitsEach);
            ended = now;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velmora::testing
