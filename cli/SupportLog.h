#pragma once
// --log FILE: what a support person needs about a run, as JSON Lines (docs/support-log.md): the program and
// the system, each device's ports and identity, every request and answer with its time, time-outs, resends,
// read-backs and the outcome. Never an image in full: data appears as a short hex prefix.
//
// The writer knows nothing of files: it writes to any stream, so the same lines can be collected in a string.

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/ProgressLines.h"
#include "update/TrafficLog.h"
#include "update/Transfer.h"

namespace velmora::cli {

// Bytes a data field shows at most.
inline constexpr std::size_t kLogDataPrefix = 16;

// "F0 7E 00 ...": the first `limit` bytes of `bytes`, upper-case hex, space-separated.
std::string hexBytes(midi::Bytes bytes, std::size_t limit = kLogDataPrefix);

// The lines of every device, whole lines only, each stamped "t" with the seconds since the log was made.
class CSupportLog {
  public:
    explicit CSupportLog(
        std::ostream& out, std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // Adds "kind" and "t" and writes one line. Once the stream has failed nothing more is written.
    void write(const char* kind, nlohmann::json fields);
    // The stream failed: lines were lost.
    bool failed() const;

    // The first line of a run: program, version, build (stand-in or real images) and operating system.
    void writeRunLine(const nlohmann::json& options);
    // The same for another program, on a system it names itself (the page: the browser's user agent).
    void writeRunLine(const char* program, nlohmann::json os, const nlohmann::json& options);

    // Calls `read` while no line is being written: for an owner that reads the stream back.
    void whileIdle(const std::function<void()>& read) const;

  private:
    std::ostream& out_;
    const std::function<Clock::time_point()> now_;
    const Clock::time_point start_;
    mutable std::mutex mutex_;
    bool failed_ = false;
    double lastT_ = 0;  // the last line's "t"
};

// A file opened for appending, and the log on it; a file that cannot be opened is a failed log.
class CSupportLogFile {
  public:
    explicit CSupportLogFile(const std::string& path);
    CSupportLog& log() { return log_; }

  private:
    std::ofstream file_;
    CSupportLog log_;
};

// The result's reason for a failure, a word that stays as it is whatever the message says (--json, --log,
// the page's log).
const char* reasonWord(FailReason why);

// The operating system as the log names it: {"name", "release", "version", "machine"}.
nlohmann::json operatingSystem();

// One device's traffic into the log, each line naming the device.
class CDeviceTrafficLog : public TrafficLog {
  public:
    CDeviceTrafficLog(CSupportLog& log, std::string device);

    void requestSent(const Sent& request) override;
    void messageReceived(midi::Bytes message, bool echo) override;
    void answer(Wait what, const Answer& a, midi::Bytes data, bool taken,
                std::chrono::milliseconds waited) override;
    void staleAnswersDropped(std::size_t count) override;
    void timedOut(Wait what, std::chrono::milliseconds limit) override;
    void resent(std::uint32_t address, bool timedOut, int count) override;
    void readBack(std::uint32_t address, std::uint32_t size, bool read) override;

    // A line of `kind` about this device.
    void write(const char* kind, nlohmann::json fields = nlohmann::json::object());

  private:
    CSupportLog& log_;
    const std::string device_;
};

}  // namespace velmora::cli
