#include "cli/FlashCommand.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CConnection.h"
#include "cli/CTerminalView.h"
#include "cli/Console.h"
#include "cli/JsonEvents.h"
#include "cli/PortChoice.h"
#include "cli/SupportLog.h"
#include "cli/TextWidth.h"
#include "emulator/FlashVerdict.h"
#include "emulator/WireModel.h"
#include "firmware/FirmwareImages.h"
#include "i18n/Translate.h"
#include "update/Format.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"
#include "velmora/Version.h"

namespace velmora::cli {

namespace {

using namespace std::chrono_literals;

// How often the live line is redrawn while the device says nothing (a long erase).
constexpr auto kRefreshPeriod = 250ms;

// English in the JSON result's message, translated where a person reads them.
constexpr const char* kNoBootVersion =
    VELMORA_TEXT("velmora-flash",
                 "the update ended before its first step: the device did not return its boot-region version");
constexpr const char* kFlashDiffers =
    VELMORA_TEXT("velmora-flash", "the emulated device's flash does not hold what the update wrote");

std::string shown(const char* text) {
    return i18n::translate("velmora-flash", text);
}

std::string portLabel(const std::vector<std::string>& names, int index) {
    return std::to_string(index) + " \"" + printableQuoted(names[static_cast<std::size_t>(index)]) + "\"";
}

// How one device's run ended, worked out once and then told to people or as JSON.
struct RunOutcome {
    enum class Kind { Completed, DryRun, FlashDiffers, Failed, Interrupted, Refused };
    Kind kind = Kind::Failed;
    int status = kExitFailed;  // the exit status of this device's outcome alone
    std::string message;       // English, as the JSON result carries it; empty when there is none
    std::optional<emulator::FlashVerdict> verdict;  // the emulated device's own judgement of its flash

    FailReason why = FailReason::None;

    // The JSON result's reason: why it failed, as a word a program can branch on; null unless it failed.
    nlohmann::json reason() const {
        if (kind == Kind::FlashDiffers) {
            return "flash-differs";
        }
        return kind == Kind::Failed || kind == Kind::Refused ? nlohmann::json(reasonWord(why))
                                                             : nlohmann::json();
    }

    // The JSON result's word; the closing table shows it translated.
    const char* word() const {
        return kind == Kind::Completed || kind == Kind::DryRun ? VELMORA_TEXT("velmora-flash", "completed")
               : kind == Kind::Interrupted                     ? VELMORA_TEXT("velmora-flash", "interrupted")
                                                               : VELMORA_TEXT("velmora-flash", "failed");
    }
};

// One device's update: where it is, its view and its core, and how it ended.
struct DeviceRun {
    std::string name;  // its MIDI IN port's name
    DevicePorts ports;
    int unit = 0;          // on a bench: the unit's number, from 1
    std::string address;   // its MIDI IN port's address and location, to see the unit go
    std::string location;  // where it is plugged in, when the platform says
    std::string prefix;    // before each of its lines: its port name when several update at once
    emulator::CEmulatedDevice* emulated = nullptr;
    std::unique_ptr<CTerminalView> terminal;  // without --json
    std::unique_ptr<CJsonView> json;          // with --json
    std::atomic<bool> ended{false};
    Clock::time_point started{};
    Clock::time_point finished{};  // written before `ended`
    RunOutcome outcome;
    RunReport report;                            // the core's, kept once the run has ended
    std::unique_ptr<CDeviceTrafficLog> traffic;  // with --log
    std::unique_ptr<CUpdateCore>
        core;  // last: its worker uses the views and writes `ended` until it is joined

