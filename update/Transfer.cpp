#include "update/Transfer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "firmware/FirmwareImages.h"
#include "update/Messages.h"
#include "update/Texts.h"
#include "update/UpdateView.h"

namespace velmora {

namespace {

// Reads ask for up to this many bytes more than they need (see readFlash).
constexpr std::uint32_t kReadTags = 32;

WaitOutcome outcomeOf(std::int32_t status) {
    switch (status) {
        case reply::kSuccess:
            return WaitOutcome::Accepted;
        case reply::kNotInUpdateMode:
            return WaitOutcome::NotInUpdateMode;
        case reply::kAborted:
            return WaitOutcome::Aborted;
        default:
            return WaitOutcome::Refused;
    }
}

// Sends one block until the device has it; 0, or -1 when the run ends (reported unless aborted).
//
// A send whose answer does not come within the block wait gets a grace wait more, in which a late answer
// still counts as its own. Past that the answer is given up and the block sent again, and from then on a
// success may be the late answer to any earlier send of this block: the block is read back and compared
// before it counts. A read-back whose reply came also settles every older answer, since the device answers in
// order.
int writeBlock(RunContext& run, const std::uint8_t* data, std::uint32_t address, std::uint32_t size,
               const StatusLine& status) {
    int failures = 0;
    bool doubt = false;
    for (;;) {
        run.send([&] { return run.sender.sendWriteRequest(run.sender.deviceCode(), data, address, size); });
        run.view.setStatus(status);
        RunContext::Reply r = run.await(TrafficLog::Wait::Block, run.timing.blockTimeout, isStatusAnswer);
        if (r.outcome == WaitOutcome::TimedOut) {
            r = run.await(TrafficLog::Wait::LateGrace, run.timing.lateGrace, isStatusAnswer);
        }
        WaitOutcome failure = r.outcome;
        if (r.outcome == WaitOutcome::Aborted) {
            return -1;
        }
        if (r.outcome == WaitOutcome::Accepted) {
            if (!doubt) {
                return 0;
            }
            const RunContext::ReadBack back = run.readFlash(address, size);
            if (back.outcome == WaitOutcome::Aborted) {
                return -1;
            }
            if (back.outcome == WaitOutcome::Accepted && std::memcmp(back.data, data, size) == 0) {
                return 0;
            }
            // A reply that came, right or wrong, leaves nothing older owed; one that did not leaves the
            // doubt.
            failure = back.outcome == WaitOutcome::Accepted ? WaitOutcome::Refused : back.outcome;
            doubt = failure == WaitOutcome::TimedOut;
        } else if (r.outcome == WaitOutcome::TimedOut) {
            doubt = true;
        }
        // A time-out and a refusal count alike; the kind of the last failure chooses the message.
        if (failures >= kBlockGiveUpAfter) {
            run.fail(failure == WaitOutcome::TimedOut ? FailReason::BlockTimedOut : FailReason::BlockRefused);
            return -1;
        }
        ++failures;
        run.resend(address, failure == WaitOutcome::TimedOut, failures);
        run.pause(run.timing.retryPause);
    }
}

// A verify read, asked again after a refusal or a lost answer within the limits a block write has: one
// lost reply must not fail a flash that holds the plan.
RunContext::ReadBack readBackBlock(RunContext& run, std::uint32_t address, std::uint32_t size) {
    for (int failures = 0;; ++failures) {
        const RunContext::ReadBack back = run.readFlash(address, size);
        const bool failed = back.outcome == WaitOutcome::TimedOut || back.outcome == WaitOutcome::Refused;
        if (!failed || failures >= kBlockGiveUpAfter) {
            return back;
        }
        run.resend(address, back.outcome == WaitOutcome::TimedOut, failures + 1);
        run.pause(run.timing.retryPause);
    }
}

const FirmwareImage* imageOrFail(RunContext& run, std::uint32_t imageId) {
    const FirmwareImage* image = loadImage(imageId);
    if (image == nullptr) {
        run.fail(FailReason::ImageMissing);  // a build without this image: nothing of it can be written
    }
    return image;
}

}  // namespace

const char* failureText(FailReason why) {
    switch (why) {
        case FailReason::StandInRefused:
            return texts::kStandInRefused;
        case FailReason::CantOpenOut:
        case FailReason::OutputFailed:
            return texts::kCantOpenOut;
        case FailReason::CantOpenIn:
            return texts::kCantOpenIn;
        case FailReason::IdentityTimedOut:
        case FailReason::BeginTimedOut:
            return texts::kTimeOut1;
        case FailReason::IdentityRefused:
        case FailReason::OtherModel:
            return texts::kIllegalDevice;
        case FailReason::NotInUpdateMode:
            return texts::kSetUpdateMode;
        case FailReason::BlockTimedOut:
            return texts::kTimeOut2;
        case FailReason::EraseTimedOut:
            return texts::kTimeOut3;
        case FailReason::NoWorker:
        case FailReason::BeginRefused:
        case FailReason::EraseRefused:
        case FailReason::BlockRefused:
        case FailReason::ImageMissing:
        case FailReason::EndTimedOut:
            return texts::kTransferError;
        case FailReason::Disconnected:
            return texts::kDisconnected;
        case FailReason::None:
        case FailReason::BootReadBackFailed:
        case FailReason::VerifyDiffers:
        case FailReason::VerifyUnreadable:
            break;
    }
    return nullptr;
}

bool isStatusAnswer(const Answer& a) {
    return a.kind == Answer::Kind::Status || a.kind == Answer::Kind::Done;
}

bool isAnyAnswer(const Answer&) {
    return true;
}

RunContext::Reply RunContext::await(TrafficLog::Wait what, std::chrono::milliseconds limit,
                                    const Accepts& accepts) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto deadline = began + limit;
    TrafficLog* const log = trafficLog();
    const auto timedOut = [&] {
        if (log != nullptr) {
            log->timedOut(what, limit);
        }
        return Reply{WaitOutcome::TimedOut, {}};
    };
    CWaitEnder* const ender = timing.ender.get();
    // A missed answer, and every so often a long wait, ask whether the device is still there: a platform
    // that says nothing of an unplug must not cost 30 seconds, or 32 sends into nothing.
    auto nextLook = Clock::now() + midi::kPresenceCheck;
    const auto gone = [&](bool missed) {
        const bool look = missed || Clock::now() >= nextLook;
        if (look) {
            nextLook = Clock::now() + midi::kPresenceCheck;
        }
        if (!deviceGone || !deviceGone(look)) {
            return false;
        }
        fail(FailReason::Disconnected);
        return true;
    };
    for (;;) {
        if (ender != nullptr && ender->take()) {
            return gone(true) ? Reply{WaitOutcome::Aborted, {}} : timedOut();
        }
        if (gone(false)) {
            return {WaitOutcome::Aborted, {}};
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const milliseconds slice = ender != nullptr ? milliseconds(1) : midi::kPresenceCheck;
        const std::optional<Answer> a = replies.takeAnswer(std::clamp(left, milliseconds(0), slice));
        if (!a) {
            if (left <= slice) {
                return gone(true) ? Reply{WaitOutcome::Aborted, {}} : timedOut();
            }
            continue;
        }
        const bool taken = a->status == reply::kAborted || accepts(*a);
        if (log != nullptr && a->status != reply::kAborted) {
            log->answer(what, *a, answerData(*a), taken,
                        std::chrono::duration_cast<milliseconds>(Clock::now() - began));
        }
        if (taken) {
            return {outcomeOf(a->status), *a};
        }
    }
}

RunContext::ReadBack RunContext::readFlash(std::uint32_t address, std::uint32_t count) {
    // A ReadReply tells nothing of its request but how many bytes it carries. Each read asks for a few bytes
    // more than needed (spilling before the range, or after it at address 0), a number that changes from read
    // to read, so that a late reply to an earlier read is never taken for this one's.
    const std::uint32_t extra = readSerial++ % kReadTags;
    const bool spillBefore = address >= extra;
    const std::uint32_t length = count + extra;
    replies.setReadBackOffset(0);
    send([&] { return sender.sendReadRequest(spillBefore ? address - extra : address, length); });
    const Reply r = await(TrafficLog::Wait::ReadBack, timing.readBackTimeout, [length](const Answer& a) {
        return a.kind == Answer::Kind::Read && a.readLength == static_cast<std::int32_t>(length);
    });
    if (TrafficLog* log = trafficLog(); log != nullptr && r.outcome != WaitOutcome::Aborted) {
        log->readBack(address, count, r.outcome == WaitOutcome::Accepted);
    }
    if (r.outcome != WaitOutcome::Accepted) {
        return {r.outcome == WaitOutcome::NotInUpdateMode ? WaitOutcome::Refused : r.outcome};
    }
    return {WaitOutcome::Accepted, replies.readBackData() + r.answer.dataOffset + (spillBefore ? extra : 0)};
}

void RunContext::fail(FailReason why) {
    const char* text = failureText(why);
    fail(why, text != nullptr ? text : "", text != nullptr ? texts::shown(text) : "");
}

void RunContext::fail(FailReason why, const std::string& english, const std::string& shown) {
    report.result = RunReport::Result::Failed;
    report.reason = why;
    report.message = english;
    report.shownMessage = shown;
    report.detail = why == FailReason::Disconnected ? texts::shown(texts::kReconnect) : std::string();
    if (!english.empty()) {
        view.showError(withDetail(shown, report.detail));
    }
    restoreControls();
}

std::string withDetail(const std::string& message, const std::string& detail) {
    return detail.empty() ? message : message + "\n" + detail;
}

void RunContext::pause(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
}

void RunContext::resend(std::uint32_t address, bool timedOut, int count) {
    ++report.resends;
    view.requestRepeated(address, timedOut, count);
    if (TrafficLog* log = trafficLog()) {
        log->resent(address, timedOut, count);
    }
}

TrafficLog* RunContext::trafficLog() const {
    return sender.trafficLog();
}

midi::Bytes RunContext::answerData(const Answer& a) const {
    // Only what the reply delivered into the read-back buffer, never past it.
    if (a.kind != Answer::Kind::Read || a.dataOffset < 0 || a.readLength <= 0 ||
        replies.readBackCapacity() == 0 ||
        static_cast<std::size_t>(a.dataOffset) + static_cast<std::size_t>(a.readLength) >
            replies.readBackCapacity()) {
        return {};
    }
    return {replies.readBackData() + a.dataOffset, static_cast<std::size_t>(a.readLength)};
}

int checkBootRegion(RunContext& run, bool& needBootRegion) {
    needBootRegion = true;
    const FirmwareImage* boot = imageOrFail(run, kBootImageId);
    if (boot == nullptr) {
        return -1;
    }
    // Exactly the four bytes the device is known to answer: no tag, and any answer counts.
    run.replies.setReadBackOffset(0);
    run.send([&] { return run.sender.sendReadRequest(kBootVersionAddress, kBootVersionLength); });
    const RunContext::Reply r =
        run.await(TrafficLog::Wait::BootVersion, run.timing.replyTimeout, isAnyAnswer);
    if (r.outcome == WaitOutcome::Aborted) {
        return -1;
    }
    if (r.outcome != WaitOutcome::Accepted) {
        run.fail(FailReason::BootReadBackFailed);  // the window says nothing of it: the controls come back
        return -1;
    }
    // Only bytes this reply delivered count; anything it did not deliver counts as different.
    const Answer& a = r.answer;
    needBootRegion = !(a.kind == Answer::Kind::Read && a.dataOffset >= 0 &&
                       a.readLength >= static_cast<std::int32_t>(kBootVersionLength) &&
                       std::memcmp(run.replies.readBackData() + a.dataOffset,
                                   boot->data + kBootVersionAddress, kBootVersionLength) == 0);
    return 0;
}

int eraseRegion(RunContext& run, std::uint32_t address, std::uint32_t size) {
    int failures = 0;
    for (;;) {
        run.view.setProgressRange(0, 10);
        run.send([&] { return run.sender.sendEraseRequest(run.sender.deviceCode(), address, size); });
        run.view.setProgressPos(1);
        run.view.setStatus({StatusLine::Kind::Erasing});
        switch (run.await(TrafficLog::Wait::Erase, run.timing.replyTimeout, isStatusAnswer).outcome) {
            case WaitOutcome::TimedOut:
                run.fail(FailReason::EraseTimedOut);  // an erase that went unanswered is never repeated
                return -1;
            case WaitOutcome::Accepted:
                run.view.setProgressPos(10);
                return 0;
            case WaitOutcome::Aborted:
                return -1;
            case WaitOutcome::Refused:
            case WaitOutcome::NotInUpdateMode:
                break;
        }
        if (failures >= kEraseGiveUpAfter) {
            run.fail(FailReason::EraseRefused);
            return -1;
        }
        ++failures;
        run.resend(address, false, failures);
        run.pause(run.timing.retryPause);
    }
}

int writeImage(RunContext& run, const FlashStep& row) {
    const FirmwareImage* image = imageOrFail(run, row.imageId);
    if (image == nullptr) {
        return -1;
    }
    const std::uint32_t address = row.address;
    const auto imageSize = static_cast<std::int32_t>(rowBytes(row, image->size));
    run.view.setProgressRange(0, imageSize);
    for (std::int32_t offset = 0; offset < imageSize;) {
        const std::int32_t blockSize = std::min(static_cast<std::int32_t>(kBlockSize), imageSize - offset);
        if (writeBlock(run, image->data + offset, address + static_cast<std::uint32_t>(offset),
                       static_cast<std::uint32_t>(blockSize),
                       {StatusLine::Kind::DataTransmit, offset, imageSize}) != 0) {
            return -1;
        }
        offset += blockSize;
        run.report.bytesWritten += blockSize;
        run.view.setProgressPos(offset);
        run.view.bytesProgress(run.report.bytesWritten, run.bytesTotal);
    }
    return 0;
}

int runFlashPlan(RunContext& run) {
    bool needBootRegion = true;
    if (checkBootRegion(run, needBootRegion) != 0) {
        return -1;
    }
    run.bootRegionWritten = needBootRegion;
    run.report.bootRegionSkipped = !needBootRegion;
    run.bytesTotal = 0;
    for (const FlashStep& row : FlashPlan) {
        if (row.kind == FlashStep::Write && (!inBootRegion(row) || needBootRegion)) {
            run.bytesTotal += stepBytes(row);
        }
    }
    run.view.bytesProgress(0, run.bytesTotal);
    for (int n = 1; n <= kFlashPlanSteps; ++n) {
        const FlashStep& row = FlashPlan[static_cast<std::size_t>(n - 1)];
        run.view.setStepText(texts::stepCounter(n, kFlashPlanSteps));
        const bool skipped = inBootRegion(row) && !needBootRegion;
        run.view.stepStarted(n, row, skipped);
        if (skipped) {
            continue;
        }
        const int result =
            row.kind == FlashStep::Erase ? eraseRegion(run, row.address, row.size) : writeImage(run, row);
        if (result != 0) {
            return -1;
        }
    }
    return 0;
}

int verifyFlashPlan(RunContext& run) {
    const auto started = std::chrono::steady_clock::now();
    for (const FlashStep& row : FlashPlan) {
        if (row.kind != FlashStep::Write || (inBootRegion(row) && !run.bootRegionWritten)) {
            continue;
        }
        const FirmwareImage* image = imageOrFail(run, row.imageId);
        if (image == nullptr) {
            return -1;
        }
        const std::uint32_t total = rowBytes(row, image->size);
        for (std::uint32_t offset = 0; offset < total; offset += kBlockSize) {
            const std::uint32_t n = std::min(kBlockSize, total - offset);
            const std::uint32_t address = row.address + offset;
            const RunContext::ReadBack back = readBackBlock(run, address, n);
            if (back.outcome == WaitOutcome::Aborted) {
                return -1;
            }
            if (back.outcome != WaitOutcome::Accepted) {
                run.fail(FailReason::VerifyUnreadable,
                         texts::verifyUnreadable(row.imageId, address, i18n::Language::English),
                         texts::verifyUnreadable(row.imageId, address));
                return -1;
            }
            const auto [got, want] = std::mismatch(back.data, back.data + n, image->data + offset);
            if (got != back.data + n) {
                const auto at = address + static_cast<std::uint32_t>(got - back.data);
                run.fail(FailReason::VerifyDiffers,
                         texts::verifyFailed(row.imageId, at, i18n::Language::English),
                         texts::verifyFailed(row.imageId, at));
                return -1;
            }
        }
    }
    run.report.verified = true;
    run.report.verifyTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return 0;
}

}  // namespace velmora
