// A whole update over a pseudo-terminal: the emulated device plays on the master side, the updater's stream
// driver opens the slave path, so every request and answer crosses a real byte stream and the shared SysEx
// framing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firmware/FirmwareImages.h"
#include "midi/drivers/stream/StreamDriver.h"
#include "support/PtyDevice.h"
#include "support/RecordingView.h"
#include "support/RunUpdate.h"
#include "support/TestTiming.h"
#include "support/UnplugPoints.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(PtyUpdate, AcrossAPtyAStandInBuildSendsNothingAndARealBuildLeavesThePlanInFlash) {
    testing::CPtyMaster master;
    ASSERT_TRUE(master.ok());
    testing::CPtyDevice pty(master);
    emulator::CEmulatedDevice& device = pty.device();

    midi::CStreamDriver driver(master.path());
    testing::RecordingView view;
    CUpdateCore core(driver, view, testing::quickTiming());
    core.startPolling();
    core.onExecute();
    if (carriesStandInImages()) {
        // A pty may be a real serial device: a build with stand-ins sends it nothing at all.
        EXPECT_EQ(view.only("error:"),
                  std::vector<std::string>{std::string("error:") + texts::kStandInRefused});
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(device.counters().messagesReceived, 0);
        return;
    }
    ASSERT_TRUE(testing::waitUntilIdle(core, 240s)) << "the update over the pty never ended";
    testing::expectCompletedWithThePlan(view, device);
}

// The far end hangs up (a USB serial adapter pulled out): the run ends with the disconnection at once.
class PtyUnplug : public ::testing::TestWithParam<testing::UnplugPoint> {};

TEST_P(PtyUnplug, AHangUpIsToldAsADisconnection) {
    if (carriesStandInImages()) {
        GTEST_SKIP() << "a build with stand-in images sends a pty nothing";
    }
    const int k = testing::unplugRequest(GetParam());
    ASSERT_TRUE(!GetParam().verify() || k > 0) << "the whole update it counts on did not complete";
    testing::CPtyMaster master;
    ASSERT_TRUE(master.ok());
    testing::CPtyDevice pty(master, testing::instantConfig(), [&master, k](int n) {
        if (n < k)
            return true;
        master.hangUp();
        return false;
    });
    if (k == 0) {
        master.hangUp();
    }
    midi::CStreamDriver driver(master.path());
    testing::RecordingView view;
    Timing timing = testing::quickTiming();
    timing.replyTimeout = timing.blockTimeout = timing.lateGrace = timing.readBackTimeout = 30s;
    CUpdateCore core(driver, view, timing);
    core.setVerify(GetParam().verify());
    ASSERT_TRUE(testing::runUpdate(core)) << "the run never ended";
    const FailReason reason = core.lastRun().reason;
    // Hung up before Execute, the slave side may still open for a moment, and then reads as hung up.
    EXPECT_TRUE(reason == FailReason::Disconnected || (k == 0 && reason == FailReason::CantOpenOut))
        << static_cast<int>(reason);
    EXPECT_EQ(view.only("error:").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Points, PtyUnplug, ::testing::ValuesIn(testing::kUnplugPoints));

}  // namespace
}  // namespace velmora
