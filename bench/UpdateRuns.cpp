/*
 * Runs `count` whole updates at once, each on its own loopback driver and emulated device, and
 * collects their timings. All units start polling first, then each is executed in turn. CEndCount
 * is then waited on until every worker that actually started has signalled its end, which fixes
 * the batch's wall time. Afterwards each unit's elapsed time, write-step time from CTimingView,
 * blocks written and the device's flash verdict are gathered into one RunResult per unit.
 */
#include "bench/UpdateRuns.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "emulator/CEmulatedDevice.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"
#include "update/UpdateView.h"

namespace velmora::bench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Notes only what the figures need: when write steps start and when their last block was accepted.
class CTimingView : public UpdateView {
  public:
    void setStatus(const StatusLine& status) override {
        std::lock_guard lock(mutex_);
        // Sticky: once a Completed status has been seen, later statuses do not clear it.
        completed_ = completed_ || status.kind == StatusLine::Kind::Completed;
    }
    void setStepText(const std::string&) override {}
    void setProgressRange(int, int) override {}
    // Only the time of the latest progress matters; it marks when the last block so far was
    // accepted.
    void setProgressPos(int) override {
        std::lock_guard lock(mutex_);
        lastProgress_ = Clock::now();
    }
    void enableControl(ControlId, bool) override {}
    void showError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        error_ = text;
    }
    int selectedInput() override { return 0; }
    int selectedOutput() override { return 0; }
    // The step before is closed first; a skipped write step is not counted as writing.
    void stepStarted(int, const FlashStep& row, bool skipped) override {
        std::lock_guard lock(mutex_);
        closeWriteStep();
        inWrite_ = !skipped && row.kind == FlashStep::Write;
        stepStart_ = Clock::now();
    }

    // After the worker has ended.
    double writeSeconds() {
        std::lock_guard lock(mutex_);
        closeWriteStep();
        return seconds(writeTime_);
    }
    bool completed() const {
        std::lock_guard lock(mutex_);
        // A run counts as completed only with a Completed status and no error shown.
        return completed_ && error_.empty();
    }
    std::string error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    void closeWriteStep() {
        // A write step adds only up to its last progress: a start at 1.0 s and a last block at 3.4
        // s add 2.4 s, and a step with no progress adds nothing.
        if (inWrite_ && lastProgress_ > stepStart_) {
            writeTime_ += lastProgress_ - stepStart_;
        }
        inWrite_ = false;
    }

    mutable std::mutex mutex_;
    bool inWrite_ = false;
    Clock::time_point stepStart_{};
    Clock::time_point lastProgress_{};
    Clock::duration writeTime_{};
    bool completed_ = false;
    std::string error_;
};

// Counts workers that have ended, for the one thread that waits for all of them.
class CEndCount {
  public:
    // The count changes under the lock, and waiters are woken after it is released.
    void add() {
        {
            std::lock_guard lock(mutex_);
            ++ended_;
        }
        changed_.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex_);
        // The predicate covers ends counted before the wait began, as well as spurious wakeups.
        changed_.wait(lock, [&] { return ended_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
};

// One device and the updater that drives it.
struct Unit {
    // Members are built in declaration order, so the driver exists before the device and the view
    // before the core that use them.
    Unit(const RunSetup& setup, CEndCount& ends)
        : device(driver, config(setup)), core(driver, view, setup.timing) {
        // Runs on the unit's worker when it ends: it stamps the end and counts it for runUpdates'
        // wait.
        core.setOnWorkerEnded([this, &ends] {
            ended = Clock::now();
            ends.add();
        });
    }

    static emulator::EmulatorConfig config(const RunSetup& setup) {
        emulator::EmulatorConfig c;
        c.scenario = setup.scenario;
        c.timeScale = setup.deviceScale;
        // Other fields keep the emulator's defaults; the device time scale comes from the setup.
        c.transcriptLines = 0;  // nobody reads it, and a thousand lines each would only cost time
        return c;
    }

    midi::CLoopbackDriver driver;
    emulator::CEmulatedDevice device;
    CTimingView view;
    Clock::time_point started{};
    Clock::time_point ended{};
    CUpdateCore core;  // last: its worker's last act writes `ended`
};

}  // namespace

BatchResult runUpdates(const RunSetup& setup, int count) {
    CEndCount ends;
    // Units live behind unique_ptr, so the `this` captured in each end callback stays valid while
    // the vector grows.
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < count; ++i) {
        units.push_back(std::make_unique<Unit>(setup, ends));
        // Polling starts for every unit before any update is executed.
        units.back()->core.startPolling();
    }

    BatchResult batch;
    const Clock::time_point start = Clock::now();
    int started = 0;
    for (auto& unit : units) {
        unit->started = Clock::now();
        unit->core.onExecute();
        // Only workers that started are waited for; counting a unit whose worker never started
        // would leave waitFor blocked.
        started += unit->core.workerStarted() ? 1 : 0;
    }
    ends.waitFor(started);
    // The batch time runs from the first execute to the last worker's end.
    batch.seconds = seconds(Clock::now() - start);

    for (auto& unit : units) {
        // Waited for again per unit so its figures are read only once its worker has finished.
        unit->core.waitForWorker();
        RunResult r;
        // A unit whose worker never ended keeps its zero end time and reports 0 seconds.
        r.seconds = unit->ended > unit->started ? seconds(unit->ended - unit->started) : 0;
        r.writeSeconds = unit->view.writeSeconds();
        r.blocks = unit->device.counters().blocksWritten;
        const emulator::FlashVerdict verdict = unit->device.verdict(emulator::builtInImages());
        r.completed = unit->view.completed() && verdict.ok;
        // The first reason found wins: the view's error, then an incomplete run, then the device's
        // verdict summary.
        r.problem = !unit->view.error().empty() ? unit->view.error()
                    : !unit->view.completed()   ? std::string("the run did not complete")
                    : !verdict.ok               ? verdict.summary
                                                : std::string();
        batch.runs.push_back(r);
    }
    return batch;
}

}  // namespace velmora::bench