    double seconds() const { return std::chrono::duration<double>(finished - started).count(); }
    std::optional<std::uint8_t> model() const {
        const std::uint8_t code = report.model;
        return code != 0 ? std::optional<std::uint8_t>(code) : std::nullopt;
    }
    nlohmann::json locationOrNull() const {
        return location.empty() ? nlohmann::json() : nlohmann::json(location);
    }
    // What the emulated device plays, "" for the default; nothing for a real device.
    std::optional<std::string> scenario() const {
        return emulated != nullptr ? std::optional(emulator::describeScenario(emulated->config().scenario))
                                   : std::nullopt;
    }
    void endLiveLine(bool keep) const {
        if (terminal) {
            terminal->endLiveLine(keep);
        }
    }
};

std::string hexModel(std::optional<std::uint8_t> model) {
    return model ? format("0x%02X", *model) : std::string("-");
}

// The ports of the device to update, or with --all of every device found; false when there is none to use
// (said on `err`).
bool chooseDevices(const Options& options, const PortLists& lists, std::ostream& err,
                   std::vector<DevicePorts>& targets) {
    if (options.all) {
        std::vector<std::string> unpaired;
        targets = findDevices(lists, unpaired);
        for (const std::string& line : unpaired) {
            err << "velmora-flash: " << line << '\n';
        }
        if (targets.empty()) {
            err << "velmora-flash: "
                << i18n::arg(
                       i18n::translate("velmora-flash",
                                       "no device found: no MIDI IN and MIDI OUT pair goes by the names of "
                                       "any copy from 1 to %1 (see --list)"),
                       {std::to_string(texts::kMaxInstances)})
                << '\n';
        }
        return !targets.empty();
    }
    // A device path is one port each way, named after the path: nothing to choose.
    const bool onePair = options.source == PortSource::Device;
    const PortChoice in = onePair ? PortChoice{0, {}}
                                  : choosePort(lists.inputs, options.input, options.instance, Direction::In,
                                               lists.inputAddresses);
    const PortChoice out = onePair ? PortChoice{0, {}}
                                   : choosePort(lists.outputs, options.output, options.instance,
                                                Direction::Out, lists.outputAddresses);
    for (const PortChoice* c : {&in, &out}) {
        if (!c->ok()) {
            err << "velmora-flash: " << c->error << '\n';
        }
    }
    targets = {DevicePorts{options.instance, in.index, out.index}};
    return in.ok() && out.ok();
}

std::string emulatedLine(const std::string& what) {
    return i18n::arg(i18n::translate("velmora-flash", "Emulated device: %1"), {what});
}

void announce(const DeviceRun& d, const PortLists& lists, std::ostream& human) {
    human << d.prefix << "MIDI IN " << portLabel(lists.inputs, d.ports.input) << ", MIDI OUT "
          << portLabel(lists.outputs, d.ports.output) << '\n';
    if (const std::optional<std::string> scenario = d.scenario()) {
        human << d.prefix
              << emulatedLine(scenario->empty() ? i18n::translate("velmora-flash", "default") : *scenario)
              << '\n';
    }
}

nlohmann::json startEvent(const DeviceRun& d, const PortLists& lists, const Options& options) {
    const std::string& out = lists.outputs[static_cast<std::size_t>(d.ports.output)];
    return jsonEvent("start", d.name,
                     {{"schema", kJsonSchema},
                      {"program", "velmora-flash"},
                      {"version", kVersion},
                      {"ports",
                       {{"in", {{"index", d.ports.input}, {"name", d.name}}},
                        {"out", {{"index", d.ports.output}, {"name", out}}}}},
                      {"emulated", orNull(d.scenario())},
                      {"dry_run", options.dryRun},
                      {"verify", options.verify},
                      {"plan", jsonPlan()}});
}

// What an update of this device would do: the steps, the bytes and the time the link model expects.
emulator::ModelTime dryRunModel(const DeviceRun& d) {
    const RunReport& run = d.core->lastRun();
    // Real hardware is a USB-MIDI device; the emulated one says its own link and flash times.
    const emulator::Link link =
        d.emulated != nullptr ? d.emulated->config().scenario.link : emulator::Link::Usb;
    const emulator::FlashTimes flash =
        d.emulated != nullptr ? d.emulated->config().flashTimes : emulator::FlashTimes{};
    return emulator::modelTime(emulator::linkSpeed(link), flash, run.bootRegionSkipped);
}

void printDryRun(const DeviceRun& d, std::ostream& human) {
    const emulator::ModelTime m = dryRunModel(d);
    const bool skipped = d.core->lastRun().bootRegionSkipped;
    human << d.prefix
          << i18n::arg(skipped
                           ? i18n::translate("velmora-flash",
                                             "Dry run: device model %1, boot region already current: steps 4 "
                                             "and 5 would be skipped")
                           : i18n::translate("velmora-flash",
                                             "Dry run: device model %1, boot region would be written"),
                       {hexModel(d.model())})
          << '\n';
    for (int n = 1; n <= kFlashPlanSteps; ++n) {
        const FlashStep& row = FlashPlan[static_cast<std::size_t>(n - 1)];
        human << d.prefix << stepLine(n, row, skipped && inBootRegion(row)) << '\n';
    }
    human << d.prefix
          << i18n::arg(
                 i18n::translate("velmora-flash",
                                 "Would send %1 bytes in %2 messages; the link and flash model expects %3 s"),
                 {std::to_string(m.bytesToDevice), std::to_string(m.messagesToDevice),
                  format("%.1f", m.totalSeconds())})
          << '\n'
          << d.prefix << i18n::translate("velmora-flash", "Dry run: nothing was begun, erased or written.")
          << '\n';
}

// How the run of `d` ended, from its core's report and, for an emulated device, the device's own judgement.
RunOutcome outcomeOf(const DeviceRun& d, const Options& options, bool interrupted) {
    using Kind = RunOutcome::Kind;
    const RunReport& run = d.core->lastRun();
    const bool completed = run.result == RunReport::Result::Completed;
    RunOutcome o{Kind::Failed, kExitFailed, run.message, std::nullopt, run.reason};
    if (interrupted && run.result == RunReport::Result::Aborted) {
        o.kind = Kind::Interrupted;
        o.status = kExitInterrupted;
    } else if (!d.core->workerStarted()) {
        // Execute stopped before the update began. A stand-in build asked for hardware is refused like a
        // port that cannot be used.
        o.kind = Kind::Refused;
        if (run.reason == FailReason::CantOpenOut || run.reason == FailReason::CantOpenIn ||
            run.reason == FailReason::StandInRefused) {
            o.status = kExitUsage;
        }
    } else if (completed && options.dryRun) {
        o.kind = Kind::DryRun;
        o.status = kExitCompleted;
    } else {
        // The emulated device can say what its flash holds; a real one can only be believed.
        if (d.emulated != nullptr) {
            o.verdict = d.emulated->verdict(emulator::builtInImages());
        }
        const bool holdsPlan = !o.verdict || o.verdict->ok;
        o.kind = !completed ? Kind::Failed : holdsPlan ? Kind::Completed : Kind::FlashDiffers;
        o.status = o.kind == Kind::Completed ? kExitCompleted : kExitFailed;
    }
    // The window said nothing of why: a flash that differs, or a run that ended before its first step.
    if (o.message.empty() && o.status != kExitCompleted && o.status != kExitInterrupted) {
        o.message = completed ? kFlashDiffers : kNoBootVersion;
    }
    return o;
}

// The outcome for people, as the single-device program has always told it.
void tell(const DeviceRun& d, bool json, std::ostream& human, std::ostream& err) {
    using Kind = RunOutcome::Kind;
    const RunOutcome& o = d.outcome;
    const RunReport& run = d.core->lastRun();
    const std::string& p = d.prefix;
    const auto complain = [&err, &p](const std::string& text) {
        err << p << "velmora-flash: " << text << '\n';
    };
    switch (o.kind) {
        case Kind::Interrupted:
            d.endLiveLine(true);
            err << p
                << i18n::translate("velmora-flash",
                                   "Interrupted: the update was stopped before it completed.")
                << '\n';
            return;
        case Kind::Refused:
            // Execute has said why, with the platform's reason under it; with --json it goes to standard
            // error.
            if (json) {
                err << p << withDetail(run.shownMessage, run.detail) << '\n';
            }
            return;
        case Kind::DryRun:
            d.endLiveLine(false);
            printDryRun(d, human);
            return;
        case Kind::Failed:
            d.endLiveLine(true);
            if (json && !run.message.empty()) {
                // Without --json the terminal view has shown its error box already.
                err << p << withDetail(run.shownMessage, run.detail) << '\n';
            }
            if (run.message.empty()) {
                // The one failure the window reports by its state alone: the controls come back, no message.
                complain(shown(kNoBootVersion));
            }
            break;
        case Kind::Completed:
        case Kind::FlashDiffers:
            d.endLiveLine(false);
            if (run.verified) {
                human << p
                      << i18n::arg(i18n::translate("velmora-flash",
                                                   "Verify: every written region read back and matched (%1)"),
                                   {format("%.1f s", static_cast<double>(run.verifyTime.count()) / 1000.0)})
                      << '\n';
            }
            if (run.endStatus != 0) {
                complain(i18n::arg(i18n::translate("velmora-flash",
                                                   "the device answered the closing request with status "
                                                   "%1; the update counts as completed"),
                                   {std::to_string(run.endStatus)}));
            }
            break;
    }
    if (o.verdict) {
        human << p << emulatedLine(o.verdict->summary) << '\n';
        human.flush();
    }
    if (o.kind == Kind::FlashDiffers) {
        complain(shown(kFlashDiffers));
    } else if (o.kind == Kind::Completed) {
        human << p << texts::shown(texts::kCompleted) << '\n';
        human.flush();
    }
}

// The outcome as JSON: the verify and dry-run events where there is one, then the result.
void emitOutcome(CJsonSink& sink, const DeviceRun& d) {
    const RunReport& run = d.core->lastRun();
    const RunOutcome& o = d.outcome;
    if (run.verifyStarted) {
        const nlohmann::json seconds =
            run.verified ? nlohmann::json(run.verifyTime.count() / 1000.0) : nullptr;
        sink.emit(jsonEvent("verify", d.name, {{"passed", run.verified}, {"seconds", seconds}}));
    }
    if (o.kind == RunOutcome::Kind::DryRun) {
        const emulator::ModelTime m = dryRunModel(d);
        sink.emit(jsonEvent("dry-run", d.name,
                            {{"boot_region_skipped", run.bootRegionSkipped},
                             {"bytes_to_send", m.bytesToDevice},
                             {"messages_to_send", m.messagesToDevice},
                             {"expected_seconds", std::round(m.totalSeconds() * 10) / 10}}));
    }
    const nlohmann::json message = o.message.empty() ? nlohmann::json() : nlohmann::json(o.message);
    sink.emit(jsonEvent("result", d.name,
                        {{"outcome", o.word()},
                         {"reason", o.reason()},
                         {"message", message},
                         {"detail", run.detail.empty() ? nlohmann::json() : nlohmann::json(run.detail)},
                         {"exit_status", o.status},
                         {"seconds", std::round(d.seconds() * 1000) / 1000},
                         {"model", orNull(d.model())},
                         {"bytes_written", run.bytesWritten},
                         {"resends", run.resends}}));
}

// After --all: one row per device. Columns are measured on the terminal, where a Japanese character takes
// two.
// A bench's table starts with each unit's number and location instead of the device's name.
std::string closingTable(const std::vector<std::unique_ptr<DeviceRun>>& runs, bool station = false) {
    using Row = std::vector<std::string>;
    Row head = {i18n::translate("velmora-flash", "Model"), i18n::translate("velmora-flash", "Outcome"),
                i18n::translate("velmora-flash", "Seconds"), i18n::translate("velmora-flash", "Resends")};
    // The narrowest each column may be: as wide as the English table always was.
    std::vector<std::size_t> widths = {5, 11, 7, 7};
    const std::size_t words = station ? 4 : 3;  // left-aligned: the name or unit and location, model, outcome
    if (station) {
        head.insert(head.begin(),
                    {i18n::translate("velmora-flash", "Unit"), i18n::translate("velmora-flash", "Location")});
        widths.insert(widths.begin(), {4, 8});
    } else {
        head.insert(head.begin(), i18n::translate("velmora-flash", "Device"));
        widths.insert(widths.begin(), 6);
    }
    std::vector<Row> rows = {head};
    for (const auto& d : runs) {
        Row row = {hexModel(d->model()), shown(d->outcome.word()), format("%.1f", d->seconds()),
                   std::to_string(d->report.resends)};
        if (station) {
            row.insert(row.begin(),
                       {std::to_string(d->unit), d->location.empty() ? "-" : printableName(d->location)});
        } else {
            row.insert(row.begin(), printableName(d->name));
        }
        rows.push_back(std::move(row));
    }
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    }
    std::string table = "\n";
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - displayWidth(row[c]), ' ');
            // Names and words left-aligned, then numbers right-aligned.
            table += (c == 0 ? "" : "  ") + (c < words ? row[c] + pad : pad + row[c]);
        }
        table += '\n';
    }
    return table;
}

