// The page's entry points, called from the JavaScript glue (web/velmora-glue.js) on the main thread: start an
// updater on Web MIDI or on the emulated device, hand over port lists and arriving messages, the user's
// clicks (to the same controller as the dialogs'), leaving the page, and the texts of the catalogue. The
// "device" calls run an emulated device on its own, for the test-side Web MIDI implementation
// (web/tests/emulated-midi.js) that the tests and the benchmark put behind the page.

#include <emscripten/emscripten.h>
#include <emscripten/threading.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/CEmulatedDevice.h"
#include "emulator/LoopbackDevice.h"
#include "emulator/Scenario.h"
#include "firmware/FirmwareImages.h"
#include "i18n/Catalogue.h"
#include "midi/PortPreselect.h"
#include "midi/drivers/webmidi/WebMidiDriver.h"
#include "ui/CDialogController.h"
#include "update/UpdateCore.h"
#include "web/JsonText.h"
#include "web/PageLog.h"
#include "web/WebView.h"

namespace {

using namespace velmora;

struct Updater {
    std::unique_ptr<emulator::CLoopbackDevice>
        demo;  // set in demo mode: the core's ports are the emulated device's
    midi::CWebMidiDriver webMidi;
    web::CWebView view;
    web::CPageLog log;     // before the controller: its threads write to it
    std::string scenario;  // the demo device's, as the log names it
    double timeScale = 1;
    bool verify = false;
    std::unique_ptr<ui::CDialogController> controller;  // last: its worker uses everything above
    bool closed = false;  // the page has left: a run still busy is aborted, its worker no longer waits
    // A run's ended worker is joined by a thread of its own: a join on the main thread (Execute collects
    // the last run's thread) would block the page. `collected` is false from a run's start until then.
    std::atomic<bool> collected{true};
    std::atomic<bool> reaping{false};
    midi::MidiDriver& driver() { return demo ? static_cast<midi::MidiDriver&>(demo->driver()) : webMidi; }
    CUpdateCore& core() { return controller->core(); }
    void reap() {
        reaping = true;
        // Detached from the start: detaching a thread that has already ended joins it, on this thread.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t reaper;
        const int started = pthread_create(
            &reaper, &attr,
            [](void* self) -> void* {
                static_cast<Updater*>(self)->collect();
                return nullptr;
            },
            this);
        pthread_attr_destroy(&attr);
        if (started != 0) {
            reaping = false;  // no thread to be had: Execute collects it, as the dialogs do
            collected = true;
        }
    }
    void collect() {
        core().waitForWorker();
        collected = true;
        reaping = false;
    }
};

// The test-side device: a host-facing pair of loopback ports the glue writes to and reads from.
struct Device {
    std::unique_ptr<emulator::CLoopbackDevice> unit;
    std::unique_ptr<midi::MidiOutput> toDevice;
    std::unique_ptr<midi::MidiInput> fromDevice;
};

// The command line's words for a run that ends before its first step without a box.
constexpr const char* kNoBootVersion =
    VELMORA_TEXT("velmora-flash",
                 "the update ended before its first step: the device did not return its boot-region version");

std::unique_ptr<Updater> g_updater;
std::unique_ptr<Device> g_device;
std::string g_text;  // what the last call returning text returned; valid until the next such call
std::vector<midi::WebMidiPort> g_pendingPorts[2];

std::optional<emulator::Scenario> scenarioOf(const char* text) {
    const emulator::ScenarioParse parsed = emulator::parseScenario(text == nullptr ? "" : text);
    if (!parsed.ok()) {
        g_text = parsed.error;
        return std::nullopt;
    }
    return parsed.scenario;
}

const char* keep(std::string text) {
    g_text = std::move(text);
    return g_text.c_str();
}

// A task from a worker, run on the main thread's queue.
void runPosted(void* task) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
    (*owned)();
}

void postToMainThread(std::function<void()> task) {
    emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, &runPosted,
                                                new std::function<void()>(std::move(task)));
}

std::string verdictJson(const emulator::CEmulatedDevice& device) {
    const emulator::FlashVerdict v = device.verdict(emulator::builtInImages());
    const emulator::EmulatorCounters c = device.counters();
    return "{\"holdsPlan\":" + std::string(v.ok ? "true" : "false") +
           ",\"summary\":" + web::jsonString(v.summary) + ",\"blocks\":" + std::to_string(c.blocksWritten) +
           ",\"blockResends\":" + std::to_string(c.blockResends) +
           ",\"eraseResends\":" + std::to_string(c.eraseResends) +
           ",\"faults\":" + std::to_string(c.faultsApplied) + ",\"ends\":" + std::to_string(c.end) +
           ",\"received\":" + std::to_string(c.messagesReceived) + "}";
}

}  // namespace

