// velmora-bench: whole updates against the emulated device, timed. Prints figures; judges nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/StationRuns.h"
#include "bench/UnplugRuns.h"
#include "bench/UpdateRuns.h"
#include "emulator/CEmulatedDevice.h"
#include "emulator/WireModel.h"

namespace {

using namespace velmora;
using bench::BatchResult;
using bench::RunSetup;

// The most a whole update against the default emulated device should take on a slow machine.
constexpr double kLimitSeconds = 120;

// With no arguments every part runs, and part c runs at 1, 4 and 20 devices.
struct BenchOptions {
    bool partA = true;
    bool partB = true;
    bool partC = true;
    bool partD = true;
    bool partE = true;
    bool quick = false;
    std::vector<int> devices = {1, 4, 20};
};

const char* kUsage =
    "Usage: velmora-bench [--part a,b,c,d,e] [--devices 1,4,20] [--quick]\n"
    "  a  no link delay and no flash time: total and host time per block, replies polled vs woken\n"
    "  b  USB link and flash times: total beside the limit and the model's wire and flash time\n"
    "  c  several emulated devices updated at once in this process\n"
    "  d  seconds from a device unplugged to the error box, per driver and kind of unplug\n"
    "  e  velmora-flash --station: a unit's first answer after its ports appear, the bench's own time per "
    "unit\n"
    "  --quick  every time (host and device) scaled by 0.1, and at most 4 devices at once\n";

// Each comma-separated item must parse as an int from 1 to 100. std::stoi reads a leading number,
// so "4x" counts as 4, while an empty item such as the middle of "1,,4" throws and fails the list.
// An empty text yields no items and fails too.
bool parseList(const std::string& text, std::vector<int>& out) {
    out.clear();
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        try {
            const int n = std::stoi(item);
            if (n < 1 || n > 100) {
                return false;
            }
            out.push_back(n);
        } catch (...) {
            return false;
        }
    }
    return !out.empty();
}

// Any unknown argument, or --part or --devices without a value, fails and leads to the usage text.
// A later --part replaces an earlier one.
bool parse(int argc, char** argv, BenchOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--part" && hasValue) {
            const std::string parts = argv[++i];
            // Parts are chosen by letters anywhere in the value: "ace" runs a, c and e, and other
            // characters are ignored.
            o.partA = parts.find('a') != std::string::npos;
            o.partB = parts.find('b') != std::string::npos;
            o.partC = parts.find('c') != std::string::npos;
            o.partD = parts.find('d') != std::string::npos;
            o.partE = parts.find('e') != std::string::npos;
        } else if (arg == "--devices" && hasValue) {
            if (!parseList(argv[++i], o.devices)) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (o.quick) {
        // With --quick, counts above 4 are dropped; if none is left, part c prints only its
        // heading.
        o.devices.erase(std::remove_if(o.devices.begin(), o.devices.end(), [](int n) { return n > 4; }),
                        o.devices.end());
    }
    return true;
}

// Builds the setup for one run. With no link delay the device runs at scale 0, so it has no link
// or flash time. A scale below 1 also scales the host's timing: --quick gives device scale 0.1 and
// Timing::scaled(0.1), and otherwise the product's own timing is kept.
RunSetup setupFor(emulator::Link link, double scale, bool wake) {
    RunSetup s;
    s.scenario.link = link;
    s.deviceScale = link == emulator::Link::None ? 0 : scale;
    s.timing = scale < 1 ? Timing::scaled(scale) : Timing{};
    s.timing.wakeOnArrival = wake;
    return s;
}

// Prints what went wrong with any run; true when all completed.
bool report(const BatchResult& batch) {
    // Every failed run is listed, not just the first.
    bool all = true;
    for (std::size_t i = 0; i < batch.runs.size(); ++i) {
        if (!batch.runs[i].completed) {
            std::printf("      run %zu did not complete: %s\n", i + 1, batch.runs[i].problem.c_str());
            all = false;
        }
    }
    return all;
}

// Runs one update with replies read only on the poll, then one woken on arrival. Per-block time is
// 1000 × write seconds / blocks: 2.0 s over 500 blocks gives 4.000 ms, and 0 blocks gives 0.
void partA(double scale) {
    std::printf("a. No link delay, no flash time (link=none)\n");
    for (const bool wake : {false, true}) {
        const BatchResult b = bench::runUpdates(setupFor(emulator::Link::None, scale, wake), 1);
        const bench::RunResult& r = b.runs.front();
        std::printf("   %-30s total %6.2f s, %6.3f ms per block (%d blocks)\n",
                    wake ? "woken on arrival:" : "replies on the poll alone:", r.seconds,
                    r.blocks > 0 ? 1000 * r.writeSeconds / r.blocks : 0.0, r.blocks);
        // Flushed so each figure shows before the next run starts.
        std::fflush(stdout);
        report(b);
    }
}