// Output that could not be written (a full disk, /dev/full) is said once on standard error; true then. A
// reader that went away did not want the rest: nothing to say.
bool outputLost(const Output& o) {
    o.out.flush();
    if (o.out.good() || (o.readerGone != nullptr && o.readerGone())) {
        return false;
    }
    o.err << "velmora-flash: "
          << i18n::translate("velmora-flash",
                             "standard output could not be written: what was meant for it is lost")
          << '\n';
    return true;
}

// --log: the support log's file, its first line written; nullptr without the option.
std::unique_ptr<CSupportLogFile> openSupportLog(const Options& options) {
    if (options.logPath.empty()) {
        return nullptr;
    }
    auto file = std::make_unique<CSupportLogFile>(options.logPath);
    file->log().writeRunLine(
        {{"emulated", options.source == PortSource::Emulated},
         {"device_path", options.devicePath.empty() ? nlohmann::json() : nlohmann::json(options.devicePath)},
         {"all", options.all},
         {"verify", options.verify},
         {"dry_run", options.dryRun},
         {"timing_scale", options.timingScale}});
    return file;
}

// A device's ports as the support log names them.
nlohmann::json logPorts(const DeviceRun& d, const PortLists& lists) {
    const auto port = [](const std::vector<std::string>& names, const std::vector<std::string>& addresses,
                         int index) {
        const auto i = static_cast<std::size_t>(index);
        return nlohmann::json{
            {"index", index},
            {"name", names[i]},
            {"address", i < addresses.size() && !addresses[i].empty() ? nlohmann::json(addresses[i])
                                                                      : nlohmann::json()}};
    };
    return {{"in", port(lists.inputs, lists.inputAddresses, d.ports.input)},
            {"out", port(lists.outputs, lists.outputAddresses, d.ports.output)}};
}

