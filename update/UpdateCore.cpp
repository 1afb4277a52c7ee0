#include "update/UpdateCore.h"

#include <algorithm>
#include <system_error>

#include "firmware/FirmwareImages.h"
#include "update/Texts.h"
#include "update/Transfer.h"

namespace velmora {

CUpdateCore::CUpdateCore(midi::MidiDriver& driver, UpdateView& view, Timing timing)
    : driver_(driver),
      view_(view),
      timing_(timing),
      inPort_(driver),
      outPort_(driver, timing.sendBound),
      sender_(outPort_) {}

CUpdateCore::~CUpdateCore() {
    abort();
    timer_.stop();  // no reply processing may run on what goes away below
    waitForWorker();
}

void CUpdateCore::startPolling() {
    if (timing_.wakeOnArrival) {
        // Without this a reply waits up to a whole poll period in the queue, for every one of ~950 requests.
        inPort_.setArrivalHook([this] { timer_.wake(); });
    }
    timer_.start(static_cast<unsigned>(timing_.pollPeriod.count()), &CUpdateCore::onReplyTick,
                 reinterpret_cast<std::uintptr_t>(this));
}

void CUpdateCore::onReplyTick(std::uintptr_t core) {
    auto* self = reinterpret_cast<CUpdateCore*>(core);
    processReplies(self->inPort_, self->sender_, self->replies_);
}

void CUpdateCore::onExecute() {
    if (busy()) {
        view_.showError(texts::shown(texts::kInProgress));
        return;
    }
    workerStarted_ = false;
    // Execute's own refusals: the window says them; the report keeps them for owners that read it.
    // A port that would not open says why under the fixed text, where the platform gave a reason.
    const auto refuse = [this](FailReason why, std::string detail = {}) {
        const char* text = failureText(why);
        report_ = RunReport{RunReport::Result::Failed, why, text, texts::shown(text), std::move(detail)};
        view_.showError(withDetail(report_.shownMessage, report_.detail));
    };
    // Checked before any port opens: filler written over a real device's flash would leave it unusable.
    if (carriesStandInImages() && !driver_.reachesOnlyEmulatedDevices()) {
        refuse(FailReason::StandInRefused);
        return;
    }
    outPort_.close();
    if (!outPort_.open(view_.selectedOutput())) {
        refuse(FailReason::CantOpenOut, outPort_.lastError());
        return;
    }
    inPort_.close();
    if (!inPort_.open(view_.selectedInput())) {
        refuse(FailReason::CantOpenIn,
               inPort_.lastError());  // the output port stays open; the next Execute reopens it
        return;
    }
    enableControls(false);
    busy_.store(1);
    sender_.forgetSent();  // new ports: whether the link echoes is learnt again
    waitForWorker();       // the previous run has ended (busy was clear); collect its thread
    workerStarted_ = startWorker([this] {
        // busy clears only once the worker has made its last view call, so that an Execute pressed in
        // between is told "In Progress." rather than waiting here for a worker that waits for it.
        if (updateWorker()) {
            busy_.store(0);
        }
        if (onWorkerEnded_) {
            onWorkerEnded_();
        }
    });
    if (!workerStarted_) {
        restoreControls();
        refuse(FailReason::NoWorker);
    }
}

bool CUpdateCore::startWorker(std::function<void()> body) {
    try {
        worker_ = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CUpdateCore::abort() {
    if (aborted_.exchange(true)) {
        return;
    }
    abortReplies(replies_, outPort_, inPort_);
}

void CUpdateCore::waitForWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CUpdateCore::enableControls(bool enabled) {
    for (ControlId id : {ControlId::MidiIn, ControlId::MidiOut, ControlId::Execute, ControlId::Rescan}) {
        view_.enableControl(id, enabled);
    }
}

void CUpdateCore::restoreControls() {
    enableControls(true);
    busy_.store(0);
}

void CUpdateCore::enableExecute(bool enabled) {
    view_.enableControl(ControlId::Execute, enabled);
}

bool CUpdateCore::updateWorker() {
    bool restored = false;
    report_ = RunReport{};
    RunContext run{view_,
                   sender_,
                   replies_,
                   timing_,
                   [this, &restored] {
                       enableControls(true);
                       restored = true;
                   },
                   report_,
                   [this](bool lookInList) {
                       // Closing the window closes the ports: that is the abort's, not an unplug.
                       return !aborted_.load() && (outPort_.gone(lookInList) || inPort_.gone(lookInList));
                   }};
    runUpdate(run);
    if (report_.result == RunReport::Result::None) {
        report_.result = RunReport::Result::Aborted;  // every other way out has said how it ended
    }
    return restored;
}

namespace {

// The identity wait takes an IdentityReply, or a failure status from a device that answers with one.
bool isIdentityAnswer(const Answer& a) {
    return a.kind == Answer::Kind::Identity ||
           (a.kind == Answer::Kind::Status && a.status != reply::kSuccess);
}

}  // namespace

bool CUpdateCore::identify(RunContext& run) {
    // Sent like every request with nothing owed: what came before, while idle, is not its answer.
    if (run.send([this] { return sender_.sendIdentityRequest(); }) != 0) {
        // The abort closes the ports; a send it cut off is the abort's, not a port failure.
        if (!aborted_.load()) {
            run.fail(run.deviceGone(true) ? FailReason::Disconnected : FailReason::OutputFailed);
        }
        return false;
    }
    const RunContext::Reply identity =
        run.await(TrafficLog::Wait::Identity, timing_.replyTimeout, isIdentityAnswer);
    switch (identity.outcome) {
        case WaitOutcome::TimedOut:
            run.fail(FailReason::IdentityTimedOut);
            return false;
        case WaitOutcome::Aborted:
            return false;
        case WaitOutcome::Refused:
        case WaitOutcome::NotInUpdateMode:
            run.fail(FailReason::IdentityRefused);
            return false;
        case WaitOutcome::Accepted:
            break;
    }
    // Taken before the check: a rejected code stays the one replies are matched on until the next run.
    const std::uint8_t code = identity.answer.deviceCode;
    sender_.setDeviceCode(code);
    run.report.model = code;
    view_.deviceIdentified(code);
    if (std::find(AcceptedDeviceCodes.begin(), AcceptedDeviceCodes.end(), code) ==
        AcceptedDeviceCodes.end()) {
        run.fail(FailReason::OtherModel);
        return false;
    }
    sender_.setHostIdentityModel(code);
    return true;
}

bool CUpdateCore::beginUpdate(RunContext& run) {
    run.send([this] { return sender_.sendBeginUpdateRequest(); });
    view_.setStatus({StatusLine::Kind::Erasing});
    const WaitOutcome begin =
        run.await(TrafficLog::Wait::Begin, timing_.replyTimeout, isStatusAnswer).outcome;
    if (begin == WaitOutcome::TimedOut) {
        run.fail(FailReason::BeginTimedOut);
        return false;
    }
    view_.setStatus({});
    switch (begin) {
        case WaitOutcome::Accepted:
            run.pause(timing_.beginPause);
            return true;
        case WaitOutcome::NotInUpdateMode:
            run.fail(FailReason::NotInUpdateMode);
            return false;
        case WaitOutcome::Aborted:
            return false;
        default:
            run.fail(FailReason::BeginRefused);
            return false;
    }
}

void CUpdateCore::runUpdate(RunContext& run) {
    view_.setStepText(texts::stepCounter(0, kFlashPlanSteps));
    if (!identify(run)) {
        return;
    }
    if (dryRun_) {
        bool needBootRegion = true;
        if (checkBootRegion(run, needBootRegion) == 0) {
            run.report.bootRegionSkipped = !needBootRegion;
            run.report.result = RunReport::Result::Completed;
            run.restoreControls();
        }
        return;
    }
    if (!beginUpdate(run) || runFlashPlan(run) != 0) {
        return;
    }
    run.report.verifyStarted = verify_;
    if (verify_ && verifyFlashPlan(run) != 0) {
        return;
    }

    run.send([this] { return sender_.sendEndUpdateRequest(); });
    const RunContext::Reply end = run.await(TrafficLog::Wait::End, timing_.replyTimeout, isAnyAnswer);
    if (end.outcome == WaitOutcome::TimedOut) {
        run.fail(FailReason::EndTimedOut);
        return;
    }
    if (end.outcome == WaitOutcome::Aborted) {
        return;
    }
    run.report.endStatus = end.answer.status;
    run.report.result = RunReport::Result::Completed;
    view_.setStatus({StatusLine::Kind::Completed});  // whatever status the device ended with
    run.restoreControls();
    enableExecute(false);
}

}  // namespace velmora
