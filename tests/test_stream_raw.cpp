// The writer and reader threads over a scripted channel: the parts a pty cannot show, which the ALSA driver
// relies on (a system queue that empties slowly or not at all, a failing drain, a device that vanishes
// between polls).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/drivers/stream/RawStream.h"
#include "support/Watchdog.h"

namespace velmora::midi {
namespace {

using namespace std::chrono_literals;
using Message = std::vector<std::uint8_t>;

constexpr auto kLimit = 5s;

// A message of the given length filled with 0x42 between F0 and F7; the length must be at least
// one.
Message sysex(std::size_t length) {
    Message m(length, 0x42);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

using testing::expectFinishes;

// A device whose answers the test sets. Poll descriptors are pipes: the output's is writable until the test
// blocks it, the input's is readable once per scripted read.
class FakeChannel : public RawChannel {
  public:
    // Both pipes get non-blocking ends. Filling the output pipe then stops once it is full, and
    // taking a wake-up byte never blocks.
    FakeChannel() {
        for (int* ends : {outPipe_, inPipe_}) {
            EXPECT_EQ(::pipe(ends), 0);
            for (int i = 0; i < 2; ++i) {
                ::fcntl(ends[i], F_SETFL, ::fcntl(ends[i], F_GETFL) | O_NONBLOCK);
            }
        }
    }
    // Closes every end still open; hangUpInput may already have closed one and set it to -1.
    ~FakeChannel() override {
        for (const int fd : {outPipe_[0], outPipe_[1], inPipe_[0], inPipe_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // ---- set by the test ----
    std::size_t chunk = SIZE_MAX;  // most bytes one write takes
    // A non-zero errno makes every write fail with that error and write nothing.
    int writeError = 0;
    // What drain reports.
    bool drainOk = true;
    std::deque<std::size_t> queueLevels;  // answers of queuedOutput, then `stuckLevel` for ever
    // The level returned once queueLevels has run out.
    std::size_t stuckLevel = 0;

    // Queues one read result and writes one wake-up byte to the input pipe. The input descriptor
    // then polls readable exactly while scripted reads remain, since read takes one byte per
    // script.
    void scriptRead(IoResult result, Message bytes = {}) {
        std::lock_guard lock(mutex_);
        reads_.push_back({result, std::move(bytes)});
        const char one = 1;
        EXPECT_EQ(::write(inPipe_[1], &one, 1), 1);
    }
    // The output descriptor stops being writable and writes would block.
    void blockOutput() {
        // Also fills the output pipe until a non-blocking write fails, so its descriptor no longer
        // polls writable.
        std::lock_guard lock(mutex_);
        blocked_ = true;
        const char fill[4096] = {};
        while (::write(outPipe_[1], fill, sizeof fill) > 0) {
        }
    }
    // Reads never run dry.
    void flood() {
        // The single wake-up byte is never taken, because read returns before touching the pipe
        // while flooding, so the input stays readable.
        std::lock_guard lock(mutex_);
        flooding_ = true;
        const char one = 1;
        EXPECT_EQ(::write(inPipe_[1], &one, 1), 1);
    }
    // The input descriptor reports a hang-up.
    void hangUpInput() {
        ::close(inPipe_[1]);
        // Closing the write end makes the read end poll as hung up once the pipe is empty. Setting
        // -1 keeps the destructor from closing it again.
        inPipe_[1] = -1;
    }

    // ---- seen by the test ----
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    Message written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    bool waitForLog(const std::string& entry) {
        std::unique_lock lock(mutex_);
        // Waits up to kLimit for the entry to be logged; returns false on timeout.
        return changed_.wait_for(lock, kLimit,
                                 [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
    }

    // ---- RawChannel ----
    std::vector<pollfd> pollDescriptors(Direction d) override {
        // One descriptor per direction: the output pipe's write end for POLLOUT and the input
        // pipe's read end for POLLIN.
        return {d == Direction::Out ? pollfd{outPipe_[1], POLLOUT, 0} : pollfd{inPipe_[0], POLLIN, 0}};
    }
    short readyEvents(Direction, std::span<pollfd> polled) override { return polled[0].revents; }

    IoResult write(Bytes bytes) override {
        std::lock_guard lock(mutex_);
        // An error takes precedence over blocking.
        if (writeError != 0) {
            return {IoStatus::failed, 0, writeError};
        }
        if (blocked_) {
            return {IoStatus::wouldBlock};
        }
        // Takes at most chunk bytes, so with chunk 7 a 4700-byte message needs 672 writes.
        const std::size_t n = std::min(bytes.size(), chunk);
        written_.insert(written_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return {IoStatus::ok, n};
    }
    IoResult queuedOutput() override {
        std::lock_guard lock(mutex_);
        // Each call uses up one scripted level; after the script runs out, every call returns
        // stuckLevel.
        std::size_t level = stuckLevel;
        if (!queueLevels.empty()) {
            level = queueLevels.front();
            queueLevels.pop_front();
        }
        note("queue " + std::to_string(level));
        return {IoStatus::ok, level};
    }
    bool drain() override {
        std::lock_guard lock(mutex_);
        note("drain");
        return drainOk;
    }
    void discardOutput() override {
        std::lock_guard lock(mutex_);
        note("discard");
    }
    IoResult read(std::span<std::uint8_t> into) override {
        std::lock_guard lock(mutex_);
        // While flooding, each read yields one active-sensing byte and leaves the pipe alone.
        if (flooding_) {
            into[0] = 0xFE;  // active sensing, for ever
            return {IoStatus::ok, 1};
        }
        // With no script left, the pipe is empty too, and would-block matches it.
        if (reads_.empty()) {
            return {IoStatus::wouldBlock};
        }
        char byte = 0;
        EXPECT_EQ(::read(inPipe_[0], &byte, 1), 1);
        auto [result, bytes] = std::move(reads_.front());
        reads_.pop_front();
        EXPECT_LE(bytes.size(), into.size());
        std::copy(bytes.begin(), bytes.end(), into.begin());
        // A successful result takes its count from the scripted bytes; a failed one keeps its
        // count and error as scripted.
        if (result.status == IoStatus::ok) {
            result.count = bytes.size();
        }
        return result;
    }

  private:
    void note(std::string entry) {
        // Consecutive duplicates are dropped, so levels 3000, 3000, 2000 log as "queue 3000" and
        // "queue 2000".
        if (log_.empty() || log_.back() != entry) {  // a stuck queue is noted once
            log_.push_back(std::move(entry));
        }
        // Notifies on every call, so waitForLog checks the log again.
        changed_.notify_all();
    }

    int outPipe_[2] = {-1, -1};
    int inPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool flooding_ = false;
    Message written_;
    std::vector<std::string> log_;
    // Pending scripted reads, each matched by one byte in the input pipe.
    std::deque<std::pair<IoResult, Message>> reads_;
};

class RawOutputTest : public ::testing::Test {
  protected:
    // Stall limit of 200 ms by default, so stalled sends fail quickly.
    std::unique_ptr<CRawOutput> open(RawLimits limits = {.stall = 200ms}) {
        std::string why;
        std::unique_ptr<CRawOutput> output = CRawOutput::create(fake, limits, &why);
        EXPECT_NE(output, nullptr) << why;
        return output;
    }
    std::shared_ptr<SendCompletion> send(CRawOutput& output, const Message& m) {
        auto done = std::make_shared<SendCompletion>();
        EXPECT_TRUE(output.send(Bytes(m.data(), m.size()), done));
        return done;
    }
    // True when the output refuses kReply outright.
    bool refused(CRawOutput& output) {
        return !output.send(Bytes(kReply.data(), kReply.size()), std::make_shared<SendCompletion>());
    }

    const Message kReply = {0xF0, 0x52, 0x00, 0x63, 0x00, 0x00, 0xF7};
    // Shared with the output or input under test; each test sets its fields before opening.
    std::shared_ptr<FakeChannel> fake = std::make_shared<FakeChannel>();
};

TEST_F(RawOutputTest, PartialWritesAreContinuedUntilTheWholeMessageIsWritten) {
    // Seven-byte chunks force many partial writes.
    fake->chunk = 7;
    auto output = open();
    const Message m = sysex(4700);
    EXPECT_EQ(send(*output, m)->waitFor(kLimit), true);
    EXPECT_EQ(fake->written(), m);
}

// A level seen twice (the log notes it once) is a queue that has not moved yet, not one that stalled: the
// stall limit decides.
TEST_F(RawOutputTest, ASendCompletesOnlyAfterTheQueueHasEmptiedAndTheHardwareDrained) {
    // The repeated 3000 is a queue that has not moved yet; the 60 s stall limit tolerates it.
    fake->queueLevels = {3000, 3000, 2000, 1000, 0};
    auto output = open({.stall = 60s});
    EXPECT_EQ(send(*output, sysex(4000))->waitFor(kLimit), true);
    const std::vector<std::string> expected = {"queue 3000", "queue 2000", "queue 1000", "queue 0", "drain"};
    EXPECT_EQ(fake->log(), expected);
}

TEST_F(RawOutputTest, AQueueThatStopsMovingFailsTheMessageAndLaterOnes) {
    fake->stuckLevel = 500;
    auto output = open();
    auto first = send(*output, sysex(600));
    auto queuedBehind = send(*output, kReply);  // taken by the writer only once the first has failed
    EXPECT_EQ(first->waitFor(kLimit), false);
    EXPECT_EQ(queuedBehind->waitFor(kLimit), false) << "a message queued behind a failed one is failed too";
    // Discard must be the channel's last logged call.
    EXPECT_EQ(fake->log().back(), "discard") << "bytes of a failed message must not be left queued";
    EXPECT_TRUE(refused(*output));
    EXPECT_TRUE(output->broken());
    EXPECT_FALSE(output->gone()) << "a device that stops taking bytes has not been reported gone";
}

TEST_F(RawOutputTest, ADrainErrorFailsTheMessage) {
    fake->drainOk = false;
    auto output = open();
    EXPECT_EQ(send(*output, kReply)->waitFor(kLimit), false);
    EXPECT_TRUE(refused(*output));
}

TEST_F(RawOutputTest, ADeviceGoneAtTheWriteFailsTheMessageAndLaterOnes) {
    // An ENODEV write marks the device gone, unlike the stall case.
    fake->writeError = ENODEV;
    auto output = open();
    EXPECT_FALSE(output->gone());
    EXPECT_EQ(send(*output, kReply)->waitFor(kLimit), false);
    EXPECT_TRUE(refused(*output));
    EXPECT_TRUE(output->gone());
}

TEST_F(RawOutputTest, CloseWhileTheQueueEmptiesGivesUpAtOnceAndDropsTheRest) {
    fake->stuckLevel = 500;
    auto output = open({.stall = 60s});
    auto done = send(*output, sysex(600));
    // Waits until the writer has reached the queue wait before closing.
    ASSERT_TRUE(fake->waitForLog("queue 500"));
    output->close();
    EXPECT_EQ(done->waitFor(kLimit), false) << "close must not wait out the 60 s stall limit";
    EXPECT_TRUE(fake->waitForLog("discard"));
    const std::vector<std::string> log = fake->log();
    // No drain may follow a close made during the queue wait.
    EXPECT_EQ(std::count(log.begin(), log.end(), "drain"), 0);
}

TEST_F(RawOutputTest, CloseFinishesTheBlockedMessageAndEveryOneQueuedBehindIt) {
    // Blocked before the output opens, so no byte of the three messages can be written.
    fake->blockOutput();
    auto output = open({.stall = 60s});
    std::vector<std::shared_ptr<SendCompletion>> sends;
    for (int i = 0; i < 3; ++i) {
        sends.push_back(send(*output, kReply));
    }
    std::this_thread::sleep_for(50ms);  // let the writer reach its wait for space
    output->close();
    for (auto& done : sends) {
        EXPECT_EQ(done->waitFor(kLimit), false);
    }
    EXPECT_TRUE(fake->written().empty());
}

class RawInputTest : public ::testing::Test {
  protected:
    // The handler copies each entry under the fixture's mutex, on the reader's thread.
    std::unique_ptr<CRawInput> open() {
        std::string why;
        auto input = CRawInput::create(
            fake,
            [this](Bytes entry) {
                std::lock_guard lock(mutex);
                entries.emplace_back(entry.begin(), entry.end());
            },
            &why);
        EXPECT_NE(input, nullptr) << why;
        return input;
    }
    // Polls ended() every 2 ms until kLimit.
    static bool endsInTime(const CRawInput& input) {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (!input.ended() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
        return input.ended();
    }

    std::shared_ptr<FakeChannel> fake = std::make_shared<FakeChannel>();
    std::mutex mutex;
    std::vector<Message> entries;
};

TEST_F(RawInputTest, WhatArrivedBeforeTheDeviceWentAwayIsDeliveredButNotAMessageItCutOff) {
    const Message reply = {0xF0, 0x7E, 0x00, 0xF7};
    Message bytes = reply;
    // The reply followed by the start of another message that never ends.
    bytes.insert(bytes.end(), {0xF0, 0x01, 0x02});  // the next message, torn by the unplug
    // Both scripts are queued before opening, so the reader finds them at once.
    fake->scriptRead({IoStatus::ok}, bytes);
    fake->scriptRead({IoStatus::failed, 0, ENODEV});
    auto input = open();
    EXPECT_TRUE(endsInTime(*input));
    EXPECT_TRUE(input->gone());
    input.reset();
    // Read only after the input has been destroyed.
    EXPECT_EQ(entries, std::vector<Message>{reply});
}

// More than one wake-up's reads (16 x 4096 bytes) still waiting when the device hangs up: all of it is
// delivered before the reader ends.
TEST_F(RawInputTest, EverythingWaitingAtAHangUpIsDeliveredHoweverMuchThereIs) {
    // 20 scripted 4096-byte reads, more than the 16 a single wake-up takes.
    constexpr std::size_t kMessages = 20;
    for (std::size_t i = 0; i < kMessages; ++i) {
        fake->scriptRead({IoStatus::ok}, sysex(4096));
    }
    // Hangs up before opening, so all of it is waiting when the reader starts.
    fake->hangUpInput();
    auto input = open();
    EXPECT_TRUE(endsInTime(*input));
    input.reset();
    // One entry for each scripted message.
    EXPECT_EQ(entries.size(), kMessages);
}

TEST_F(RawInputTest, AHangUpWithNothingLeftToReadEndsTheReaderInsteadOfSpinning) {
    auto input = open();
    // Hangs up with no script pending, so the reader finds only the hang-up.
    fake->hangUpInput();
    EXPECT_TRUE(endsInTime(*input));
}

TEST_F(RawInputTest, ADeviceThatNeverStopsSendingCannotHoldUpClosing) {
    auto input = open();
    fake->flood();
    // Lets the reader start taking the flood before closing.
    std::this_thread::sleep_for(20ms);
    expectFinishes("destroying an input whose device never stops sending", [&] { input.reset(); });
    // Active-sensing bytes make no entries.
    EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace velmora::midi