void logResult(const DeviceRun& d) {
    const RunReport& run = d.core->lastRun();
    const RunOutcome& o = d.outcome;
    d.traffic->write("result",
                     {{"outcome", o.word()},
                      {"reason", o.reason()},
                      {"message", o.message.empty() ? nlohmann::json() : nlohmann::json(o.message)},
                      {"detail", run.detail.empty() ? nlohmann::json() : nlohmann::json(run.detail)},
                      {"exit_status", o.status},
                      {"seconds", std::round(d.seconds() * 1000) / 1000},
                      {"model", orNull(d.model())},
                      {"boot_region_skipped", run.bootRegionSkipped},
                      {"verified", run.verified},
                      {"end_status", run.endStatus},
                      {"bytes_written", run.bytesWritten},
                      {"resends", run.resends}});
}

// Every device's view and core, each update started; a device refused at Execute has ended already.
void startRuns(const std::vector<std::unique_ptr<DeviceRun>>& runs, CConnection& connection, CJsonSink* sink,
               const Options& options, const Output& o, bool live, CRunWaiter& waiter) {
    const Timing timing = options.timingScale < 1 ? Timing::scaled(options.timingScale) : Timing{};
    for (const auto& d : runs) {
        UpdateView* view = nullptr;
        if (sink != nullptr) {
            d->json = std::make_unique<CJsonView>(*sink, d->name, d->ports.input, d->ports.output);
            view = d->json.get();
        } else {
            d->terminal = std::make_unique<CTerminalView>(o.out, o.err, live, o.columns);
            d->terminal->selectPorts(d->ports.input, d->ports.output);
            d->terminal->setPrefix(d->prefix);
            view = d->terminal.get();
        }
        DeviceRun& run = *d;
        d->core = std::make_unique<CUpdateCore>(connection.driver(), *view, timing);
        d->core->setOnWorkerEnded([&run, &waiter] {
            run.finished = Clock::now();
            run.ended.store(true);
            waiter.notifyEnded();
        });
        d->core->setVerify(options.verify);
        d->core->setDryRun(options.dryRun);
        d->core->setTrafficLog(d->traffic.get());
        d->started = Clock::now();
        d->core->startPolling();
        d->core->onExecute();
        if (!d->core->workerStarted()) {
            d->finished = Clock::now();
            d->ended.store(true);
        }
    }
}

