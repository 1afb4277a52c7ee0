// The stream driver over a pseudo-terminal: the test holds the master side and plays the device. What is
// written there must reach the input handler as SysEx entries, what the driver sends must arrive byte for
// byte, and closing, hang-ups and refusals must end cleanly.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/drivers/loopback/LoopbackDriver.h"
#include "midi/drivers/stream/StreamDriver.h"
#include "support/DescribedRow.h"
#include "support/PtyMaster.h"
#include "support/ScratchDir.h"
#include "support/Watchdog.h"

namespace velmora::midi {
namespace {

using testing::CPtyMaster;
using velmora::testing::PrintTo;

using namespace std::chrono_literals;
using Message = std::vector<std::uint8_t>;

// Generous: only a hang would reach it.
constexpr auto kLimit = 5s;

// Builds a SysEx of the given length. Each body byte is (index + seed) masked to seven bits, so no
// body byte can look like a status byte. The first and last bytes are then overwritten with F0 and
// F7, so sysex(4, 1) gives F0 02 03 F7. The length must be at least one, and a length of one gives
// just F7.
Message sysex(std::size_t length, std::uint8_t seed = 0) {
    Message m(length);
    for (std::size_t i = 0; i < length; ++i) {
        m[i] = static_cast<std::uint8_t>((i + seed) & 0x7F);
    }
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

// Concatenates the parts in the order given, so several messages can be written to the device in a
// single write.
Message join(std::initializer_list<Message> parts) {
    Message out;
    for (const Message& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Entries the input handler receives, on the reader's thread.
class CInbox {
  public:
    // The handler captures this, so the inbox must outlive every input it is given. Each entry is
    // copied out of the borrowed bytes under the lock, and waiters are woken after the lock is
    // released.
    SysExHandler handler() {
        return [this](Bytes entry) {
            {
                std::lock_guard lock(mutex_);
                entries_.emplace_back(entry.begin(), entry.end());
            }
            arrived_.notify_all();
        };
    }
    // Waits up to kLimit for at least count entries and returns a copy of all of them. On timeout
    // it returns whatever arrived, so a missing entry shows up as a failed comparison rather than
    // a hang.
    std::vector<Message> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kLimit, [&] { return entries_.size() >= count; });
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    // Filled on the reader's thread and read on the test's, always under mutex_.
    std::vector<Message> entries_;
};

// True when the settings suit a raw byte channel. That means no canonical line editing, echo,
// signal keys or extended input processing, and no output post-processing. It also means no CR/LF
// translation, no XON/XOFF and no stripping of the eighth bit, with eight-bit characters.
bool isRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0 &&
           (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP)) == 0 && (t.c_cflag & CSIZE) == CS8;
}

// Compares only the four flag words; control characters and line speeds are not checked.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// Yields false when the output refuses the message outright. Otherwise it yields the completion's
// result: true or false once the send finishes, or an empty optional if the limit passes first.
std::optional<bool> sendAndWait(MidiOutput& output, const Message& m,
                                std::chrono::milliseconds limit = kLimit) {
    auto done = std::make_shared<SendCompletion>();
    if (!output.send(Bytes(m.data(), m.size()), done)) {
        return false;
    }
    return done->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
}

using testing::expectFinishes;

class PtyTest : public ::testing::Test {
  protected:
    // Every test here needs a master side; without one the test stops before any driver is built.
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "no pseudo-terminal available"; }

