/*
 * Moves raw MIDI bytes between a RawChannel and the rest of the program, with one writer thread
 * per CRawOutput and one reader thread per CRawInput, each built by create through withWakeup.
 * Every poll these threads make also watches the object's wake-up pipe, which is how destruction
 * and close stop them. send queues a copy of the message under mutex_, and run takes the jobs one
 * at a time. transmit writes every byte through writeAll and waitWritable, then waits in
 * waitUntilSent for the channel's queue to empty. A failed or stalled message sets broken_, and
 * the reader sets ended_ when the device errs or hangs up.
 */
#include "midi/drivers/stream/RawStream.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "i18n/Translate.h"

namespace velmora::midi {

namespace {

using Clock = std::chrono::steady_clock;

// Error and hang-up events, which count only once the wanted event is missing or the input has
// been read dry.
constexpr short kTrouble = POLLERR | POLLHUP | POLLNVAL;

int millisecondsUntil(Clock::time_point deadline) {
    // Rounds up, so a deadline 0.3 ms away gives 1 rather than a 0 that would return from poll at
    // once; 1500.2 ms gives 1501, a past deadline 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

SysResult pollAll(std::vector<pollfd>& fds, int timeoutMs) {
    for (pollfd& p : fds) {
        p.revents = 0;
    }
    return sysCall([&] { return ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs); });
}

// A reader or a writer: make(wake) builds it around its wake-up pipe, and it starts its thread. Nothing, with
// the reason, when the pipe or the thread cannot be had. `pipe` and `thread` are marked VELMORA_TEXT.
template <typename Make>
auto withWakeup(const char* pipe, const char* thread, std::string* why, Make make)
    -> decltype(make(std::declval<CWakeup>())) {
    CWakeup wake;
    // errno is read straight after the failed pipe so that nothing in between can overwrite it.
    if (!wake.valid()) {
        if (why != nullptr) {
            *why = errorText(i18n::translate("Drivers", pipe), errno);
        }
        return nullptr;
    }
    // The pipe moves into the object, whose constructor starts the thread.
    return openWithThread(thread, why, [&] { return make(std::move(wake)); });
}

}  // namespace

// ---- output ----

std::unique_ptr<CRawOutput> CRawOutput::create(std::shared_ptr<RawChannel> channel, RawLimits limits,
                                               std::string* why) {
    return withWakeup(
        VELMORA_TEXT("Drivers", "cannot create the output's wake-up pipe"),
        VELMORA_TEXT("Drivers", "output's writer"), why, [&](CWakeup wake) {
            return std::unique_ptr<CRawOutput>(new CRawOutput(std::move(channel), limits, std::move(wake)));
        });
}

CRawOutput::CRawOutput(std::shared_ptr<RawChannel> channel, RawLimits limits, CWakeup wake)
    : channel_(std::move(channel)), limits_(limits), wake_(std::move(wake)), writer_([this] { run(); }) {}

CRawOutput::~CRawOutput() {
    // close lets run leave its loop; join must come first so that released marks the output free
    // only after the writer has stopped.
    close();
    writer_.join();
    channel_->released(Direction::Out);
}

bool CRawOutput::send(Bytes message, std::shared_ptr<SendCompletion> done) {
    // Every job ends with done->finish, so a null completion is refused up front; on a false
    // return done is not finished.
    if (!done) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_ || broken_) {
            return false;
        }
        // The bytes are copied, so the caller's buffer may go once send returns.
        queue_.push_back({std::vector<std::uint8_t>(message.begin(), message.end()), std::move(done)});
    }
    queued_.notify_one();
    return true;
}

void CRawOutput::close() {
    std::deque<Job> pending;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending.swap(queue_);
    }
    // The wake-up ends a wait for buffer space or for the queue to empty; the writer then gives up on the
    // message it holds.
    wake_.signal();
    queued_.notify_all();
    // Completions run outside the lock, so a callback that calls send or close does not deadlock
    // on the non-recursive mutex.
    for (Job& job : pending) {
        job.done->finish(false);
    }
}