// Waits until every update has ended, keeping the live line moving; true when a stop signal came first.
bool waitForRuns(const std::vector<std::unique_ptr<DeviceRun>>& runs, bool live, CRunWaiter& waiter) {
    bool interrupted = false;
    const auto allEnded = [&runs] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& d) { return d->ended.load(); });
    };
    while (!allEnded()) {
        if (waiter.wait(kRefreshPeriod) == CRunWaiter::Wake::Interrupted) {
            // As closing the window: every device's ports closed, every worker released and waited for.
            interrupted = true;
            for (const auto& d : runs) {
                d->core->abort();
            }
            break;
        }
        if (live) {
            runs.front()->terminal->refresh();
        }
    }
    for (const auto& d : runs) {
        d->core->waitForWorker();
    }
    return interrupted;
}

// Devices that all ended alike (completed, refused as unusable) give their status; otherwise any
// interruption, then any failure, decides.
int programStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs) {
    const int first = runs.front()->outcome.status;
    const auto any = [&runs](auto test) { return std::any_of(runs.begin(), runs.end(), test); };
    if (!any([first](const auto& d) { return d->outcome.status != first; })) {
        return first;
    }
    return any([](const auto& d) { return d->outcome.status == kExitInterrupted; }) ? kExitInterrupted
                                                                                    : kExitFailed;
}

