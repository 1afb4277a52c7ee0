#pragma once
// The page's "Save log": the support log of the page's runs, the lines velmora-flash --log writes
// (docs/support-log.md), kept in memory until the user saves them. One log for the page, so that its times
// never go back; each Execute adds a run line, a device line, the traffic and a result line.

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/SupportLog.h"

namespace velmora::web {

class CPageLog {
  public:
    struct Run {
        std::string userAgent;  // the browser's, as the run line's system
        std::string in, out;    // the selected ports' names
        int inIndex = 0, outIndex = 0;
        std::optional<std::string> emulated;  // the demo device's scenario
        bool verify = false;
        double timeScale = 1;
    };

    // Before Execute, on the page's thread: the run and device lines. The traffic log returned is the core's
    // from now on, and stays alive with this object: the poll timer may still be in a call to the last one.
    TrafficLog& runStarting(const Run& run);
    // The run has ended, or Execute refused it: the result line. `fallback`: the message when the report has
    // none (a run that ended without a box).
    void runEnded(const RunReport& report, const std::string& fallback);
    // Every line so far.
    std::string text() const;

  private:
    std::ostringstream text_;
    cli::CSupportLog log_{text_};
    std::vector<std::unique_ptr<cli::CDeviceTrafficLog>> devices_;
    cli::Clock::time_point started_{};
    bool owed_ = false;  // a run line has no result line yet
};

}  // namespace velmora::web
