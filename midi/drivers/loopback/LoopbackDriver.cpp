/*
 * Provides in-process MIDI ports whose far ends a test or emulator drives. For an output, send
 * copies each message into a queue. One carrier thread per open output takes the jobs one at a
 * time, applies a snapshot of the far end's Behaviour, delivers the message to the far end's inbox
 * and finishes its completion. For an input, the far end's write feeds bytes into a SysExFramer
 * created at attach, under the end's mutex, on the writer's thread. Each open records the end's
 * unplug count; a later unplug changes the count, so that open stays dead even after the device is
 * plugged in again.
 */
#include "midi/drivers/loopback/LoopbackDriver.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "i18n/Translate.h"

namespace velmora::midi {

// ---- far end of an output ----

std::optional<std::vector<std::uint8_t>> LoopbackOutputEnd::receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups. A timeout with the inbox still empty gives
    // nullopt, and a zero limit just checks once.
    if (!arrived_.wait_for(lock, limit, [this] { return !inbox_.empty(); })) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> message = std::move(inbox_.front());
    inbox_.pop_front();
    return message;
}

std::size_t LoopbackOutputEnd::pending() const {
    std::lock_guard lock(mutex_);
    return inbox_.size();
}

void LoopbackOutputEnd::setRefuseOpen(bool refuse) {
    std::lock_guard lock(mutex_);
    behaviour_.refuseOpen = refuse;
}

void LoopbackOutputEnd::setRefuseSend(bool refuse) {
    std::lock_guard lock(mutex_);
    behaviour_.refuseSend = refuse;
}

void LoopbackOutputEnd::setSendTime(std::chrono::microseconds fixed, double bytesPerSecond) {
    std::lock_guard lock(mutex_);
    behaviour_.fixedTime = fixed;
    behaviour_.bytesPerSecond = bytesPerSecond;
}

void LoopbackOutputEnd::setNeverComplete(bool never) {
    std::lock_guard lock(mutex_);
    behaviour_.neverComplete = never;
}

void LoopbackOutputEnd::setUnplugged(bool unplugged, bool told) {
    std::lock_guard lock(mutex_);
    // Only a change from plugged in to unplugged adds to unplugs, so calling setUnplugged(true)
    // twice counts once.
    behaviour_.unplugs += unplugged && !behaviour_.unplugged ? 1 : 0;
    behaviour_.unplugged = unplugged;
    behaviour_.told = told;
}

bool LoopbackOutputEnd::unplugged() const {
    std::lock_guard lock(mutex_);
    return behaviour_.unplugged;
}

void LoopbackOutputEnd::setLocation(std::string location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

std::string LoopbackOutputEnd::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

bool LoopbackOutputEnd::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int LoopbackOutputEnd::openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
}

LoopbackOutputEnd::Behaviour LoopbackOutputEnd::behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

void LoopbackOutputEnd::deliver(std::vector<std::uint8_t> message) {
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(message));
    }
    // Notifying after the lock is released lets a waiting receive take the lock at once.
    arrived_.notify_all();
}

bool LoopbackOutputEnd::markOpen(bool open) {
    std::lock_guard lock(mutex_);
    // Only opening can be refused; closing always succeeds. openCount_ counts successful opens
    // only.
    if (open && (behaviour_.refuseOpen || behaviour_.unplugged)) {
        return false;
    }
    open_ = open;
    openCount_ += open ? 1 : 0;
    return true;
}

// ---- host side of an output: one thread carries the messages across, one at a time, each whole ----

class CLoopbackOutput : public MidiOutput {
  public:
    explicit CLoopbackOutput(std::shared_ptr<LoopbackOutputEnd> end)
        : end_(std::move(end)), openedAt_(end_->behaviour().unplugs), carrier_([this] { carry(); }) {}

    ~CLoopbackOutput() override {
        // close() ends the carrier's waits, and join() comes before markOpen(false), so nothing is
        // delivered after the end reports it is closed.
        close();
        carrier_.join();
        end_->markOpen(false);
    }