// The driver the options choose; nullptr, said on `err`, when there is nothing to connect to.
std::unique_ptr<CConnection> openConnection(const Options& options, std::ostream& err) {
    std::string error;
    std::unique_ptr<CConnection> connection = CConnection::open(options, error);
    if (!connection) {
        err << "velmora-flash: " << error << '\n';
    }
    return connection;
}

enum class Found { Yes, TimedOut, Interrupted };

// How often the lists are looked at while a device is awaited: well within the second a unit may take from
// its ports appearing to its first request.
constexpr auto kLookPeriod = std::chrono::milliseconds(100);

// Looks at the ports until the devices to update are there (as chooseDevices finds them, said nowhere),
// `deadline` passes or a stop signal comes.
Found waitForDevices(CConnection& connection, const Options& options, Clock::time_point deadline,
                     CRunWaiter& waiter, PortLists& lists, std::vector<DevicePorts>& targets) {
    std::ostringstream unsaid;
    for (;;) {
        lists = readPortLists(connection.driver());
        if (chooseDevices(options, lists, unsaid, targets)) {
            return Found::Yes;
        }
        if (Clock::now() >= deadline) {
            return Found::TimedOut;
        }
        if (waiter.wait(kLookPeriod) == CRunWaiter::Wake::Interrupted) {
            return Found::Interrupted;
        }
    }
}

// The unit's MIDI IN port is still listed where it was.
bool stillPlugged(midi::MidiDriver& driver, const DeviceRun& d) {
    const unsigned count = driver.portCount(Direction::In);
    for (unsigned i = 0; i < count; ++i) {
        if (driver.portName(Direction::In, i) == d.name &&
            driver.portAddress(Direction::In, i) == d.address &&
            driver.portLocation(Direction::In, i) == d.location) {
            return true;
        }
    }
    return false;
}

// A bench unit's arrival or departure, as JSON.
nlohmann::json unitEvent(const DeviceRun& d, const char* state) {
    return jsonEvent("unit", d.name, {{"unit", d.unit}, {"state", state}, {"location", d.locationOrNull()}});
}

// A run for each target, announced; on a bench each is a unit with the next number.
std::vector<std::unique_ptr<DeviceRun>> prepareRuns(const std::vector<DevicePorts>& targets,
                                                    const PortLists& lists, CConnection& connection,
                                                    const Options& options, std::ostream& human,
                                                    CJsonSink* sink, CSupportLog* log, int& units) {
    std::vector<std::unique_ptr<DeviceRun>> runs;
    midi::MidiDriver& driver = connection.driver();
    for (const DevicePorts& t : targets) {
        auto d = std::make_unique<DeviceRun>();
        const auto in = static_cast<unsigned>(t.input);
        d->name = lists.inputs[in];
        d->ports = t;
        d->address = driver.portAddress(Direction::In, in);
        d->location = driver.portLocation(Direction::In, in);
        d->prefix = options.all ? printableName(d->name) + ": " : std::string();
        if (options.station) {
            d->unit = ++units;
            d->prefix = i18n::arg(i18n::translate("velmora-flash", "Unit %1"), {std::to_string(d->unit)}) +
                        (options.all ? " (" + printableName(d->name) + ")" : std::string()) + ": ";
            if (!d->location.empty()) {
                human << d->prefix
                      << i18n::arg(i18n::translate("velmora-flash", "plugged in at %1"),
                                   {printableName(d->location)})
                      << '\n';
            }
        }
        d->emulated = connection.device(d->name, d->location);
        announce(*d, lists, human);
        if (log != nullptr) {
            d->traffic = std::make_unique<CDeviceTrafficLog>(*log, d->name);
            d->traffic->write("device", {{"ports", logPorts(*d, lists)},
                                         {"emulated", orNull(d->scenario())},
                                         {"unit", d->unit != 0 ? nlohmann::json(d->unit) : nlohmann::json()},
                                         {"location", d->locationOrNull()}});
        }
        if (sink != nullptr) {
            if (options.station) {
                sink->emit(unitEvent(*d, "arrived"));
            }
            sink->emit(startEvent(*d, lists, options));
        }
        runs.push_back(std::move(d));
    }
    human.flush();
    return runs;
}

