// The terminal's view of an update: the live line and how it is rewritten in place, and the plain lines a log
// gets, the latter from a real run of the core against the emulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CTerminalView.h"
#include "cli/JsonEvents.h"
#include "cli/ProgressLines.h"
#include "emulator/CEmulatedDevice.h"
#include "emulator/LoopbackDevice.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "support/TestTiming.h"
#include "support/UntilIdle.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"

namespace velmora::cli {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The sum of every write step's image size in the plan: 16384+143360+462232+3231744+4096 = 3857816
// bytes. The tests pass it as the run's total.
constexpr std::int64_t kAllImageBytes = 16384 + 143360 + 462232 + 3231744 + 4096;

// Maps a 1-based step number to its FlashPlan row, so step 1 reads index 0. It needs step >= 1.
const FlashStep& row(int step) {
    return FlashPlan[static_cast<std::size_t>(step - 1)];
}

// The live line is built from the step's number and plan row, the bytes done and in all, a
// percentage, a rate and the time left, and it is cut to the given width. Here 43.9 shows as 43%,
// 102.5*1024 bytes per second shows as 102.5 KiB/s, and 81s shows as 1:21.
TEST(LiveLine, ShowsTheStepWhatItDoesTheBytesThePercentageTheRateAndTheTimeLeft) {
    ProgressSnapshot p;
    p.step = 7;
    p.row = row(7);
    p.stepDone = 180224;
    p.stepTotal = 462232;
    p.percent = 43.9;
    p.bytesPerSecond = 102.5 * 1024;
    p.timeLeft = 81s;
    EXPECT_EQ(liveLine(p, "", 200),
              "Step 7/9 writing image 129 at 0x023000: 180224/462232 bytes   43%  102.5 KiB/s  1:21 left");
    // With a width of 20 the line is cut at the 20th character, even in the middle of a word.
    EXPECT_EQ(liveLine(p, "", 20), "Step 7/9 writing ima");

    // An erase step has no bytes written yet. Its line shows the erase size and the time spent in
    // the step instead: 4200ms shows as 0:04.
    p.step = 6;
    p.row = row(6);
    p.stepDone = 0;
    p.stepTotal = 3764224;
    p.inStep = 4200ms;
    // With no time left known, the line shows -:-- in its place.
    p.timeLeft.reset();
    EXPECT_EQ(liveLine(p, "", 200), "Step 6/9 erasing 3764224 bytes at 0x023000 for 0:04   43%  -:-- left");

    // A default snapshot is step 0. The status text passed in takes the place of the step's own
    // description.
    ProgressSnapshot before;
    EXPECT_EQ(liveLine(before, texts::kErasing, 200), "Step 0/9 Erasing Flash memory.    0%  -:-- left");
}

// ---- the live line on a terminal ----

// What a terminal shows after `text`: \r goes back to column 0, \n starts a new row, anything else
// overwrites.
Lines screen(const std::string& text) {
    // It starts with one empty row, so text without any newline still yields exactly one row.
    Lines rows(1);
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& r = rows.back();
            // A write past the row's end pads the gap with spaces. For example, "ab\r\rX" gives
            // "Xb", and "\rabc\rd" gives "dbc".
            if (r.size() <= column) {
                r.resize(column + 1, ' ');
            }
            r[column++] = c;
        }
    }
    return rows;
}