void partB(double scale) {
    // The model is computed at full time, and its figures are multiplied by the scale when
    // printed.
    const emulator::LinkSpeed link = emulator::linkSpeed(emulator::Link::Usb);
    const emulator::FlashTimes flash;
    const emulator::ModelTime m = emulator::modelTime(link, flash, false);
    std::printf("b. USB link and flash times (link=usb)\n");
    std::printf(
        "   model: wire %.2f s (%zu bytes to the device in %d messages, %zu back in %d), flash %.2f s "
        "(%d sectors erased, %d blocks programmed): %.2f s\n",
        m.wireSeconds * scale, m.bytesToDevice, m.messagesToDevice, m.bytesFromDevice, m.messagesFromDevice,
        m.flashSeconds * scale, m.sectorsErased, m.blocksWritten, m.totalSeconds() * scale);
    for (const bool wake : {false, true}) {
        const BatchResult b = bench::runUpdates(setupFor(emulator::Link::Usb, scale, wake), 1);
        const bench::RunResult& r = b.runs.front();
        // The run is compared with the scaled model: 30 s against a 25 s model prints 1.20.
        std::printf("   %-30s total %6.2f s (limit %.0f s), %.2f x the model, %.3f ms per block\n",
                    wake ? "woken on arrival:" : "replies on the poll alone:", r.seconds,
                    kLimitSeconds * scale, r.seconds / (m.totalSeconds() * scale),
                    r.blocks > 0 ? 1000 * r.writeSeconds / r.blocks : 0.0);
        std::fflush(stdout);
        report(b);
    }
}

// Runs each asked device count in one process and sets the batch time against the first figure.
void partC(double scale, const std::vector<int>& devices) {
    std::printf("c. Devices updated at once in one process (link=usb, flash times, woken on arrival)\n");
    double single = 0;
    for (const int n : devices) {
        // CPU time is read around the whole batch, so it covers every thread the run starts.
        const std::clock_t cpuStart = std::clock();
        const BatchResult b = bench::runUpdates(setupFor(emulator::Link::Usb, scale, true), n);
        // The whole process: the N update cores and the N emulated devices' threads alike.
        const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        double slowest = 0;
        for (const auto& r : b.runs) {
            // The slowest single run shows how far the batch's wall time goes beyond one device's
            // own update.
            slowest = std::max(slowest, r.seconds);
        }
        if (single == 0) {  // the first figure is the yardstick when N=1 is not asked for
            single = b.seconds;
        }
        std::printf(
            "   N=%-3d total %6.2f s, %.2f x N=1 (each device's own run: slowest %.2f s), "
            "CPU %.2f s\n",
            n, b.seconds, b.seconds / single, slowest, cpu);
        std::fflush(stdout);
        report(b);
    }
}

// Unplug timings always run at the product's timing; --quick does not scale them.
void partD() {
    std::printf("d. From the unplug to the error box, at the product's timing\n");
    struct Point {
        const char* what;
        int request;
    };
    // Each request is the number of messages the device has taken before it is unplugged.
    const Point points[] = {{"at the boot-version read", 3}, {"mid-erase", 5}, {"mid-block", 7}};
    const auto print = [](const char* how, const Point& p, const bench::UnplugResult& r) {
        if (r.problem.empty()) {
            std::printf("   %-32s %-26s %5.2f s\n", how, p.what, r.seconds);
        } else {
            std::printf("   %-32s %-26s %s\n", how, p.what, r.problem.c_str());
        }
        std::fflush(stdout);
    };
    for (const Point& p : points) {
        print("loopback, the ports told gone:", p, bench::timeLoopbackUnplug(p.request, true));
        print("loopback, nothing said:", p, bench::timeLoopbackUnplug(p.request, false));
        // The ALSA row appears only when this build has the fake kernel.
        if (bench::alsaFakeBuilt()) {
            print("ALSA over its fake kernel:", p, bench::timeAlsaUnplug(p.request));
        }
    }
}

// Three units in one socket through the real command; its times are not scaled by --quick.
void partE() {
    constexpr int kUnits = 3;
    std::printf("e. velmora-flash --station, %d emulated units (link=none), at the product's timing\n",
                kUnits);
    std::fflush(stdout);
    const bench::StationFigures f = bench::timeStation(kUnits);
    for (std::size_t i = 0; i < f.firstAnswer.size(); ++i) {
        std::printf(
            "   unit %zu: first answer %.3f s after the bench saw its ports (which it looks for every 0.1 s)",
            i + 1, f.firstAnswer[i]);
        // Overhead is kept from the second unit on, so unit i uses entry i - 1; the bound check
        // skips units without one.
        if (i > 0 && i - 1 < f.benchOverhead.size()) {
            std::printf("; the bench's own time since the unit before: %.2f s", f.benchOverhead[i - 1]);
        }
        std::printf("\n");
    }
    // Figures gathered before a failure are still printed above its message.
    if (!f.problem.empty()) {
        std::printf("   %s\n", f.problem.c_str());
    }
}

}  // namespace

// Bad arguments print the usage to stderr and exit with status 2.
int main(int argc, char** argv) {
    BenchOptions o;
    if (!parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // --quick scales every timed part except d and e by 0.1.
    const double scale = o.quick ? 0.1 : 1.0;
    char date[32];
    const std::time_t now = std::time(nullptr);
    // The local date and time head the figures so that saved outputs can be told apart.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("velmora-bench, %s, %u hardware threads, times scaled by %.2g\n", date,
                std::thread::hardware_concurrency(), scale);
    std::fflush(stdout);
    if (o.partA) {
        partA(scale);
    }
    if (o.partB) {
        partB(scale);
    }
    if (o.partC) {
        partC(scale, o.devices);
    }
    if (o.partD) {
        partD();
    }
    if (o.partE) {
        partE();
    }
    // The exit status is 0 even when a run did not complete; failures appear only in the printed
    // lines.
    return 0;
}
