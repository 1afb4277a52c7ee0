#pragma once
// Every protocol time in one place. The defaults are the product's; tests scale them down so that a 30-second
// time-out costs milliseconds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "midi/CMidiOutPort.h"

namespace velmora {

// A send not done after this has hung, whatever the scale: a guard against a lost device, not protocol time.
inline constexpr std::chrono::milliseconds kSendBoundFloor{2000};

// A test's hand on the answer waits: each wait end() grants ends the wait in progress, or the next to begin,
// as if its time had run out. A test that knows an answer will never come ends that wait on the event instead
// of racing a short time-out that an answer merely delayed on a busy machine could also miss.
class CWaitEnder {
  public:
    void end(int waits = 1) { granted_.fetch_add(waits); }
    // True, once per wait granted, for the wait that asks.
    bool take() {
        int n = granted_.load();
        while (n > 0 && !granted_.compare_exchange_weak(n, n - 1)) {
        }
        return n > 0;
    }

  private:
    std::atomic<int> granted_{0};
};

struct Timing {
    std::chrono::milliseconds replyTimeout{30000};  // identity, begin, read-back, erase and end waits
    std::chrono::milliseconds blockTimeout{1000};   // one write block
    std::chrono::milliseconds beginPause{500};      // after the device has agreed to begin
    std::chrono::milliseconds retryPause{100};      // before a refused or unanswered request is sent again
    std::chrono::milliseconds lateGrace{1000};  // after the block wait: a late answer still counts as its own
    std::chrono::milliseconds readBackTimeout{
        5000};                                 // a block read back (4 KiB, 1.5 s of a 5-pin MIDI cable)
    std::chrono::milliseconds pollPeriod{50};  // reply processing
    midi::SendBound sendBound{};               // the longest wait for the platform to send one message
    // Replies are handled the moment they arrive, the poll period staying as the fallback; false handles them
    // on the poll period alone (kept for comparison in the benchmark).
    bool wakeOnArrival = true;
    // Tests only: waits end on this ender's word too (looked at every millisecond). None in the product.
    std::shared_ptr<CWaitEnder> ender;

    // Every protocol time multiplied by factor (0 < factor <= 1 in tests), rounded up: a wait is never cut
    // shorter than the factor says, and none is below 1 ms. The send bound keeps kSendBoundFloor under it.
    static Timing scaled(double factor) {
        Timing t;
        auto scale = [factor](std::chrono::milliseconds ms) {
            const auto v = static_cast<long long>(std::ceil(static_cast<double>(ms.count()) * factor - 1e-9));
            return std::chrono::milliseconds(v < 1 ? 1 : v);
        };
        t.replyTimeout = scale(t.replyTimeout);
        t.blockTimeout = scale(t.blockTimeout);
        t.beginPause = scale(t.beginPause);
        t.retryPause = scale(t.retryPause);
        t.lateGrace = scale(t.lateGrace);
        t.readBackTimeout = scale(t.readBackTimeout);
        t.pollPeriod = scale(t.pollPeriod);
        t.sendBound.base = std::max(scale(t.sendBound.base), kSendBoundFloor);
        return t;
    }
};

}  // namespace velmora