bool CRawOutput::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

bool CRawOutput::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

bool CRawOutput::closing() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void CRawOutput::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        // An empty queue after the wait means closed_ is set, and the writer ends.
        if (queue_.empty()) {
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (closed_ || broken_) {
            lock.unlock();
            job.done->finish(false);
            lock.lock();
            continue;
        }
        // The lock is dropped for the write, so send and close stay usable while a slow device is
        // being fed.
        lock.unlock();
        const SendOutcome outcome = transmit(job.bytes);
        if (outcome != SendOutcome::sent) {
            // What is left of a message that will not complete is of no use to the device.
            channel_->discardOutput();
        }
        lock.lock();
        // An abandoned message marks nothing, since only closing abandons one; a stall sets
        // broken_ but not gone_.
        if (outcome == SendOutcome::failed || outcome == SendOutcome::stalled) {
            // Part of the message may have reached the device, and the device is probably gone: a later
            // message would follow a torn one.
            broken_ = true;
            gone_ = gone_ || outcome == SendOutcome::failed;
        }
        lock.unlock();
        job.done->finish(outcome == SendOutcome::sent);
        lock.lock();
    }
}

CRawOutput::SendOutcome CRawOutput::transmit(const std::vector<std::uint8_t>& bytes) {
    const SendOutcome written = writeAll(bytes);
    return written == SendOutcome::sent ? waitUntilSent() : written;
}

CRawOutput::SendOutcome CRawOutput::writeAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    // Progress is measured from the last write that moved bytes, so with stall at 2000 ms a
    // message that takes 5 s but moves bytes every second still succeeds.
    Clock::time_point lastProgress = Clock::now();
    while (written < bytes.size()) {
        if (closing()) {
            return SendOutcome::abandoned;
        }
        const IoResult result = channel_->write(Bytes(bytes).subspan(written));
        if (result.status == IoStatus::ok && result.count > 0) {
            // The min keeps written within the message even if the channel reports more than it
            // was offered.
            written += std::min(result.count, bytes.size() - written);
            lastProgress = Clock::now();
            continue;
        }
        // ended and failed both fail the message; ok with zero bytes is treated like wouldBlock.
        if (result.status != IoStatus::ok && result.status != IoStatus::wouldBlock) {
            return SendOutcome::failed;
        }
        switch (waitWritable(lastProgress + limits_.stall)) {
            case Wait::ready:
                break;
            case Wait::woken:
                return SendOutcome::abandoned;
            case Wait::timedOut:
                return SendOutcome::stalled;
            case Wait::failed:
                return SendOutcome::failed;
        }
    }
    return SendOutcome::sent;
}

CRawOutput::Wait CRawOutput::waitWritable(Clock::time_point deadline) {
    std::vector<pollfd> fds = channel_->pollDescriptors(Direction::Out);
    const std::size_t deviceFds = fds.size();
    // The wake-up pipe goes last, so fds.back() is it and the first deviceFds entries belong to
    // the channel.
    fds.push_back({wake_.fd(), POLLIN, 0});
    const SysResult polled = pollAll(fds, millisecondsUntil(deadline));
    if (polled.failed()) {
        return Wait::failed;
    }
    // The wake-up is checked before the timeout, so a close that coincides with a stall reports
    // abandoned.
    if (fds.back().revents != 0) {
        return Wait::woken;
    }
    if (polled.value == 0) {
        return Wait::timedOut;
    }
    const short events = channel_->readyEvents(Direction::Out, std::span(fds.data(), deviceFds));
    // POLLOUT together with an error still returns ready; the next write then reports the failure.
    if ((events & POLLOUT) == 0 && (events & kTrouble) != 0) {
        return Wait::failed;
    }
    return Wait::ready;
}