    CPtyMaster pty;
    CInbox inbox;
};

// ---- input ----

struct InboundCase {
    const char* what;
    std::vector<Message> writes;  // written on the master one after another, with a pause between
    // The entries the handler must receive, in order, compared whole once that many have arrived
    // or the time limit has passed.
    std::vector<Message> expected;
};

class InboundFraming : public PtyTest, public ::testing::WithParamInterface<InboundCase> {};

TEST_P(InboundFraming, BytesFromTheDeviceArriveAsTheEntriesARealPortDelivers) {
    const InboundCase& c = GetParam();
    CStreamDriver driver(pty.path());
    std::string why;
    std::unique_ptr<MidiInput> input = driver.openInput(0, inbox.handler(), &why);
    ASSERT_NE(input, nullptr) << why;
    // The 20 ms pause after each write gives the reader a chance to take each write as its own
    // read, so the three-piece case really reaches the driver in pieces.
    for (const Message& w : c.writes) {
        ASSERT_TRUE(pty.write(w));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(inbox.waitFor(c.expected.size()), c.expected) << c.what;
}

const Message kReply = {0xF0, 0x52, 0x00, 0x63, 0x00, 0x00, 0xF7};
// Built once, so the last case can slice its expected first entry from the very same bytes.
const Message k8193 = sysex(8193);

// The last case pins the entry size cap. 8193 bytes arrive as the first 8192, which start with F0
// and lack their F7, followed by an entry holding only the closing F7.
INSTANTIATE_TEST_SUITE_P(
    Pty, InboundFraming,
    ::testing::Values(
        InboundCase{"one reply", {kReply}, {kReply}},
        InboundCase{"two replies back to back", {join({kReply, sysex(300)})}, {kReply, sysex(300)}},
        InboundCase{"note, clock and active sensing around and inside a SysEx give no entries of their own",
                    {{0x90, 0x40, 0x7F, 0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xF7, 0xB0, 0x07, 0x64}},
                    {{0xF0, 0x01, 0x02, 0xF7}}},
        InboundCase{
            "bytes a terminal in cooked mode would swallow or translate (CR, LF, ^C, ^D, XON, XOFF, ^Z, "
            "^\\, DEL) pass unchanged",
            {{0xF0, 0x0D, 0x0A, 0x03, 0x04, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0x00, 0x0D, 0xF7}},
            {{0xF0, 0x0D, 0x0A, 0x03, 0x04, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0x00, 0x0D, 0xF7}}},
        InboundCase{"a SysEx arriving in three pieces is one entry",
                    {{0xF0, 0x52, 0x00}, {0x63, 0x00}, {0x00, 0xF7}},
                    {kReply}},
        InboundCase{"8192 bytes are one entry", {sysex(8192)}, {sysex(8192)}},
        InboundCase{"8193 bytes are 8192 and then 1",
                    {k8193},
                    {Message(k8193.begin(), k8193.begin() + 8192), Message{0xF7}}}));

// ---- output ----

TEST_F(PtyTest, ASentMessageArrivesWholeAndUnchangedAndTheSendCompletes) {
    CStreamDriver driver(pty.path());
    std::string why;
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, &why);
    ASSERT_NE(output, nullptr) << why;
    // LF would become CR LF with output processing on; the length is that of a packed data block.
    Message m = sysex(4700);
    // LF followed by CR inside the body; any output translation would change the read-back in
    // length or content.
    m[10] = 0x0A;
    m[11] = 0x0D;
    EXPECT_EQ(sendAndWait(*output, m), true);
    // Reads exactly as many bytes as were sent; the next 100 ms read must find nothing, so no byte
    // was added.
    EXPECT_EQ(pty.read(m.size(), kLimit), m);
    EXPECT_EQ(pty.read(1, 100ms), Message{}) << "a byte more than was sent";
}

TEST_F(PtyTest, MessagesSentFromSeveralThreadsAreNeverInterleaved) {
    CStreamDriver driver(pty.path());
    std::shared_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(output, nullptr);
    constexpr int kThreads = 4;
    constexpr int kEach = 8;
    constexpr std::size_t kLength = 3000;  // all of it is more than the pty holds, so writes are partial
    std::vector<std::future<int>> senders;
    // Each thread sends kEach messages filled with its own byte 0x10 + t, so a block whose body
    // mixes fill bytes reveals interleaving.
    for (int t = 0; t < kThreads; ++t) {
        senders.push_back(std::async(std::launch::async, [&, t] {
            Message m(kLength, static_cast<std::uint8_t>(0x10 + t));
            m.front() = 0xF0;
            m.back() = 0xF7;
            int sent = 0;
            for (int i = 0; i < kEach; ++i) {
                sent += sendAndWait(*output, m) == true ? 1 : 0;
            }
            return sent;
        }));
    }
    // The main thread reads while the senders run, emptying the pty so their partial writes can go
    // on. 4 x 8 x 3000 = 96000 bytes are expected.
    const Message wire = pty.read(kThreads * kEach * kLength, kLimit);
    for (auto& s : senders) {
        // Each thread counts sends that completed true, and all eight of each thread's sends must
        // have done so.
        EXPECT_EQ(s.get(), kEach);
    }
    ASSERT_EQ(wire.size(), kThreads * kEach * kLength);
    // Walks the wire in kLength steps. Each block must start with F0, carry a single fill byte
    // throughout its body and end with F7.
    for (std::size_t at = 0; at < wire.size(); at += kLength) {
        ASSERT_EQ(wire[at], 0xF0) << "message boundary expected at " << at;
        const std::uint8_t fill = wire[at + 1];
        for (std::size_t i = 1; i + 1 < kLength; ++i) {
            ASSERT_EQ(wire[at + i], fill) << "another message's bytes inside the one starting at " << at;
        }
        ASSERT_EQ(wire[at + kLength - 1], 0xF7);
    }
}

TEST_F(PtyTest, CloseEndsASendWaitingForAFullBuffer) {
    // With a 60 s stall limit, only close can end the send within kLimit.
    CStreamDriver driver(pty.path(), {}, RawLimits{.stall = 60s});
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(output, nullptr);
    // 1 << 20 = 1048576 bytes.
    const Message big = sysex(1 << 20);  // far more than the pty buffers; nobody reads the master
    auto done = std::make_shared<SendCompletion>();
    ASSERT_TRUE(output->send(Bytes(big.data(), big.size()), done));
    // An empty optional after 100 ms shows the writer is still waiting for room in the pty.
    EXPECT_FALSE(done->waitFor(100ms).has_value()) << "the send cannot have completed";
    output->close();
    EXPECT_EQ(done->waitFor(kLimit), false) << "close must end the wait, well before the 60 s stall limit";
    // After close, new messages are refused immediately.
    EXPECT_FALSE(output->send(Bytes(kReply.data(), kReply.size()), std::make_shared<SendCompletion>()));
    expectFinishes("destroying a closed output", [&] { output.reset(); });
}

TEST_F(PtyTest, ADeviceThatStopsTakingBytesFailsTheSendAndLaterOnes) {
    CStreamDriver driver(pty.path(), {}, RawLimits{.stall = 200ms});
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(output, nullptr);
    // With nobody reading the master, the 1 MiB send stops moving for longer than the 200 ms stall
    // limit and fails.
    EXPECT_EQ(sendAndWait(*output, sysex(1 << 20)), false);
    EXPECT_EQ(sendAndWait(*output, kReply), false) << "a message after a torn one must not be sent";
}

// ---- both directions, closing, hang-up ----

TEST_F(PtyTest, DestroyingAnInputWhoseReaderIsWaitingReturnsPromptly) {
    CStreamDriver driver(pty.path());
    std::unique_ptr<MidiInput> input = driver.openInput(0, inbox.handler(), nullptr);
    ASSERT_NE(input, nullptr);
    std::this_thread::sleep_for(50ms);  // let the reader settle in poll
    expectFinishes("destroying an idle input", [&] { input.reset(); });
}

TEST_F(PtyTest, HangUpMidRunFailsSendsAndEndsTheReader) {
    CStreamDriver driver(pty.path());
    std::unique_ptr<MidiInput> input = driver.openInput(0, inbox.handler(), nullptr);
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(sendAndWait(*output, kReply), true);
    pty.hangUp();

    // The first send after the hang-up must fail rather than wait.
    EXPECT_EQ(sendAndWait(*output, sysex(4700)), false);
    auto* reader = dynamic_cast<CRawInput*>(input.get());
    ASSERT_NE(reader, nullptr);
    // Polls ended() every 5 ms until kLimit, since the reader stops on its own thread and offers
    // nothing to wait on.
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!reader->ended() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(reader->ended()) << "the reader must stop rather than wait for a device that is gone";
    expectFinishes("destroying both directions after a hang-up", [&] {
        output.reset();
        input.reset();
    });
}

// A device that hung up and came back at the same path: the direction still open keeps its dead
// descriptor, and the direction opened again gets a new, working one.
TEST(StreamReplug, ADirectionOpenedAgainAfterAHangUpGetsANewWorkingDescriptor) {
    CPtyMaster first;
    ASSERT_TRUE(first.ok());
    const testing::CScratchDir scratch("velmora-replug");
    const auto link = scratch.path() / "device";
    // The driver is given the link, so the same path can later lead to a second pty.
    std::filesystem::create_symlink(first.path(), link);
    CStreamDriver driver(link.string());
    CInbox before;
    CInbox after;  // both outlive the inputs whose reader threads deliver to them
    std::unique_ptr<MidiInput> input = driver.openInput(0, before.handler(), nullptr);
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    first.hangUp();
    auto* reader = dynamic_cast<CRawInput*>(input.get());
    ASSERT_NE(reader, nullptr);
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!reader->ended() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(reader->ended());

    CPtyMaster second;
    ASSERT_TRUE(second.ok());
    // Re-points the link at the second pty, as if the device had come back at the same path.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.path(), link);
    // The old input is destroyed before reopening, since a direction opens only once at a time.
    input.reset();
    std::string why;
    input = driver.openInput(0, after.handler(), &why);
    ASSERT_NE(input, nullptr) << why;
    // Only the reopened input is checked; the output still holds its descriptor to the first pty.
    ASSERT_TRUE(second.write(kReply));
    EXPECT_EQ(after.waitFor(1), std::vector<Message>{kReply});
}

TEST_F(PtyTest, TheTerminalIsRawWhileOpenAndRestoredWhenBothDirectionsAreClosed) {
    const termios before = pty.settings();
    // The baseline is taken before any driver touches the pty, so the final check compares against
    // untouched settings.
    ASSERT_FALSE(isRaw(before)) << "a fresh pty starts cooked";
    CStreamDriver driver(pty.path());
    std::unique_ptr<MidiInput> input = driver.openInput(0, inbox.handler(), nullptr);
    std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(isRaw(pty.settings()));

    input.reset();
    EXPECT_TRUE(isRaw(pty.settings())) << "closing one direction must not restore settings under the other";
    EXPECT_EQ(sendAndWait(*output, kReply), true);
    EXPECT_EQ(pty.read(kReply.size(), 1s), kReply);

    // Settings come back only once the last direction closes.
    output.reset();
    EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST_F(PtyTest, EachDirectionOpensOnceAtATime) {
    CStreamDriver driver(pty.path());
    std::string why;
    std::unique_ptr<MidiOutput> first = driver.openOutput(0, &why);
    ASSERT_NE(first, nullptr) << why;
    EXPECT_EQ(driver.openOutput(0, &why), nullptr) << "two writers would interleave their messages";
    EXPECT_NE(why.find("already open"), std::string::npos) << why;
    // Releasing the first output frees the direction, so the next open must succeed.
    first.reset();
    EXPECT_NE(driver.openOutput(0, &why), nullptr) << why;
}

TEST_F(PtyTest, ADeviceHeldByAnotherProgramIsRefusedAndTheHolderNamed) {
    // The holder is a separate driver in this same process, so the refusal must name this
    // process's own pid.
    CStreamDriver holder(pty.path());
    std::unique_ptr<MidiOutput> held = holder.openOutput(0, nullptr);
    ASSERT_NE(held, nullptr);
    CStreamDriver other(pty.path());
    std::string why;
    EXPECT_EQ(other.openInput(0, inbox.handler(), &why), nullptr);
    EXPECT_NE(why.find("in use by"), std::string::npos) << why;
    EXPECT_NE(why.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << why;
}

// ---- names and refusals ----

TEST_F(PtyTest, PortsAreNamedAfterThePathOrTheGivenName) {
    CStreamDriver byPath(pty.path());
    EXPECT_EQ(byPath.portCount(Direction::In), 1u);
    EXPECT_EQ(byPath.portCount(Direction::Out), 1u);
    // With no name given, the port is named after the path.
    EXPECT_EQ(byPath.portName(Direction::In, 0), pty.path());
    EXPECT_EQ(byPath.portName(Direction::Out, 1), "") << "there is no second port";

    // 38 ASCII bytes and a 3-byte character: shown whole, past the 39 bytes pre-selection compares.
    CStreamDriver named(pty.path(), std::string(38, 'x') + "\xE3\x83\x87");
    EXPECT_EQ(named.portName(Direction::Out, 0), std::string(38, 'x') + "\xE3\x83\x87");

    // A path that does not exist yields no ports and empty names.
    CStreamDriver missing("/nonexistent/velmora-midi");
    EXPECT_EQ(missing.portCount(Direction::In), 0u);
    EXPECT_EQ(missing.portName(Direction::Out, 0), "");
}

TEST_F(PtyTest, TheTerminalOnTheProgramsOwnStreamsIsRefusedUntouched) {
    // Guards switching the user's own terminal to raw bytes and writing SysEx onto it.
    const termios before = pty.settings();
    // Keeps the real stdin so it can be put back afterwards.
    const int savedInput = ::dup(STDIN_FILENO);
    const int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // The pty's slave becomes stdin, making it one of the program's own streams.
    ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
    CStreamDriver driver(pty.path());
    std::string why;
    // The path is judged directly through unusable as well as through openOutput, and both reasons
    // must carry the same phrase.
    const std::string judged = CStreamDriver::unusable(pty.path());
    const bool opened = driver.openOutput(0, &why) != nullptr;
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(slave);
    // Every check runs after stdin is restored.
    EXPECT_NE(judged.find("is the terminal this program runs in"), std::string::npos) << judged;
    EXPECT_FALSE(opened);
    EXPECT_NE(why.find("is the terminal this program runs in"), std::string::npos) << why;
    // Unchanged settings show the refusal came before any change to the terminal.
    EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST_F(PtyTest, InheritedFlowControlIsOffWhileOpenAndComesBackAfterwards) {
    // Guards XON/XOFF bytes put into a SysEx, and a handshake line nobody drives holding every byte back.
    termios inherited = pty.settings();
    inherited.c_iflag |= IXON | IXOFF | IXANY;
    inherited.c_cflag |= CRTSCTS;
    ASSERT_EQ(::tcsetattr(pty.fd(), TCSANOW, &inherited), 0);
    // Read back after setting, so the baseline is what the terminal actually holds rather than
    // what was asked for.
    const termios before = pty.settings();
    {
        // Scoped so the driver and output are gone before the final comparison.
        CStreamDriver driver(pty.path());
        std::unique_ptr<MidiOutput> output = driver.openOutput(0, nullptr);
        ASSERT_NE(output, nullptr);
        const termios open = pty.settings();
        EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(open.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(sendAndWait(*output, kReply), true);
    }
    EXPECT_TRUE(sameSettings(pty.settings(), before));
}

// While it lives, no new thread can start: every default thread asks for a stack no system can map.
class CNoNewThreads {
  public:
    // Saves the process-wide default thread attributes. It then installs a copy whose stack size
    // is 1 << 46 bytes (64 TiB), so any thread created with default attributes fails to start.
    CNoNewThreads() {
        pthread_attr_t huge;
        pthread_getattr_default_np(&saved_);
        pthread_getattr_default_np(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    // Reinstates the saved defaults and frees the saved attribute object. Copying is deleted, so
    // each saved object is restored and destroyed once.
    ~CNoNewThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    CNoNewThreads(const CNoNewThreads&) = delete;
    CNoNewThreads& operator=(const CNoNewThreads&) = delete;

  private:
    // The defaults in force before the constructor ran, put back by the destructor.
    pthread_attr_t saved_;
};

struct ThreadlessOpen {
    const char* port;
    std::function<bool(std::string* why)> open;  // true when the port opened
};

TEST_F(PtyTest, APortWhoseThreadCannotStartFailsToOpenWithAReasonInsteadOfEndingTheProgram) {
    CStreamDriver stream(pty.path());
    CLoopbackDriver loopback;
    loopback.addOutput("Velmora");
    // Both stream directions and a loopback output, each opened through one lambda, first without
    // threads and then with them.
    const ThreadlessOpen rows[] = {
        {"stream output", [&](std::string* why) { return stream.openOutput(0, why) != nullptr; }},
        {"stream input",
         [&](std::string* why) { return stream.openInput(0, inbox.handler(), why) != nullptr; }},
        {"loopback output", [&](std::string* why) { return loopback.openOutput(0, why) != nullptr; }},
    };
    for (const ThreadlessOpen& row : rows) {
        std::string why;
        bool opened = true;
        {
            // Scoped so threads are allowed again before the second open.
            CNoNewThreads noThreads;
            opened = row.open(&why);
        }
        EXPECT_FALSE(opened) << row.port;
        EXPECT_NE(why.find("cannot start the"), std::string::npos) << row.port << ": " << why;
        why.clear();
        // A normal open after the failure must succeed, showing the failed attempt released the
        // port. The result is discarded, so that port closes at once.
        EXPECT_TRUE(row.open(&why)) << row.port << " stayed taken after the failed open: " << why;
    }
}

struct RefusalCase {
    const char* what;
    // Builds the case's path inside the per-test scratch directory; some cases ignore it and
    // return a fixed device path.
    std::string (*makePath)(const std::filesystem::path& scratch);
    // Port index passed to both opens.
    int index;
    // Text that both refusal reasons must contain.
    const char* reason;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {
  protected:
    // Each test gets its own scratch directory. scratch is initialised from it, which works
    // because dir is declared first.
    const testing::CScratchDir dir{"velmora-stream"};
    const std::filesystem::path scratch = dir.path();
};

TEST_P(Refusals, BothDirectionsFailWithAReason) {
    const RefusalCase& c = GetParam();
    CStreamDriver driver(c.makePath(scratch));
    std::string whyOut;
    std::string whyIn;
    EXPECT_EQ(driver.openOutput(c.index, &whyOut), nullptr) << c.what;
    // The handler drops bytes, since neither open may succeed.
    EXPECT_EQ(driver.openInput(
                  c.index, [](Bytes) {}, &whyIn),
              nullptr)
        << c.what;
    EXPECT_NE(whyOut.find(c.reason), std::string::npos) << c.what << ": " << whyOut;
    EXPECT_NE(whyIn.find(c.reason), std::string::npos) << c.what << ": " << whyIn;
}

// The last case uses /dev/null with index 1, so the refusal must come from the index, as its
// reason text checks.
INSTANTIATE_TEST_SUITE_P(
    Paths, Refusals,
    ::testing::Values(RefusalCase{"a path that does not exist",
                                  [](const std::filesystem::path& s) { return (s / "missing").string(); }, 0,
                                  "does not exist"},
                      RefusalCase{"a regular file",
                                  [](const std::filesystem::path& s) {
                                      // The temporary stream is flushed and closed at the end of
                                      // the statement, so the file exists before its path is
                                      // returned.
                                      std::ofstream(s / "file") << "not a device";
                                      return (s / "file").string();
                                  },
                                  0, "is not a MIDI device"},
                      RefusalCase{"a directory", [](const std::filesystem::path& s) { return s.string(); }, 0,
                                  "is not a MIDI device"},
                      RefusalCase{"a FIFO",
                                  [](const std::filesystem::path& s) {
                                      ::mkfifo((s / "fifo").c_str(), 0600);
                                      return (s / "fifo").string();
                                  },
                                  0, "is not a MIDI device"},
                      RefusalCase{"a character device of another kind, never opened",
                                  [](const std::filesystem::path&) { return std::string("/dev/zero"); }, 0,
                                  "is not a MIDI device"},
                      RefusalCase{"the controlling terminal, whichever it is",
                                  [](const std::filesystem::path&) { return std::string("/dev/tty"); }, 0,
                                  "is the terminal this program runs in"},
                      RefusalCase{"an index past the one port",
                                  [](const std::filesystem::path&) { return std::string("/dev/null"); }, 1,
                                  "has only one"}));

TEST_F(PtyTest, ADeviceWithoutReadAndWritePermissionIsReportedAsSuch) {
    // Mode 0 takes away read and write permission from owner, group and others.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    const auto refused = [&] {
        CStreamDriver driver(pty.path());
        std::string why;
        return driver.openOutput(0, &why) == nullptr && why.find("no permission") != std::string::npos;
    };
    // Without root, the refusal can be checked right here in this process.
    if (::geteuid() != 0) {
        EXPECT_TRUE(refused());
        return;
    }
    // File modes do not stop root: try as an unprivileged user in a child process. The attempt starts no
    // thread, which keeps the child safe after fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Supplementary groups and the group are dropped before the user, since after setuid the
        // process could no longer change them. Failure exits with 2, which the parent turns into a
        // skip.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(refused() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 2 means privileges could not be dropped, kept apart from 1, a wrong result.
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot become an unprivileged user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "opening a mode-000 device as an ordinary user was not refused as such";
}

TEST(Holders, AProcessHoldingAFileIsNamedAndAnUnheldFileHasNone) {
    char held[] = "/tmp/velmora-held-XXXXXX";
    const int fd = ::mkstemp(held);
    ASSERT_GE(fd, 0);
    std::string comm;
    // This process's command name; describeHolders names each holder as that name followed by the
    // pid in parentheses.
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const std::string self = comm + " (pid " + std::to_string(::getpid()) + ")";
    EXPECT_EQ(describeHolders(held), self);
    // A second holder (a child that inherits the descriptor) is named after a comma, each once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    // The child inherits fd across fork, becoming a second holder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its own write end, so its read returns end of file once the parent closes
    // the other one; until then it blocks, holding fd.
    if (child == 0) {
        char c;
        ::close(gate[1]);
        ::_exit(::read(gate[0], &c, 1) < 0 ? 1 : 0);  // holds `fd` until the parent closes the pipe
    }
    ::close(gate[0]);
    // Taken while the child is still blocked in read and so still holds fd.
    const std::string both = describeHolders(held);
    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);
    // The child keeps the parent's command name across fork.
    const std::string other = comm + " (pid " + std::to_string(child) + ")";
    // Holders may be listed in either order, so both orders are accepted.
    EXPECT_TRUE(both == self + ", " + other || both == other + ", " + self) << both;
    ::close(fd);
    EXPECT_EQ(describeHolders(held), "") << "nobody holds it any more";
    ::unlink(held);
    // After unlink the path does not exist, and that too yields an empty string.
    EXPECT_EQ(describeHolders(held), "");
}

}  // namespace
}  // namespace velmora::midi
