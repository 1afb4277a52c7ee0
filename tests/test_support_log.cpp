// The support log's writer on its own: hex prefixes that never run past their bytes, lines stamped by a clock
// the test controls, and a block write logged without its image. (A log that cannot be written: test_cli_run.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/SupportLog.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(SupportLog, HexShowsAtMostItsLimitAndNothingPastTheBytes) {
    const std::vector<std::uint8_t> bytes = {0xF0, 0x7E, 0x0A, 0xF7};
    const struct {
        std::size_t size, limit;
        const char* hex;
    } rows[] = {{0, 16, ""}, {1, 16, "F0"}, {4, 16, "F0 7E 0A F7"}, {4, 2, "F0 7E"}, {4, 0, ""}};
    for (const auto& row : rows) {
        EXPECT_EQ(cli::hexBytes(midi::Bytes(bytes.data(), row.size), row.limit), row.hex) << row.size;
    }
}

std::vector<json> lines(const std::string& text) {
    std::vector<json> parsed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        parsed.push_back(json::parse(line));
    }
    return parsed;
}

TEST(SupportLog, LinesNameTheirDeviceAndTimeAndABlockWriteShowsOnlyItsFirstBytes) {
    std::ostringstream out;
    cli::Clock::time_point now{};
    cli::CSupportLog log(out, [&now] { return now; });
    cli::CDeviceTrafficLog device(log, "Velmora (2)");
    const std::vector<std::uint8_t> image(4096, 0xAB);
    const std::vector<std::uint8_t> wire(4700, 0x55);
    TrafficLog::Sent write;
    write.kind = TrafficLog::Request::Write;
    write.address = 0x1000;
    write.size = 4096;
    write.data = image;
    write.message = wire;
    write.ok = true;
    now += 1600us;
    device.requestSent(write);
    now += 2s;
    device.timedOut(TrafficLog::Wait::LateGrace, 1000ms);

    const std::vector<json> got = lines(out.str());
    ASSERT_EQ(got.size(), 2u) << out.str();
    EXPECT_EQ(got[0]["t"], 0.002);  // milliseconds
    EXPECT_EQ(got[0]["device"], "Velmora (2)");
    EXPECT_EQ(got[0]["data"], cli::hexBytes(image));
    EXPECT_FALSE(got[0].contains("message")) << "a block's whole message logged";
    EXPECT_EQ(got[1], json::parse(R"x({"kind":"time-out","wait":"late-grace","seconds":1.0,"t":2.002,
                                       "device":"Velmora (2)"})x"));
}

// Threads whose clocks disagree (a browser's workers): a line is never dated before the one above it. The
// page's run line names its own program and, for the system, the user agent.
TEST(SupportLog, ALaggingClockNeverDatesALineBeforeTheOneAbove) {
    std::ostringstream out;
    cli::Clock::time_point now{};
    cli::CSupportLog log(out, [&now] { return now; });
    const struct {
        std::chrono::microseconds at;
        double t;
    } rows[] = {{5ms, 0.005}, {3ms, 0.005}, {8ms, 0.008}, {0ms, 0.008}};
    for (const auto& row : rows) {
        now = cli::Clock::time_point(row.at);
        log.write("stale", {});
    }
    log.writeRunLine("velmora-web", "Mozilla/5.0", json::object());
    std::string text;
    log.whileIdle([&] { text = out.str(); });
    const std::vector<json> got = lines(text);
    ASSERT_EQ(got.size(), 5u) << text;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i]["t"], rows[i].t) << i;
    }
    EXPECT_EQ(json({got[4]["program"], got[4]["os"]}), json({"velmora-web", "Mozilla/5.0"}));
}

}  // namespace
}  // namespace velmora