CRawOutput::SendOutcome CRawOutput::waitUntilSent() {
    // The maximum makes the first reading count as progress.
    std::size_t lastQueued = std::numeric_limits<std::size_t>::max();
    Clock::time_point lastProgress = Clock::now();
    std::vector<pollfd> wake = {{wake_.fd(), POLLIN, 0}};
    for (;;) {
        const IoResult queued = channel_->queuedOutput();
        if (queued.status != IoStatus::ok) {
            return SendOutcome::failed;
        }
        // Zero also comes from a channel that cannot tell, which goes straight to drain.
        if (queued.count == 0) {
            break;
        }
        if (queued.count < lastQueued) {
            lastQueued = queued.count;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress >= limits_.stall) {
            return SendOutcome::stalled;
        }
        // Polled rather than handed to a blocking drain, so that closing does not wait for the device.
        const SysResult polled = pollAll(wake, static_cast<int>(limits_.queuePoll.count()));
        if (polled.failed()) {
            return SendOutcome::failed;
        }
        if (polled.value > 0) {
            return SendOutcome::abandoned;
        }
    }
    // Checked before drain, which the channel may let block.
    if (closing()) {
        return SendOutcome::abandoned;
    }
    return channel_->drain() ? SendOutcome::sent : SendOutcome::failed;
}

// ---- input ----

std::unique_ptr<CRawInput> CRawInput::create(std::shared_ptr<RawChannel> channel, SysExHandler onSysEx,
                                             std::string* why) {
    return withWakeup(VELMORA_TEXT("Drivers", "cannot create the input's wake-up pipe"),
                      VELMORA_TEXT("Drivers", "input's reader"), why, [&](CWakeup wake) {
                          return std::unique_ptr<CRawInput>(
                              new CRawInput(std::move(channel), std::move(onSysEx), std::move(wake)));
                      });
}

CRawInput::CRawInput(std::shared_ptr<RawChannel> channel, SysExHandler onSysEx, CWakeup wake)
    : channel_(std::move(channel)),
      framer_(std::move(onSysEx)),
      wake_(std::move(wake)),
      reader_([this] { run(); }) {}

CRawInput::~CRawInput() {
    // The signal ends the reader's poll; ended_ is left false, so closing is not reported as gone.
    wake_.signal();
    reader_.join();
    channel_->released(Direction::In);
}

void CRawInput::run() {
    std::vector<pollfd> fds = channel_->pollDescriptors(Direction::In);
    const std::size_t deviceFds = fds.size();
    if (deviceFds == 0) {
        // Without descriptors, poll would wait on the pipe alone and never see the device.
        ended_ = true;  // nothing to wait on: the device could not even be asked
        return;
    }
    fds.push_back({wake_.fd(), POLLIN, 0});
    std::array<std::uint8_t, 4096> buffer{};
    // Reads per wake-up before the wake-up pipe is looked at again, so that a device that never stops
    // sending cannot hold up closing.
    constexpr int kReadsPerPoll = 16;
    for (;;) {
        // No timeout: only the device or the wake-up pipe ends the wait.
        if (pollAll(fds, -1).failed()) {
            break;
        }
        if (fds.back().revents != 0) {
            return;  // closing
        }
        const short events = channel_->readyEvents(Direction::In, std::span(fds.data(), deviceFds));
        bool gone = false;
        // No POLLIN means nothing to read, so any trouble bit ends the reader at once.
        bool drained = (events & POLLIN) == 0;
        for (int reads = 0; !drained && reads < kReadsPerPoll; ++reads) {
            const IoResult result = channel_->read(buffer);
            if (result.status == IoStatus::ok && result.count > 0) {
                framer_.feed(Bytes(buffer.data(), std::min(result.count, buffer.size())));
                continue;
            }
            // wouldBlock or a zero-byte read leaves the reader for the next poll; ended or failed
            // means the device is gone.
            gone = result.status != IoStatus::wouldBlock && result.status != IoStatus::ok;
            drained = true;
        }
        // A hang-up is taken only after whatever arrived before it has been read.
        if (gone || (drained && (events & kTrouble) != 0)) {
            break;
        }
    }
    // Reached only when poll fails or the device ends, never on closing.
    ended_ = true;
}

}  // namespace velmora::midi