    bool send(Bytes message, std::shared_ptr<SendCompletion> done) override {
        // A refused send returns false without queueing and without finishing done.
        if (end_->behaviour().refuseSend) {
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            // The bytes are copied, so the caller's buffer may go away as soon as send returns.
            queue_.push_back({std::vector<std::uint8_t>(message.begin(), message.end()), std::move(done)});
        }
        wake_.notify_all();
        return true;
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

    bool gone() const override {
        const LoopbackOutputEnd::Behaviour b = end_->behaviour();
        // A silent unplug, where told is false, never makes gone() true; sends then just never
        // complete.
        return b.unplugs != openedAt_ && b.told;
    }

  private:
    struct Job {
        std::vector<std::uint8_t> bytes;
        std::shared_ptr<SendCompletion> done;
    };

    void carry() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            // After close, jobs still queued are drained here, each finished as failed through the
            // closed_ branch below.
            if (queue_.empty()) {
                return;  // closed with nothing left
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            const LoopbackOutputEnd::Behaviour b = end_->behaviour();
            const bool dead = b.unplugs != openedAt_;  // unplugged since it was opened
            if (closed_ || (dead && b.told)) {
                // The completion runs without mutex_ held, so a callback that calls send or close
                // does not block on it.
                lock.unlock();
                job.done->finish(false);
                lock.lock();
                continue;
            }
            // Fixed 1000 µs plus 4096 bytes at 3125 bytes/s gives 1000 + 1,310,720 = 1,311,720 µs.
            auto sendTime = b.fixedTime;
            if (b.bytesPerSecond > 0) {
                sendTime += std::chrono::microseconds(static_cast<std::int64_t>(
                    static_cast<double>(job.bytes.size()) * 1e6 / b.bytesPerSecond));
            }
            // Wait out the send time, or for ever when the port never completes; closing ends either wait.
            if (b.neverComplete || dead) {
                // Only close ends this wait, and the job is then reported unsent.
                wake_.wait(lock, [this] { return closed_; });
            } else if (sendTime.count() > 0) {
                wake_.wait_for(lock, sendTime, [this] { return closed_; });
            }
            // A close during the wait counts as not sent, and nothing is delivered.
            const bool sent = !closed_;
            lock.unlock();
            if (sent) {
                end_->deliver(std::move(job.bytes));
            }
            job.done->finish(sent);
            lock.lock();
        }
    }

    const std::shared_ptr<LoopbackOutputEnd> end_;
    const unsigned openedAt_;  // the end's unplugs when opened
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool closed_ = false;
    std::thread carrier_;  // last member: starts after everything it uses exists
};

// ---- far end of an input ----

bool LoopbackInputEnd::write(Bytes raw) {
    std::lock_guard lock(mutex_);
    // framer_ is empty while no host input is attached and after an unplug.
    if (!framer_ || unplugged_) {
        return false;
    }
    // feed runs with mutex_ held, so SysEx handlers are called on the writer's thread under this
    // lock.
    framer_->feed(raw);
    return true;
}

void LoopbackInputEnd::setRefuseOpen(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseOpen_ = refuse;
}

void LoopbackInputEnd::setUnplugged(bool unplugged, bool told) {
    std::lock_guard lock(mutex_);
    if (unplugged && !unplugged_) {
        ++unplugs_;
        framer_.reset();  // the handle open now hears nothing more, even once the device is back
    }
    unplugged_ = unplugged;
    told_ = told;
}

