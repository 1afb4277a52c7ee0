/*
 * Turns a run's events into JSON Lines. CSupportLog serialises every line under one mutex, adds a
 * "kind" and a "t" that never decreases, flushes each line, and writes nothing more once the
 * stream has failed. CDeviceTrafficLog adapts the TrafficLog callbacks of one device into such
 * lines, tagging each with the device's name and turning enum values into fixed words through the
 * switch helpers below. Byte payloads pass through hexBytes, which caps them at a short prefix so
 * that block data stays small. writeRunLine produces the header line, with program, version, image
 * kind, operating system, UTC date and options.
 */
#include "cli/SupportLog.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include "firmware/FirmwareImages.h"
#include "update/Messages.h"
#include "velmora/Version.h"

namespace velmora::cli {

namespace {

// An identity reply is a few bytes long; one that is not is still logged, only not without end.
constexpr std::size_t kIdentityReplyShown = 64;
// Every request but a block write fits: those are shown whole.
constexpr std::size_t kRequestShown = 32;

// Milliseconds as fractional seconds, as the "after" and "seconds" fields show them: 1500 ms gives
// 1.5.
double seconds(std::chrono::milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000.0;
}

// Fixed words for the request kinds. Every case returns, so the "?" is reached only for a value
// outside the listed enumerators; the wait and answer helpers below follow the same scheme.
const char* requestWord(TrafficLog::Request kind) {
    switch (kind) {
        case TrafficLog::Request::Identity:
            return "identity";
        case TrafficLog::Request::HostIdentity:
            return "host-identity";
        case TrafficLog::Request::Begin:
            return "begin";
        case TrafficLog::Request::End:
            return "end";
        case TrafficLog::Request::Status:
            return "status";
        case TrafficLog::Request::Read:
            return "read";
        case TrafficLog::Request::Write:
            return "write";
        case TrafficLog::Request::Erase:
            return "erase";
    }
    return "?";
}

const char* waitWord(TrafficLog::Wait what) {
    switch (what) {
        case TrafficLog::Wait::Identity:
            return "identity";
        case TrafficLog::Wait::Begin:
            return "begin";
        case TrafficLog::Wait::BootVersion:
            return "boot-version";
        case TrafficLog::Wait::Erase:
            return "erase";
        case TrafficLog::Wait::Block:
            return "block";
        case TrafficLog::Wait::LateGrace:
            return "late-grace";
        case TrafficLog::Wait::ReadBack:
            return "read-back";
        case TrafficLog::Wait::End:
            return "end";
    }
    return "?";
}

const char* answerWord(Answer::Kind kind) {
    switch (kind) {
        case Answer::Kind::Status:
            return "status";
        case Answer::Kind::Done:
            return "done";
        case Answer::Kind::Identity:
            return "identity";
        case Answer::Kind::Read:
            return "read";
    }
    return "?";
}

// Matches a Universal Non-Real-Time General Information identity reply. The size check comes
// first, so every indexed position up to kSubId2Pos exists before it is read.
bool isIdentityReply(midi::Bytes m) {
    return m.size() > sysex::kSubId2Pos && m[0] == sysex::kStart &&
           m[sysex::kManufacturerPos] == sysex::kUniversalNonRealTime &&
           m[sysex::kSubId1Pos] == sysex::kGeneralInformation &&
           m[sysex::kSubId2Pos] == sysex::kIdentityReplySubId;
}

// The wall clock in UTC, so that a log can be matched with what the user says happened when.
std::string utcNow() {
    // The two platform calls take their arguments in opposite order; both fill the caller's `utc`
    // rather than shared static storage.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    // strftime returns 0 when the text would not fit in the 32 bytes. The date is then logged as
    // an empty string rather than as a partly written buffer.
    return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) != 0 ? text : "";
}

}  // namespace

