/*
 * Runs velmora-flash's station mode on a worker thread against emulated units and times it from
 * its JSON-line output. The bench writes into two CSharedText buffers while this thread polls
 * stdout until each unit has reported leaving, or five minutes pass. It then raises SIGINT to end
 * the bench, joins it, and parses every captured line into per-unit first-answer and overhead
 * figures. On Windows nothing runs, and only the problem text is set.
 */
#include "bench/StationRuns.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/FlashCommand.h"

namespace velmora::bench {

#ifndef _WIN32
namespace {

// What the bench writes, read while it writes.
class CSharedText : public std::streambuf {
  public:
    // Returns a copy taken under the lock, so the caller can scan it while the bench thread keeps
    // appending.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    // Single characters arrive here when the stream has no put area; eof is passed back without
    // being stored.
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_ += static_cast<char>(c);
        }
        return c;
    }
    // A whole run of characters is appended under one lock, so a reader never sees part of one
    // write call.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Searching resumes one past each match, so overlapping matches count: "aaa" holds "aa" twice.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace
#endif

StationFigures timeStation(int units) {
    StationFigures f;
#ifdef _WIN32
    (void)units;
    f.problem = "not measured here: the bench is stopped with a signal";
#else
    CSharedText outText;
    CSharedText errText;
    std::ostream out(&outText);
    std::ostream err(&errText);
    int status = -1;
    // `status` is written only on this thread and read after join(), which makes the write
    // visible.
    std::thread bench([&] {
        status = cli::runProgram(
            {"--station", "--json", "--emulate=link=none", "--emulated-devices=" + std::to_string(units)},
            {out, err});
    });
    // The cap ends the bench even when fewer units than asked ever report leaving.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (occurrences(outText.text(), R"("state":"left")") < static_cast<std::size_t>(units) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::raise(SIGINT);  // as Ctrl-C: the bench prints its table and ends
    bench.join();
    double arrived = 0;
    double lastResult = -1;
    // Lines that are not JSON parse to a discarded value, which is not an object, so they match no
    // event.
    std::istringstream lines(outText.text());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        const std::string event = e.is_object() ? e.value("event", "") : "";
        const double t = e.is_object() ? e.value("t", 0.0) : 0.0;
        if (event == "unit" && e["state"] == "arrived") {
            arrived = t;
            if (lastResult >= 0) {
                // A result at t=10.0 and the next arrival at t=11.3 give 11.3 - 10.0 - 1.0 = 0.3 s
                // of the bench's own time.
                f.benchOverhead.push_back(t - lastResult - 1.0);
            }
        } else if (event == "identity") {
            // Measured from the latest arrival; an identity before any arrival is measured from
            // t=0.
            f.firstAnswer.push_back(t - arrived);
        } else if (event == "result") {
            lastResult = t;
        }
    }
    // Both a failing status and a short count of answers are reported, with whatever the bench
    // wrote to stderr.
    if (status != 0 || f.firstAnswer.size() != static_cast<std::size_t>(units)) {
        f.problem = "the bench ended with status " + std::to_string(status) + " after " +
                    std::to_string(f.firstAnswer.size()) + " units: " + errText.text();
    }
#endif
    return f;
}

}  // namespace velmora::bench
