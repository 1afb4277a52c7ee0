/*
 * Builds the page's support log in memory, one run at a time. runStarting writes the run line,
 * then creates a device traffic log whose device line opens the run, and returns that log for the
 * core to write the traffic into. runEnded closes the same run with a result line on that device
 * log. The owed_ flag lets each runStarting be followed by at most one result line. text() copies
 * everything written so far, taking the copy through the log's whileIdle.
 */
#include "web/PageLog.h"

#include <cmath>

namespace velmora::web {

namespace {

// An empty text becomes JSON null, so an absent message or detail reads as null rather than as "".
nlohmann::json orNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

}  // namespace

TrafficLog& CPageLog::runStarting(const Run& run) {
    log_.writeRunLine(
        "velmora-web", run.userAgent,
        {{"emulated", run.emulated.has_value()}, {"verify", run.verify}, {"timing_scale", run.timeScale}});
    // In the device line, each port gets its list index and name; the address is always null here.
    const auto port = [](int index, const std::string& name) {
        return nlohmann::json{{"index", index}, {"name", name}, {"address", nullptr}};
    };
    // Device logs are only ever appended, so a reference returned for an earlier run stays valid
    // as long as this object lives.
    devices_.push_back(std::make_unique<cli::CDeviceTrafficLog>(log_, run.in));
    devices_.back()->write(
        "device", {{"ports", {{"in", port(run.inIndex, run.in)}, {"out", port(run.outIndex, run.out)}}},
                   {"emulated", run.emulated ? nlohmann::json(*run.emulated) : nlohmann::json()}});
    // runEnded reads this start time to work out the run's seconds.
    started_ = cli::Clock::now();
    owed_ = true;
    return *devices_.back();
}

void CPageLog::runEnded(const RunReport& report, const std::string& fallback) {
    // With no run waiting for a result, nothing is written. This covers a second call for the same
    // run and a call before any runStarting, and it means devices_.back() exists whenever a line
    // is written below.
    if (!owed_) {
        return;
    }
    owed_ = false;
    const bool failed = report.result == RunReport::Result::Failed;
    // Completed gives "completed", Aborted gives "interrupted", and any other result gives
    // "failed".
    const char* outcome = report.result == RunReport::Result::Completed ? "completed"
                          : report.result == RunReport::Result::Aborted ? "interrupted"
                                                                        : "failed";
    const double seconds = std::chrono::duration<double>(cli::Clock::now() - started_).count();
    devices_.back()->write(
        "result", {{"outcome", outcome},
                   {"reason", failed ? nlohmann::json(cli::reasonWord(report.reason)) : nlohmann::json()},
                   {"message", orNull(report.message.empty() && failed ? fallback : report.message)},
                   {"detail", orNull(report.detail)},
                   {"seconds", std::round(seconds * 1000) / 1000},
                   {"model", report.model != 0 ? nlohmann::json(report.model) : nlohmann::json()},
                   {"boot_region_skipped", report.bootRegionSkipped},
                   {"verified", report.verified},
                   {"end_status", report.endStatus},
                   {"bytes_written", report.bytesWritten},
                   {"resends", report.resends}});
}

std::string CPageLog::text() const {
    std::string lines;
    // The stream is copied from within log_.whileIdle, not read directly, because the core's
    // threads write into text_ through the device logs.
    log_.whileIdle([&] { lines = text_.str(); });
    return lines;
}

}  // namespace velmora::web
