// The progress arithmetic velmora-flash and the web page show: share of the image bytes, rate, time left.
#include <gtest/gtest.h>

#include <cmath>

#include "update/ProgressMeter.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = CProgressMeter::Clock;

// The sum of the plan's write sizes is 3857816 bytes. The 143360 is the write at address 0, which
// is skipped when the boot image is skipped.
constexpr std::int64_t kAllImageBytes = 16384 + 143360 + 462232 + 3231744 + 4096;

// Steps are numbered from 1, while FlashPlan is indexed from 0.
const FlashStep& row(int step) {
    return FlashPlan[static_cast<std::size_t>(step - 1)];
}

TEST(ProgressMeter, ThePercentageIsOfTheImageBytesOfTheTotalTheCoreGives) {
    const Clock::time_point t0{};
    for (const bool skipBoot : {false, true}) {
        CProgressMeter meter;
        std::int64_t written = 0;
        // With the boot image skipped, the core's total shrinks by the same 143360 bytes that are
        // never written. The last percentage is therefore 100 in both passes.
        const std::int64_t total = kAllImageBytes - (skipBoot ? 143360 : 0);
        meter.bytesProgress(0, total, t0);
        for (int step = 1; step <= kFlashPlanSteps; ++step) {
            const bool skipped = skipBoot && row(step).address == 0;
            meter.stepStarted(step, row(step), skipped, t0);
            if (!skipped && row(step).kind == FlashStep::Write) {
                written += stepBytes(row(step));
                meter.bytesProgress(written, total, t0);
                EXPECT_EQ(meter.snapshot(t0).stepDone, stepBytes(row(step))) << "step " << step;
            }
            if (step == 7) {
                EXPECT_DOUBLE_EQ(meter.snapshot(t0).percent, 100.0 * static_cast<double>(written) / total)
                    << "skipBoot " << skipBoot;
                EXPECT_EQ(meter.snapshot(t0).imageTotal, total) << "skipBoot " << skipBoot;
            }
        }
        EXPECT_DOUBLE_EQ(meter.snapshot(t0).percent, 100.0) << "skipBoot " << skipBoot;
    }
}

// In step 3, four blocks of 4096 bytes arrive 40 ms apart, giving 102400 bytes a second. In step 7
// the blocks come 20 ms apart, so the 2 s erase of step 6 is not counted and the rate is 204800.
TEST(ProgressMeter, TheRateIsTheCurrentWriteStepsAndAnEraseBeforeItDoesNotDragItDown) {
    CProgressMeter meter;
    Clock::time_point t{};
    meter.stepStarted(3, row(3), false, t);
    for (int block = 1; block <= 4; ++block) {
        t += 40ms;
        meter.bytesProgress(block * 4096, kAllImageBytes, t);
    }
    ASSERT_TRUE(meter.snapshot(t).bytesPerSecond);
    EXPECT_NEAR(*meter.snapshot(t).bytesPerSecond, 4096 / 0.040, 1.0);

    meter.stepStarted(6, row(6), false, t);
    t += 2s;  // a long erase
    meter.progressPos(10, t);
    meter.stepStarted(7, row(7), false, t);
    for (int block = 1; block <= 5; ++block) {
        t += 20ms;
        meter.bytesProgress(16384 + block * 4096, kAllImageBytes, t);
    }
    EXPECT_NEAR(*meter.snapshot(t).bytesPerSecond, 4096 / 0.020, 1.0);
}

// Steps 1 and 2 erase 20480 bytes in 0.5 s, or 40960 bytes a second, and step 3 writes at 16384
// bytes a second.
TEST(ProgressMeter, TimeLeftAddsTheWritesAndErasesStillToComeAtTheRatesSeenSoFar) {
    CProgressMeter meter;
    Clock::time_point t{};
    EXPECT_FALSE(meter.snapshot(t).timeLeft) << "nothing seen yet: no guess";

    meter.stepStarted(1, row(1), false, t);
    t += 100ms;
    meter.progressPos(1, t);
    meter.progressPos(10, t);  // 4096 bytes erased in 0.1 s
    meter.stepStarted(2, row(2), false, t);
    t += 400ms;
    meter.progressPos(10, t);  // 16384 bytes in 0.4 s: 40960 bytes a second
    EXPECT_FALSE(meter.snapshot(t).timeLeft) << "no write seen yet: no guess";

    meter.stepStarted(3, row(3), false, t);
    for (int block = 1; block <= 4; ++block) {
        t += 250ms;
        meter.bytesProgress(block * 4096, kAllImageBytes, t);  // 16384 bytes a second
    }
    // Writes left come to 3841432 / 16384 ≈ 234.46 s and erases left to 3907584 / 40960 = 95.4 s.
    // Adding 0.5 and truncating rounds the sum of 329.86 to 330.
    const double writes = static_cast<double>(kAllImageBytes - 16384) / 16384;
    const double erases = static_cast<double>(143360 + 3764224) / 40960;
    ASSERT_TRUE(meter.snapshot(t).timeLeft);
    EXPECT_EQ(meter.snapshot(t).timeLeft->count(), static_cast<long long>(writes + erases + 0.5));
}

// Before step 6, everything has run at 4096 bytes a second. The erase is expected to take 3764224
// / 4096 = 919 s and the later writes 3698072 / 4096 ≈ 902.85 s, so the estimate starts at 1822 s.
TEST(ProgressMeter, TimeLeftCountsDownDuringAnEraseAndNeverBelowWhatIsLeftAfterIt) {
    CProgressMeter meter;
    Clock::time_point t{};
    // Everything before step 6 done, at 4096 bytes a second for erases and writes alike.
    std::int64_t written = 0;
    for (int step = 1; step <= 5; ++step) {
        meter.stepStarted(step, row(step), false, t);
        const std::int64_t bytes = stepBytes(row(step));
        t += std::chrono::milliseconds(bytes * 1000 / 4096);
        if (row(step).kind == FlashStep::Erase) {
            meter.progressPos(10, t);
        } else {
            meter.bytesProgress(written += bytes, kAllImageBytes, t);
        }
    }
    meter.stepStarted(6, row(6), false, t);
    const double writesAfter = (462232 + 3231744 + 4096) / 4096.0;
    const long long start = meter.snapshot(t).timeLeft->count();
    EXPECT_EQ(start, std::llround(3764224 / 4096.0 + writesAfter));
    EXPECT_EQ(meter.snapshot(t + 100s).timeLeft->count(), start - 100);
    // The erase's last second still counts, a fraction of it included (919 s expected, 918.3 s gone).
    EXPECT_EQ(meter.snapshot(t + 918300ms).timeLeft->count(), std::llround(0.7 + writesAfter));
    // Here the erase is 4081 s past its estimate, but its share is held at zero and only the
    // writes remain.
    EXPECT_EQ(meter.snapshot(t + 5000s).timeLeft->count(), std::llround(writesAfter))
        << "an erase that overruns its estimate must not count as negative time";
}

// Below an hour the format is m:ss, and hours are added in front from then on: 3723 s is 1 h, 2
// min and 3 s.
TEST(ClockText, MinutesAndSecondsThenHours) {
    EXPECT_EQ(clockText(0s), "0:00");
    EXPECT_EQ(clockText(81s), "1:21");
    EXPECT_EQ(clockText(3723s), "1:02:03");
}

}  // namespace
}  // namespace velmora