// Runs them to their ends and tells how each ended; true when a stop signal came first.
bool runAndTell(const std::vector<std::unique_ptr<DeviceRun>>& runs, CConnection& connection, CJsonSink* sink,
                const Options& options, const Output& o, std::ostream& human, CRunWaiter& waiter) {
    // A live line only for one device on a terminal; several at once write whole lines.
    const bool live = o.live && !options.all && !options.json;
    startRuns(runs, connection, sink, options, o, live, waiter);
    const bool interrupted = waitForRuns(runs, live, waiter);
    for (const auto& d : runs) {
        d->outcome = outcomeOf(*d, options, interrupted);
        d->report = d->core->lastRun();
        tell(*d, options.json, human, o.err);
        if (sink != nullptr) {
            emitOutcome(*sink, *d);
        }
        if (d->traffic) {
            logResult(*d);
        }
    }
    return interrupted;
}

// A support log that could not be written is said once, at the end; the update's status stands.
void logLost(const CSupportLog* log, const Options& options, const Output& o) {
    if (log != nullptr && log->failed()) {
        o.err << "velmora-flash: "
              << i18n::arg(i18n::translate("velmora-flash", "the log could not be written to %1"),
                           {printableQuoted(options.logPath)})
              << '\n';
    }
}

// --station: each device plugged in is updated, then waited for to go, until a stop signal; a table of every
// unit ends it. 0 when every unit completed, 130 when the stop came during an update.
int runStation(const Options& options, const Output& o, CConnection& connection, CRunWaiter& waiter,
               CJsonSink* sink, std::ostream& human, CSupportLog* log) {
    human << i18n::translate("velmora-flash",
                             "Bench: every device plugged in is updated, one after another; Ctrl-C ends.")
          << '\n';
    std::vector<std::unique_ptr<DeviceRun>> units;
    int count = 0;
    bool stopped = false;
    for (;;) {
        human << i18n::translate("velmora-flash", "Waiting for a device...") << '\n';
        human.flush();
        PortLists lists;
        std::vector<DevicePorts> targets;
        if (waitForDevices(connection, options, Clock::time_point::max(), waiter, lists, targets) !=
            Found::Yes) {
            break;
        }
        auto runs = prepareRuns(targets, lists, connection, options, human, sink, log, count);
        stopped = runAndTell(runs, connection, sink, options, o, human, waiter);
        for (const auto& d : runs) {
            d->core.reset();  // its ports closed, its threads gone: a bench may serve units all day
            const bool completed = d->outcome.status == kExitCompleted;
            human << d->prefix
                  << i18n::arg(completed
                                   ? i18n::translate("velmora-flash",
                                                     "completed in %1 s. Unplug it and plug in the next.")
                                   : i18n::translate("velmora-flash",
                                                     "%2 after %1 s. Unplug it; plug it in again to try "
                                                     "again."),
                               {format("%.1f", d->seconds()), shown(d->outcome.word())})
                  << (o.live && !options.json ? "\a" : "") << '\n';
        }
        human.flush();
        const bool gone = !stopped && [&] {
            for (;;) {
                // A unit whose update ended in its disconnection has gone already, even when it is back by
                // now.
                if (std::none_of(runs.begin(), runs.end(), [&](const auto& d) {
                        return d->report.reason != FailReason::Disconnected &&
                               stillPlugged(connection.driver(), *d);
                    })) {
                    return true;
                }
                if (waiter.wait(kLookPeriod) == CRunWaiter::Wake::Interrupted) {
                    return false;
                }
            }
        }();
        for (auto& d : runs) {
            if (gone && sink != nullptr) {
                sink->emit(unitEvent(*d, "left"));
            }
            units.push_back(std::move(d));
        }
        if (!gone) {
            break;
        }
    }
    human << closingTable(units, true);
    human.flush();
    outputLost(o);
    logLost(log, options, o);
    if (stopped) {
        return kExitInterrupted;
    }
    return std::all_of(units.begin(), units.end(),
                       [](const auto& d) { return d->outcome.status == kExitCompleted; })
               ? kExitCompleted
               : kExitFailed;
}

}  // namespace