void LoopbackInputEnd::setLocation(std::string location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

std::string LoopbackInputEnd::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

bool LoopbackInputEnd::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

bool LoopbackInputEnd::toldGoneSince(unsigned attached) const {
    std::lock_guard lock(mutex_);
    return unplugs_ != attached && told_;
}

bool LoopbackInputEnd::isOpen() const {
    std::lock_guard lock(mutex_);
    return framer_.has_value();
}

std::optional<unsigned> LoopbackInputEnd::attach(SysExHandler handler) {
    std::lock_guard lock(mutex_);
    // Only one attachment at a time. The unplug count returned is the token that detach and
    // toldGoneSince compare against.
    if (refuseOpen_ || unplugged_ || framer_) {
        return std::nullopt;
    }
    framer_.emplace(std::move(handler));
    return unplugs_;
}

void LoopbackInputEnd::detach(unsigned attached) {
    std::lock_guard lock(mutex_);
    // Attached at 0, then unplug (count 1), replug and a new attach returning 1: the old input's
    // detach(0) leaves the new framer alone.
    if (unplugs_ == attached) {
        framer_.reset();
    }
}

class CLoopbackInput : public MidiInput {
  public:
    CLoopbackInput(std::shared_ptr<LoopbackInputEnd> end, unsigned attachedAt)
        : end_(std::move(end)), attachedAt_(attachedAt) {}
    // Detaching in the destructor waits out any delivery in progress, since detach takes the same
    // mutex write holds.
    ~CLoopbackInput() override { end_->detach(attachedAt_); }
    bool gone() const override { return end_->toldGoneSince(attachedAt_); }

  private:
    const std::shared_ptr<LoopbackInputEnd> end_;
    const unsigned attachedAt_;
};

// ---- the driver ----

namespace {

// The index-th of the ends that are plugged in.
template <typename End>
std::shared_ptr<End> endAt(const std::vector<std::shared_ptr<End>>& ends, int index) {
    // The index counts only plugged-in ends. With A, B unplugged and C, index 1 gives C. A
    // negative index never reaches 0 and gives nullptr.
    for (const auto& end : ends) {
        if (!end->unplugged() && index-- == 0) {
            return end;
        }
    }
    return nullptr;
}

template <typename End>
unsigned pluggedIn(const std::vector<std::shared_ptr<End>>& ends) {
    return static_cast<unsigned>(
        std::count_if(ends.begin(), ends.end(), [](const auto& end) { return !end->unplugged(); }));
}

}  // namespace

std::shared_ptr<LoopbackInputEnd> CLoopbackDriver::addInput(std::string name) {
    // The end is built outside the lock; only the push into the list is guarded.
    auto end = std::make_shared<LoopbackInputEnd>(std::move(name));
    std::lock_guard lock(mutex_);
    inputs_.push_back(end);
    return end;
}

std::shared_ptr<LoopbackOutputEnd> CLoopbackDriver::addOutput(std::string name) {
    auto end = std::make_shared<LoopbackOutputEnd>(std::move(name));
    std::lock_guard lock(mutex_);
    outputs_.push_back(end);
    return end;
}

unsigned CLoopbackDriver::portCount(Direction direction) {
    std::lock_guard lock(mutex_);
    // The count skips unplugged ends, so it matches the indexes endAt accepts.
    return direction == Direction::In ? pluggedIn(inputs_) : pluggedIn(outputs_);
}

std::string CLoopbackDriver::portName(Direction direction, unsigned index) {
    // A missing end gives an empty name rather than an error.
    const auto nameOf = [](const auto& end) { return end ? end->name() : std::string(); };
    const auto i = static_cast<int>(index);
    return direction == Direction::In ? nameOf(input(i)) : nameOf(output(i));
}

std::string CLoopbackDriver::portLocation(Direction direction, unsigned index) {
    const auto locationOf = [](const auto& end) { return end ? end->location() : std::string(); };
    const auto i = static_cast<int>(index);
    return direction == Direction::In ? locationOf(input(i)) : locationOf(output(i));
}

std::unique_ptr<MidiOutput> CLoopbackDriver::openOutput(int index, std::string* why) {
    auto end = output(index);
    // markOpen(true) is false while the end refuses opens or is unplugged; the message tells a
    // missing port from a refusal.
    if (!end || !end->markOpen(true)) {
        if (why != nullptr) {
            *why = end ? i18n::translate("Drivers", "the loopback output refused to open")
                       : i18n::translate("Drivers", "no such loopback output");
        }
        return nullptr;
    }
    std::unique_ptr<MidiOutput> opened =
        openWithThread(VELMORA_TEXT("Drivers", "loopback output's"), why,
                       [&end] { return std::make_unique<CLoopbackOutput>(end); });
    // If the output could not be made, the open mark is undone; openCount keeps the count it
    // already added.
    if (!opened) {
        end->markOpen(false);
    }
    return opened;
}

std::unique_ptr<MidiInput> CLoopbackDriver::openInput(int index, SysExHandler onSysEx, std::string* why) {
    auto end = input(index);
    // A missing end skips attach, and both cases give the same nullopt check below.
    const std::optional<unsigned> attachedAt = end ? end->attach(std::move(onSysEx)) : std::nullopt;
    if (!attachedAt) {
        if (why != nullptr) {
            *why = end ? i18n::translate("Drivers", "the loopback input refused to open")
                       : i18n::translate("Drivers", "no such loopback input");
        }
        return nullptr;
    }
    // The input keeps the end alive and keeps the unplug count it was attached at.
    return std::make_unique<CLoopbackInput>(std::move(end), *attachedAt);
}

std::shared_ptr<LoopbackInputEnd> CLoopbackDriver::input(int index) {
    std::lock_guard lock(mutex_);
    // The returned shared_ptr keeps the end alive after the lock is released.
    return endAt(inputs_, index);
}

std::shared_ptr<LoopbackOutputEnd> CLoopbackDriver::output(int index) {
    std::lock_guard lock(mutex_);
    return endAt(outputs_, index);
}

}  // namespace velmora::midi
