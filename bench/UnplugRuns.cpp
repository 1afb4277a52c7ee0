/*
 * Times how long an update takes to report a lost device. timeUnplug starts an update core on a
 * host driver with a CErrorClock view. A watcher thread polls `taken()` every 200 µs and, once it
 * reaches `request`, stamps the time and calls `unplug`. After the worker ends, the result is the
 * gap between that stamp and the error box, or a problem text when the run failed for any reason
 * but Disconnected.
 */
#include "bench/UnplugRuns.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "emulator/CEmulatedDevice.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "update/UpdateCore.h"
#include "update/UpdateView.h"

namespace velmora::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the error box came, and what it said.
class CErrorClock : public UpdateView {
  public:
    explicit CErrorClock(int port) : port_(port) {}
    void setStatus(const StatusLine&) override {}
    void setStepText(const std::string&) override {}
    void setProgressRange(int, int) override {}
    void setProgressPos(int) override {}
    void enableControl(ControlId, bool) override {}
    // Written on the worker thread; read under the same mutex only after the worker has ended.
    void showError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        text_ = text;
        at_ = Clock::now();
    }
    // The same port both ways: `port` is used for input and output.
    int selectedInput() override { return port_; }
    int selectedOutput() override { return port_; }

    std::mutex mutex_;
    std::string text_;
    Clock::time_point at_{};

  private:
    const int port_;
};

}  // namespace

UnplugResult timeUnplug(midi::MidiDriver& host, int port, int request, const std::function<int()>& taken,
                        const std::function<void()>& unplug) {
    CErrorClock view(port);
    CUpdateCore core(host, view, Timing{});
    core.startPolling();
    std::atomic<bool> ended{false};
    Clock::time_point unpluggedAt{};
    std::thread watcher([&] {
        // Also stops when the run ends before the device has taken `request` messages; then
        // nothing is unplugged.
        while (!ended.load() && taken() < request) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ended.load()) {
            unpluggedAt = Clock::now();  // before: a driver may tell the core while unplug() still runs
            unplug();
        }
    });
    // onExecute starts the worker, and waitForWorker blocks until it is done; only after that is
    // `ended` set, so the watcher never unplugs a finished run.
    core.onExecute();
    core.waitForWorker();
    ended = true;
    watcher.join();
    UnplugResult r;
    std::lock_guard lock(view.mutex_);
    if (core.lastRun().reason != FailReason::Disconnected) {
        r.problem = "ended otherwise: " + (view.text_.empty() ? std::string("no message") : view.text_);
    } else {
        // An unplug stamped at 2.00 s and an error box at 2.35 s give 0.35.
        r.seconds = std::chrono::duration<double>(view.at_ - unpluggedAt).count();
    }
    return r;
}

UnplugResult timeLoopbackUnplug(int request, bool told) {
    midi::CLoopbackDriver driver;
    emulator::EmulatorConfig config;  // the USB link and flash times, at real time
    emulator::CEmulatedDevice device(driver, config);
    return timeUnplug(
        driver, 0, request, [&device] { return device.counters().messagesReceived; },
        [&device, told] {
            // Both ends are marked unplugged; `told` decides whether the ports are announced gone
            // or only drop off the list.
            device.outputEnd()->setUnplugged(true, told);
            device.inputEnd()->setUnplugged(true, told);
        });
}

#ifndef VELMORA_BENCH_ALSA_FAKE
bool alsaFakeBuilt() {
    return false;
}

// Without the fake kernel the result carries zero seconds and a problem text.
UnplugResult timeAlsaUnplug(int) {
    return {0, "not built with the fake kernel"};
}
#endif

}  // namespace velmora::bench