// None and any unlisted value both end at the empty string. Every other word is fixed text that
// --json and --log readers can match, whatever the translated message says.
const char* reasonWord(FailReason why) {
    switch (why) {
        case FailReason::None:
            break;
        case FailReason::StandInRefused:
            return "stand-in-refused";
        case FailReason::CantOpenOut:
            return "cannot-open-out";
        case FailReason::CantOpenIn:
            return "cannot-open-in";
        case FailReason::NoWorker:
            return "no-worker";
        case FailReason::OutputFailed:
            return "output-failed";
        case FailReason::IdentityTimedOut:
            return "identity-time-out";
        case FailReason::IdentityRefused:
            return "identity-refused";
        case FailReason::OtherModel:
            return "other-model";
        case FailReason::BeginTimedOut:
            return "begin-time-out";
        case FailReason::NotInUpdateMode:
            return "not-in-update-mode";
        case FailReason::BeginRefused:
            return "begin-refused";
        case FailReason::BootReadBackFailed:
            return "no-boot-version";
        case FailReason::EraseTimedOut:
            return "erase-time-out";
        case FailReason::EraseRefused:
            return "erase-refused";
        case FailReason::BlockTimedOut:
            return "block-time-out";
        case FailReason::BlockRefused:
            return "block-refused";
        case FailReason::ImageMissing:
            return "image-missing";
        case FailReason::VerifyDiffers:
            return "verify-differs";
        case FailReason::VerifyUnreadable:
            return "verify-unreadable";
        case FailReason::EndTimedOut:
            return "end-time-out";
        case FailReason::Disconnected:
            return "disconnected";
    }
    return "";
}

// Two hex digits per byte, taken from its high and low nibble, with single spaces between: {0xF0,
// 0x7E} gives "F0 7E". An empty input or a limit of 0 gives "". Reserving 3n covers n pairs plus
// n-1 spaces.
std::string hexBytes(midi::Bytes bytes, std::size_t limit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const std::size_t n = std::min(bytes.size(), limit);
    text.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// start_ is initialised from now_, which is declared before it, so every "t" is measured from
// construction through the same clock, which a test may replace.
CSupportLog::CSupportLog(std::ostream& out, std::function<Clock::time_point()> now)
    : out_(out), now_(std::move(now)), start_(now_()) {}

void CSupportLog::write(const char* kind, nlohmann::json fields) {
    std::lock_guard lock(mutex_);  // taken first, so that the times of the lines never go back
    // After the first lost line, every later line is dropped too.
    if (failed_) {
        return;
    }
    fields["kind"] = kind;
    // In a browser the threads' clocks can disagree by a few milliseconds: a line is never dated before the
    // one above it.
    lastT_ =
        std::max(lastT_, std::round(std::chrono::duration<double>(now_() - start_).count() * 1000) / 1000);
    // The elapsed time is rounded to the millisecond before the max is taken: 1.23456 s becomes
    // 1.235.
    fields["t"] = lastT_;
    // Port names come from the device: bytes that are not UTF-8 are replaced, never a reason to stop.
    out_ << fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out_.flush();  // a run that ends badly keeps every line written before
    // Checked after every line: the first failure sets failed_, and write returns early from then
    // on.
    failed_ = !out_.good();
}

// Also reads the stream's own state, so a stream that was bad from the start, such as a log file
// that never opened, shows as failed before any line is written.
bool CSupportLog::failed() const {
    std::lock_guard lock(mutex_);
    return failed_ || !out_.good();
}

// The command line's form: the program name is fixed and the system comes from operatingSystem().
void CSupportLog::writeRunLine(const nlohmann::json& options) {
    writeRunLine("velmora-flash", operatingSystem(), options);
}

// "date" is the wall clock in UTC, while each line's "t" counts from the log's construction;
// "images" tells which firmware images the build carries.
void CSupportLog::writeRunLine(const char* program, nlohmann::json os, const nlohmann::json& options) {
    write("run", {{"program", program},
                  {"version", kVersion},
                  {"images", carriesStandInImages() ? "stand-in" : "real"},
                  {"os", std::move(os)},
                  {"date", utcNow()},
                  {"options", options}});
}

// Holds the same mutex as write, so the stream is never read back in the middle of a line. `read`
// must not call write or failed, which would block on the mutex it already holds.
void CSupportLog::whileIdle(const std::function<void()>& read) const {
    std::lock_guard lock(mutex_);
    read();
}

// file_ is declared before log_, so the file is opened before the log takes a reference to it. It
// is opened for appending, keeping earlier runs, and in binary mode, so lines end in '\n' alone.
CSupportLogFile::CSupportLogFile(const std::string& path)
    : file_(path, std::ios::out | std::ios::app | std::ios::binary), log_(file_) {}

nlohmann::json operatingSystem() {
#ifdef _WIN32
    // GetVersionEx answers what the program's manifest claims; the system's own call says what it is.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    // FARPROC is cast through a plain function pointer type to reach RtlGetVersion's signature.
    const auto get = reinterpret_cast<RtlGetVersion>(reinterpret_cast<void (*)()>(proc));
    // If the function is absent or returns nonzero, the entry still names Windows and reports the
    // other three fields as null.
    if (get == nullptr || get(&info) != 0) {
        return {{"name", "Windows"}, {"release", nullptr}, {"version", nullptr}, {"machine", nullptr}};
    }
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    // Any architecture other than these three is logged as "other".
    const char* machine = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x86_64"
                          : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                          : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                                                                                          : "other";
    return {{"name", "Windows"},
            {"release", std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion)},
            {"version", std::to_string(info.dwBuildNumber)},
            {"machine", machine}};
#else
    utsname u{};
    if (uname(&u) != 0) {
        // When uname fails, all four fields are null, so the object keeps the same shape.
        return {{"name", nullptr}, {"release", nullptr}, {"version", nullptr}, {"machine", nullptr}};
    }
    return {{"name", u.sysname}, {"release", u.release}, {"version", u.version}, {"machine", u.machine}};
#endif
}