extern "C" {

// Chooses the language ("ja..." Japanese, anything else English) and starts a new updater: on the emulated
// device when demoScenario is not null, otherwise on the Web MIDI ports the glue reports. Times are scaled by
// timeScale (1: the product's). 0, or -1 with the reason in velmora_text() for a scenario refused.
EMSCRIPTEN_KEEPALIVE int velmora_start(const char* language, const char* demoScenario, double timeScale) {
    if (g_updater && ((g_updater->core().busy() && !g_updater->closed) || g_updater->reaping)) {
        // Its worker may be waiting for this thread, which would then wait for the worker.
        g_text = "an update is running";
        return -1;
    }
    g_updater.reset();
    i18n::useBuiltIn(std::strncmp(language, "ja", 2) == 0 ? i18n::Language::Japanese
                                                          : i18n::Language::English);
    auto updater = std::make_unique<Updater>();
    if (demoScenario != nullptr) {
        const auto scenario = scenarioOf(demoScenario);
        if (!scenario) {
            return -1;
        }
        updater->demo = std::make_unique<emulator::CLoopbackDevice>(*scenario, timeScale);
        updater->scenario = emulator::describeScenario(*scenario);
    }
    updater->timeScale = timeScale;
    const Timing timing = timeScale < 1 ? Timing::scaled(timeScale) : Timing{};
    // The page's thread must never be held per block: only the error box waits, on the worker's side.
    updater->controller =
        std::make_unique<ui::CDialogController>(updater->view, updater->driver(), 1, timing, postToMainThread,
                                                ui::CUiCallGate::Delivery::PostToWindow);
    updater->view.onRunEnded([u = updater.get()] {
        u->log.runEnded(u->core().lastRun(), kNoBootVersion);
        u->reap();
    });
    updater->controller->start();
    g_updater = std::move(updater);
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* velmora_text() {
    return g_text.c_str();
}

// The Web MIDI port lists, one port at a time, then commit: the lists the driver shows from now on, and the
// controller told that ports came or went.
EMSCRIPTEN_KEEPALIVE void velmora_port_add(int input, const char* id, const char* name) {
    g_pendingPorts[input != 0 ? 0 : 1].push_back({id, name});
}

EMSCRIPTEN_KEEPALIVE void velmora_ports_commit() {
    if (g_updater) {
        g_updater->webMidi.setPorts(std::move(g_pendingPorts[0]), std::move(g_pendingPorts[1]));
        g_updater->controller->onPortsChanged();
    }
    g_pendingPorts[0].clear();
    g_pendingPorts[1].clear();
}

// Web MIDI's statechange for one port: an open port that disconnected has gone, at once and without waiting
// for the lists that follow.
EMSCRIPTEN_KEEPALIVE void velmora_port_state(int input, const char* id, int connected) {
    if (g_updater) {
        g_updater->webMidi.portState(input != 0 ? midi::Direction::In : midi::Direction::Out, id,
                                     connected != 0);
    }
}

// A message that arrived on Web MIDI input `id`: `size` bytes at `data`, nothing read past them.
EMSCRIPTEN_KEEPALIVE void velmora_receive(const char* id, const std::uint8_t* data, int size) {
    if (g_updater && size > 0) {
        g_updater->webMidi.receive(id, midi::Bytes(data, static_cast<std::size_t>(size)));
    }
}

// 1, or 0 when the last run's thread is still being collected: the glue asks again from its event loop.
// `userAgent` stands for the system in the log's run line.
EMSCRIPTEN_KEEPALIVE int velmora_execute(const char* userAgent) {
    Updater& u = *g_updater;
    if (!u.collected) {
        return 0;
    }
    const bool logged = !u.core().busy();  // a second press during a run is only told "In Progress."
    if (logged) {
        const auto name = [](const std::vector<std::string>& names, int index) {
            return index >= 0 && static_cast<std::size_t>(index) < names.size()
                       ? names[static_cast<std::size_t>(index)]
                       : std::string();
        };
        const int in = u.view.selectedIndex(ControlId::MidiIn);
        const int out = u.view.selectedIndex(ControlId::MidiOut);
        const web::CPageLog::Run run{.userAgent = userAgent,
                                     .in = name(midi::portNames(u.core().inPort()), in),
                                     .out = name(midi::portNames(u.core().outPort()), out),
                                     .inIndex = in,
                                     .outIndex = out,
                                     .emulated = u.demo ? std::optional(u.scenario) : std::nullopt,
                                     .verify = u.verify,
                                     .timeScale = u.timeScale};
        u.core().setTrafficLog(&u.log.runStarting(run));
    }
    u.controller->onExecute();
    if (u.core().workerStarted()) {
        u.collected = false;
    } else if (logged) {
        u.log.runEnded(u.core().lastRun(), "");  // refused before a byte was sent
    }
    return 1;
}

// The support log of the page's runs, JSON Lines ("Save log").
EMSCRIPTEN_KEEPALIVE const char* velmora_log_text() {
    return keep(g_updater ? g_updater->log.text() : std::string());
}

EMSCRIPTEN_KEEPALIVE void velmora_rescan() {
    g_updater->controller->onRescan();
}

EMSCRIPTEN_KEEPALIVE void velmora_dismiss_error() {
    g_updater->controller->onErrorAnswered();
}

// The page is going away: a running update is aborted, as when a dialog closes.
EMSCRIPTEN_KEEPALIVE void velmora_close() {
    if (g_updater) {
        g_updater->closed = true;
        g_updater->controller->beginClosing();
    }
}

EMSCRIPTEN_KEEPALIVE int velmora_busy() {
    return g_updater && (g_updater->core().busy() || g_updater->reaping) ? 1 : 0;
}

// 1 completed, 2 failed, 3 aborted, 0 nothing yet (read when not busy).
EMSCRIPTEN_KEEPALIVE int velmora_last_result() {
    return static_cast<int>(g_updater->core().lastRun().result);
}

// Read back every written region before the end of each later run (velmora-flash --verify).
EMSCRIPTEN_KEEPALIVE void velmora_set_verify(int on) {
    g_updater->verify = on != 0;
    g_updater->core().setVerify(on != 0);
}

// Why the last run failed when no box said it (read when not busy); empty otherwise.
EMSCRIPTEN_KEEPALIVE const char* velmora_end_note() {
    const RunReport& run = g_updater->core().lastRun();
    const bool silent = run.result == RunReport::Result::Failed && run.message.empty();
    return keep(silent && run.reason == FailReason::BootReadBackFailed
                    ? i18n::translate("velmora-flash", kNoBootVersion)
                    : std::string());
}

EMSCRIPTEN_KEEPALIVE const char* velmora_translate(const char* context, const char* source) {
    return keep(i18n::translate(context, source));
}

EMSCRIPTEN_KEEPALIVE int velmora_stand_in_images() {
    return carriesStandInImages() ? 1 : 0;
}

// The demo device's verdict on its flash, as JSON.
EMSCRIPTEN_KEEPALIVE const char* velmora_demo_verdict() {
    return keep(g_updater && g_updater->demo ? verdictJson(g_updater->demo->device()) : "null");
}

// A test-side emulated device: what the glue sends reaches it whole; its answers come back to
// Module.velmoraDevice.answer(bytes) on the main thread. 0, or -1 with the reason in velmora_text().
EMSCRIPTEN_KEEPALIVE int velmora_device_start(const char* scenarioText, double timeScale) {
    g_device.reset();
    const auto scenario = scenarioOf(scenarioText);
    if (!scenario) {
        return -1;
    }
    auto device = std::make_unique<Device>();
    device->unit = std::make_unique<emulator::CLoopbackDevice>(*scenario, timeScale);
    device->toDevice = device->unit->driver().openOutput(0, nullptr);
    device->fromDevice = device->unit->driver().openInput(
        0,
        [](midi::Bytes entry) {
            // On the device's thread: a copy goes to the main thread, which frees it.
            auto* copy = static_cast<std::uint8_t*>(std::malloc(entry.size()));
            std::memcpy(copy, entry.data(), entry.size());
            MAIN_THREAD_ASYNC_EM_ASM(
                {
                    const bytes = HEAPU8.slice($0, $0 + $1);
                    _free($0);
                    Module.velmoraDevice.answer(bytes);
                },
                copy, entry.size());
        },
        nullptr);
    g_device = std::move(device);
    return 0;
}

EMSCRIPTEN_KEEPALIVE int velmora_device_send(const std::uint8_t* data, int size) {
    if (!g_device || size <= 0) {
        return 0;
    }
    std::vector<std::uint8_t> copy(data, data + size);
    auto done = std::make_shared<midi::SendCompletion>();
    return g_device->toDevice->send(copy, done) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* velmora_device_verdict() {
    return keep(g_device ? verdictJson(g_device->unit->device()) : "null");
}

}  // extern "C"