int runList(const Options& options, const Output& o) {
    const std::unique_ptr<CConnection> connection = openConnection(options, o.err);
    if (!connection) {
        return kExitUsage;
    }
    o.out << portListing(readPortLists(connection->driver()), options.instance);
    if (carriesStandInImages()) {
        o.out << standInNote();
    }
    return outputLost(o) ? kExitFailed : kExitCompleted;
}

int runFlash(const Options& options, const Output& o) {
    // First: every thread started from here on leaves the stop signals to this one.
    CRunWaiter waiter;

    const std::unique_ptr<CConnection> connection = openConnection(options, o.err);
    if (!connection) {
        return kExitUsage;
    }
    // With --json, standard output is nothing but events.
    std::ostream& human = options.json ? o.err : o.out;
    std::optional<CJsonSink> sink;
    if (options.json) {
        sink.emplace(o.out);
    }
    const std::unique_ptr<CSupportLogFile> logFile = openSupportLog(options);
    CSupportLog* const log = logFile ? &logFile->log() : nullptr;
    if (options.station) {
        return runStation(options, o, *connection, waiter, sink ? &*sink : nullptr, human, log);
    }
    PortLists lists;
    std::vector<DevicePorts> targets;
    if (options.waitSeconds >= 0) {
        human << i18n::translate("velmora-flash", "Waiting for the device's ports...") << '\n';
        human.flush();
        const auto deadline = options.waitSeconds > 0
                                  ? Clock::now() + std::chrono::seconds(options.waitSeconds)
                                  : Clock::time_point::max();
        switch (waitForDevices(*connection, options, deadline, waiter, lists, targets)) {
            case Found::Yes:
                break;
            case Found::TimedOut:
                o.err << "velmora-flash: "
                      << i18n::arg(
                             i18n::translate("velmora-flash", "no device appeared within %1 s (see --list)"),
                             {std::to_string(options.waitSeconds)})
                      << '\n';
                return kExitUsage;
            case Found::Interrupted:
                return kExitInterrupted;
        }
    } else {
        lists = readPortLists(connection->driver());
        if (!chooseDevices(options, lists, o.err, targets)) {
            return kExitUsage;
        }
    }
    int units = 0;
    const auto runs =
        prepareRuns(targets, lists, *connection, options, human, sink ? &*sink : nullptr, log, units);
    runAndTell(runs, *connection, sink ? &*sink : nullptr, options, o, human, waiter);
    if (options.all) {
        human << closingTable(runs);
        human.flush();
    }
    // The device came first: the update ran to its end whatever became of its output, and its status stands.
    outputLost(o);
    logLost(log, options, o);
    return programStatus(runs);
}

int runProgram(const std::vector<std::string>& args, const Output& output) {
    const ParsedArguments parsed = parseArguments(args);
    if (!parsed.ok()) {
        output.err << "velmora-flash: " << parsed.error << '\n'
                   << i18n::translate("velmora-flash", "Try 'velmora-flash --help'.") << '\n';
        return kExitUsage;
    }
    switch (parsed.options.command) {
        case Command::Help:
            output.out << helpText("velmora-flash");
            return outputLost(output) ? kExitFailed : kExitCompleted;
        case Command::Version:
            output.out << versionText("velmora-flash");
            return outputLost(output) ? kExitFailed : kExitCompleted;
        case Command::List:
            return runList(parsed.options, output);
        case Command::Flash:
            break;
    }
    return runFlash(parsed.options, output);
}

}  // namespace velmora::cli