CDeviceTrafficLog::CDeviceTrafficLog(CSupportLog& log, std::string device)
    : log_(log), device_(std::move(device)) {}

// Adds the device's name, then hands the line to the shared log. Lines from several devices
// interleave in one stream, but each one says which device it belongs to.
void CDeviceTrafficLog::write(const char* kind, nlohmann::json fields) {
    fields["device"] = device_;
    log_.write(kind, std::move(fields));
}

// Every request records its word, its message length and whether it was sent. Read and Erase add
// the range, Write adds the range and a hex prefix of the payload, and Status reuses `size` to
// carry the status value.
void CDeviceTrafficLog::requestSent(const Sent& r) {
    nlohmann::json fields = {{"request", requestWord(r.kind)}, {"bytes", r.message.size()}, {"sent", r.ok}};
    switch (r.kind) {
        case Request::Read:
        case Request::Erase:
            fields["address"] = r.address;
            fields["size"] = r.size;
            break;
        case Request::Write:
            fields["address"] = r.address;
            fields["size"] = r.size;
            fields["data"] = hexBytes(r.data);
            break;
        case Request::Status:
            fields["status"] = r.size;
            break;
        default:
            break;
    }
    // A block write's message would be long and its payload already appears as "data", so only the
    // other requests log the raw message, capped at kRequestShown bytes.
    if (r.kind != Request::Write) {
        fields["message"] = hexBytes(r.message, kRequestShown);
    }
    write("request", std::move(fields));
}

void CDeviceTrafficLog::messageReceived(midi::Bytes message, bool echo) {
    // Answers are logged where a wait takes them; here only what no wait shows: the identity reply whole,
    // and the link returning our own messages.
    if (echo) {
        // An echo is shown with the default 16-byte prefix.
        write("echo", {{"bytes", message.size()}, {"message", hexBytes(message)}});
    } else if (isIdentityReply(message)) {
        write("identity", {{"bytes", message.size()}, {"reply", hexBytes(message, kIdentityReplyShown)}});
    }
}

void CDeviceTrafficLog::answer(Wait what, const Answer& a, midi::Bytes data, bool taken,
                               std::chrono::milliseconds waited) {
    // "model" is added only for identity answers, and "size" and "data" only for read answers.
    // `waited` is given in seconds: 250 ms appears as 0.25.
    nlohmann::json fields = {{"wait", waitWord(what)},
                             {"answer", answerWord(a.kind)},
                             {"status", a.status},
                             {"taken", taken},
                             {"after", seconds(waited)}};
    if (a.kind == Answer::Kind::Identity) {
        fields["model"] = a.deviceCode;
    }
    if (a.kind == Answer::Kind::Read) {
        fields["size"] = a.readLength;
        fields["data"] = hexBytes(data);
    }
    write("answer", std::move(fields));
}

void CDeviceTrafficLog::staleAnswersDropped(std::size_t count) {
    write("stale", {{"count", count}});
}

void CDeviceTrafficLog::timedOut(Wait what, std::chrono::milliseconds limit) {
    write("time-out", {{"wait", waitWord(what)}, {"seconds", seconds(limit)}});
}

void CDeviceTrafficLog::resent(std::uint32_t address, bool timedOut, int count) {
    // The boolean becomes a word: a resend after a time-out or after a refusal.
    write("resend", {{"address", address}, {"reason", timedOut ? "time-out" : "refused"}, {"count", count}});
}

void CDeviceTrafficLog::readBack(std::uint32_t address, std::uint32_t size, bool read) {
    write("read-back", {{"address", address}, {"size", size}, {"read", read}});
}

}  // namespace velmora::cli