std::string trimmed(std::string s) {
    // When s is empty or all spaces, find_last_not_of returns npos, and npos + 1 wraps to 0, so
    // the whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Each view reads the fixture's now through the lambda. Tests advance now by hand to control how
// often the view redraws.
class LiveView : public ::testing::Test {
  protected:
    CTerminalView makeView(std::size_t columns = 120) {
        return CTerminalView(out, err, true, columns, [this] { return now; });
    }
    std::ostringstream out;
    std::ostringstream err;
    Clock::time_point now{};
};

TEST_F(LiveView, RewritesOneLineInPlaceAndWipesItBeforeTheClosingLines) {
    CTerminalView view = makeView();
    view.stepStarted(8, row(8), false);
    for (int block = 1; block <= 50; ++block) {
        // Each block arrives 150ms after the last. The test expects these to be drawn rather than
        // dropped, and expects no row beyond the first.
        now += 150ms;
        view.setStatus({StatusLine::Kind::DataTransmit, (block - 1) * 4096, 3231744});
        view.bytesProgress(block * 4096, kAllImageBytes);
    }
    EXPECT_EQ(out.str().find('\n'), std::string::npos) << "the progress must stay on one line";
    EXPECT_EQ(screen(out.str()).size(), 1u);
    // The drawn count is 50*4096 = 204800, the last figure given to bytesProgress. It is shown
    // against the step's 3231744 bytes.
    EXPECT_NE(screen(out.str())[0].find("204800/3231744 bytes"), std::string::npos) << screen(out.str())[0];

    // Ending the live line must blank it and return to column 0. Otherwise the closing text would
    // be written after the blanks, or over leftovers.
    view.endLiveLine(false);
    EXPECT_EQ(trimmed(screen(out.str())[0]), "") << "the live line was left behind";
    out << texts::kCompleted << '\n';
    EXPECT_EQ(trimmed(screen(out.str())[0]), texts::kCompleted);
}

TEST_F(LiveView, AShorterLineLeavesNothingOfTheLongerOneBehind) {
    CTerminalView view = makeView();
    view.stepStarted(8, row(8), false);
    now += 1s;
    // This draws a long line for step 8 with a seven-digit count. The shorter step 9 line must
    // then cover it completely.
    view.bytesProgress(3227648, kAllImageBytes);
    view.stepStarted(9, row(9), false);
    const Lines rows = screen(out.str());
    ASSERT_EQ(rows.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks that the row begins with the
    // step 9 text.
    EXPECT_EQ(trimmed(rows[0]).rfind("Step 9/9 writing image 139 at 0x0A4000: 0/4096 bytes", 0), 0u)
        << rows[0];
    EXPECT_EQ(trimmed(rows[0]).find("3231744"), std::string::npos) << rows[0];
}

TEST_F(LiveView, BlocksArrivingFasterThanTheEyeCanReadAreNotEachDrawn) {
    CTerminalView view = makeView();
    view.stepStarted(8, row(8), false);
    // Here 500 blocks arrive 1ms apart, half a second in all. Redraws are counted by their
    // carriage returns.
    for (int block = 1; block <= 500; ++block) {
        now += 1ms;
        view.bytesProgress(block * 4096, kAllImageBytes);
    }
    const std::string text = out.str();
    const auto draws = std::count(text.begin(), text.end(), '\r');
    EXPECT_LE(draws, 6) << "500 blocks in half a second";
    EXPECT_GE(draws, 2) << "the line must still move";
}

TEST_F(LiveView, NeverDrawsALineThatWouldWrapOnANarrowTerminal) {
    CTerminalView view = makeView(40);
    view.stepStarted(7, row(7), false);
    now += 1s;
    view.bytesProgress(4096, kAllImageBytes);
    for (const std::string& r : screen(out.str())) {
        // The limit is one less than the 40 columns. The test expects every row to stay within it,
        // so the terminal never wraps the line onto a second row.
        EXPECT_LE(r.size(), 39u) << r;
    }
}

TEST_F(LiveView, AnErrorEndsTheLiveLineWithANewlineBeforeTheMessage) {
    CTerminalView view = makeView();
    view.stepStarted(3, row(3), false);
    view.showError(texts::kTransferError);
    // The message goes to err. On out, the live line must be closed with a newline first.
    EXPECT_EQ(out.str().back(), '\n') << "the message would land on the live line";
    EXPECT_EQ(err.str(), std::string(texts::kTransferError) + "\n");
    EXPECT_EQ(view.error(), texts::kTransferError);
    EXPECT_FALSE(view.completed());
    const std::size_t before = out.str().size();
    // After an error, refresh must add nothing to out.
    view.refresh();
    EXPECT_EQ(out.str().size(), before) << "nothing more is drawn under the message";
}

// ---- plain lines, from a real run ----

TEST(PlainView, ARunWithASkippedBootRegionAndResendsGivesOneLinePerStepAndPerStatusChangeNotPerBlock) {
    // The run fails at once if the scenario text does not parse, and the parse error is shown.
    const auto parsed = emulator::parseScenario("boot=1.00,refuse-erase=2:2,refuse-block=2:3,link=none");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    emulator::CLoopbackDevice emulated(parsed.scenario, 0);

    std::ostringstream out;
    std::ostringstream err;
    CTerminalView view(out, err, false);
    view.selectPorts(0, 0);
    {
        CUpdateCore core(emulated.driver(), view, testing::quickTiming());
        core.startPolling();
        core.onExecute();
        ASSERT_TRUE(testing::waitUntilIdle(core, 120s)) << "the run never ended";
        core.waitForWorker();
    }
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(view.completed());
    // These counts show the resends really happened. Even so, the expected lines below contain no
    // repeat caused by them.
    ASSERT_EQ(emulated.device().counters().eraseResends, 2) << "the scenario's resends did not happen";
    ASSERT_EQ(emulated.device().counters().blockResends, 3);

    std::istringstream lines(out.str());
    Lines got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    // This is the non-live view, so each step gets a summary line and each new status text gets
    // its own line. Block-by-block counts never appear, and no completion line appears at the end.
    const Lines expected = {
        "Erasing Flash memory.",
        "Step 1/9: erase 0x0A4000 to 0x0A4FFF, 4096 bytes",
        "Erasing Flash memory.",
        "Step 2/9: erase 0x3FC000 to 0x3FFFFF, 16384 bytes",
        "Erasing Flash memory.",
        "Step 3/9: write image 133 to 0x3FC000, 16384 bytes",
        "Data transmit  0 / 16384 ",
        "Step 4/9: skipped, the boot region already holds this version "
        "(erase 0x000000 to 0x022FFF, 143360 bytes)",
        "Step 5/9: skipped, the boot region already holds this version "
        "(write image 142 to 0x000000, 143360 bytes)",
        "Step 6/9: erase 0x023000 to 0x3B9FFF, 3764224 bytes",
        "Erasing Flash memory.",
        "Step 7/9: write image 129 to 0x023000, 462232 bytes",
        "Data transmit  0 / 462232 ",
        "Step 8/9: write image 136 to 0x0A5000, 3231744 bytes",
        "Data transmit  0 / 3231744 ",
        "Step 9/9: write image 139 to 0x0A4000, 4096 bytes",
        "Data transmit  0 / 4096 ",
    };
    EXPECT_EQ(got, expected) << "the completion text is the owner's to print last";
}

// ---- --json ----

// Port names come from the device: bytes that are not UTF-8 become U+FFFD, and the line is still written
// whole, so that a reader can parse it and the run goes on to its outcome.
TEST(JsonSink, APortNameThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    std::ostringstream out;
    CJsonSink sink(out);
    // The bytes \xFF and a \xC3 followed by '(' are not valid UTF-8. Each becomes U+FFFD, written
    // as EF BF BD.
    sink.emit(jsonEvent("start", "Velmora \xFF\xC3(2)"));
    // Parsing without exceptions returns a discarded value on bad input. is_object then fails, and
    // the raw output is shown.
    const nlohmann::json line = nlohmann::json::parse(out.str(), nullptr, false);
    ASSERT_TRUE(line.is_object()) << out.str();
    EXPECT_EQ(line["device"], "Velmora \xEF\xBF\xBD\xEF\xBF\xBD(2)");
}

// Guards a step's first status lost because the step before ended on the same text, a text repeated within a
// step told twice, and a write step's block-by-block texts told (or its first one not): the calls are the
// core's, in its order (the plain lines above).
TEST(JsonView, TellsEachStepsFirstStatusAndNoRepeatWithinAStep) {
    std::ostringstream events;
    CJsonSink sink(events);
    CJsonView view(sink, "Velmora", 0, 0);
    // The steps are three erase or write steps plus step 7, each with two status calls. For an
    // erase step the second call repeats the text exactly. For a write step the second call
    // differs only in its byte count.
    for (const int step : {1, 2, 3, 7}) {
        view.stepStarted(step, row(step), false);
        const int bytes = static_cast<int>(stepBytes(row(step)));
        const bool write = row(step).kind == FlashStep::Write;
        using Kind = StatusLine::Kind;
        view.setStatus(write ? StatusLine{Kind::DataTransmit, 0, bytes} : StatusLine{Kind::Erasing});
        view.setStatus(write ? StatusLine{Kind::DataTransmit, 4096, bytes} : StatusLine{Kind::Erasing});
    }
    Lines told;
    std::istringstream lines(events.str());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json e = nlohmann::json::parse(line);
        // Step events are reduced to "step n" and every other event to its text, so the order of
        // what was told can be compared directly.
        told.push_back(e["event"] == "step" ? "step " + e["n"].dump() : e["text"].get<std::string>());
    }
    EXPECT_EQ(told, (Lines{"step 1", texts::kErasing, "step 2", texts::kErasing, "step 3",
                           "Data transmit  0 / 16384 ", "step 7", "Data transmit  0 / 462232 "}));
}

// Guards a second count of the plan's bytes beside the core's: the live line and the progress events show
// the bytes done and in all as the core gives them, also where the run writes less than the whole plan.
TEST(ProgressFigures, BothViewsShowTheCoresByteCountAndTotalAsGiven) {
    // Each row gives a done count, a total, and the percentage the live line must show. For
    // example, 4096 of 3857816 is about 0.1%, shown as "  0%". The percentage is padded to four
    // characters.
    const struct {
        const char* description;
        std::int64_t done;
        std::int64_t total;
        const char* percent;
    } rows[] = {
        {"the whole plan, one block in", 4096, kAllImageBytes, "  0%"},
        {"a total smaller than the plan's", 50000, 100000, " 50%"},
        {"every byte of a small total", 4096, 4096, "100%"},
    };
    for (const auto& r : rows) {
        std::ostringstream events;
        CJsonSink sink(events);
        CJsonView json(sink, "Velmora", 0, 0);
        json.stepStarted(8, row(8), false);
        json.bytesProgress(r.done, r.total);
        std::istringstream lines(events.str());
        nlohmann::json progress;
        // Only the last event line is kept. It must be the progress event for this row.
        for (std::string line; std::getline(lines, line);) {
            progress = nlohmann::json::parse(line);
        }
        EXPECT_EQ(progress["event"], "progress") << r.description;
        EXPECT_EQ(progress["done"], r.done) << r.description;
        EXPECT_EQ(progress["total"], r.total) << r.description;

        std::ostringstream out;
        std::ostringstream err;
        // Each call to this clock moves it 1s forward, so no draw is held back by the redraw
        // interval.
        CTerminalView live(out, err, true, 120, [t = Clock::time_point{}]() mutable { return t += 1s; });
        live.stepStarted(8, row(8), false);
        live.bytesProgress(r.done, r.total);
        EXPECT_NE(screen(out.str()).at(0).find(r.percent), std::string::npos)
            << r.description << ": " << screen(out.str())[0];
    }
}

}  // namespace
}  // namespace velmora::cli
