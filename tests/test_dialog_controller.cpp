// The decisions every updater window leaves to its controller, seen through a window that writes down each
// call: which ports the lists show and pre-select, what a port that comes or goes changes, what Rescan may
// do, and closing while an update runs. The test's thread is the window's: it runs the worker's queued calls
// only when a row says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/Catalogue.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "support/DescribedRow.h"
#include "support/ScriptedDevice.h"
#include "ui/CDialogController.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"

namespace velmora::ui {
namespace {

using velmora::testing::PrintTo;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class RecordingWindow : public DialogWindow {
  public:
    // Each call is logged as "fill:<list id>=<names joined by commas>@<selected>"; for example,
    // names {"Other","Velmora"} with selected 1 in list 1001 give "fill:1001=Other,Velmora@1". The
    // selection is also stored so that selectedIndex reports it back to the controller.
    void fillList(ControlId list, const std::vector<std::string>& names, int selected) override {
        std::string joined;
        for (const std::string& n : names) {
            // The comma goes only before the second and later names, so an empty list logs as
            // "fill:<id>=@<selected>", as in the last row's "fill:1001=@-1".
            joined += (joined.empty() ? "" : ",") + n;
        }
        events.push_back("fill:" + std::to_string(static_cast<int>(list)) + "=" + joined + "@" +
                         std::to_string(selected));
        // MidiIn uses slot 1 and every other list shares slot 0, so the recorder tells only two
        // lists apart.
        selection[list == ControlId::MidiIn] = selected;
    }
    // Returns whatever the last fillList or Rig::select wrote, and -1 before either has run.
    int selectedIndex(ControlId list) override { return selection[list == ControlId::MidiIn]; }
    void setFieldText(Field field, const std::string& text) override {
        // Any field other than Status is logged as "step:", which is how the step counter's
        // "step:0/9" reaches the expectations.
        events.push_back((field == Field::Status ? "status:" : "step:") + text);
    }
    void setProgressRange(int low, int high) override {
        events.push_back("range:" + std::to_string(low) + "-" + std::to_string(high));
    }
    void setProgressPos(int pos) override { events.push_back("pos:" + std::to_string(pos)); }
    void enableControl(ControlId id, bool enabled) override {
        events.push_back("enable:" + std::to_string(static_cast<int>(id)) + (enabled ? "=on" : "=off"));
    }
    void showErrorBox(const std::string& text) override { events.push_back("error:" + text); }
    void closeOwnedBoxes() override { events.push_back("close-boxes"); }
    void updateRunning(bool running) override { events.push_back(running ? "running:on" : "running:off"); }

    // Because only this thread reads and writes it, the vector needs no lock, unlike Posted's
    // queue.
    Events events;  // only ever touched on the test's thread
    // Indexed as in fillList: [1] for MidiIn and [0] for the rest. -1 means nothing is selected.
    int selection[2] = {-1, -1};
};

// The window's thread's queue of the worker's calls.
struct Posted {
    // Guards tasks: the post lambda in Rig::open pushes from the controller's worker thread, and
    // runAll pops on the test's thread.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    // Pops one task under the lock and runs it after the lock is released. A task that posts
    // another task therefore cannot deadlock, and the new task is run in the same call, because
    // the loop only stops once the queue is empty.
    void runAll() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty()) {
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

// The loopback driver's ports, less those unplugged since: ports that come and go while the window is up.
class HotPlugDriver : public midi::CLoopbackDriver {
  public:
    // The name is only hidden: the base driver keeps the port, and listed() filters it out of both
    // directions on every later query.
    void unplug(const std::string& name) {
        std::lock_guard lock(mutex_);
        gone_.push_back(name);
    }
    // Counts the filtered list, so the count and portName always agree about which ports have
    // gone.
    unsigned portCount(midi::Direction direction) override {
        return static_cast<unsigned>(listed(direction).size());
    }
    // Builds the filtered list again on every call; an index past its end yields an empty string
    // rather than failing.
    std::string portName(midi::Direction direction, unsigned index) override {
        const std::vector<std::string> names = listed(direction);
        return index < names.size() ? names[index] : std::string();
    }

  private:
    // Reads the base driver's ports without holding mutex_, and then locks only to filter them, so
    // unplug may run on another thread while a listing is in progress.
    std::vector<std::string> listed(midi::Direction direction) {
        std::vector<std::string> names;
        for (unsigned i = 0; i < CLoopbackDriver::portCount(direction); ++i) {
            names.push_back(CLoopbackDriver::portName(direction, i));
        }
        std::lock_guard lock(mutex_);
        // Removes every port with a matching name, so a name that appears more than once
        // disappears entirely.
        std::erase_if(names, [this](const std::string& n) {
            return std::find(gone_.begin(), gone_.end(), n) != gone_.end();
        });
        return names;
    }

    std::mutex mutex_;
    std::vector<std::string> gone_;
};

// Members are destroyed in reverse order, so the controller goes first, while the window, driver
// and queue it was built on still exist. The device is also destroyed before the driver it uses.
struct Rig {
    HotPlugDriver driver;
    std::unique_ptr<testing::ScriptedDevice> device;
    RecordingWindow window;
    Posted posted;
    // The same ender is shared with the controller's Timing, so calling end() from a row releases
    // the device-answer waits that are in progress.
    std::shared_ptr<CWaitEnder> ender = std::make_shared<CWaitEnder>();
    std::unique_ptr<CDialogController> controller;

    // Builds the controller on this rig's window and driver. Its post function only queues tasks
    // into `posted`, so nothing the worker sends reaches the window until the test calls runAll.
    // By every row's expectations, start() produces the two list fills followed by "range:0-100"
    // and "pos:0".
    void open(int instanceNumber, CUiCallGate::Delivery delivery) {
        Timing patient;
        // A 1 ms poll keeps the row's loops and waits short.
        patient.pollPeriod = 1ms;
        patient.ender = ender;  // the device's answer waits end when a row says so, never by the clock
        controller = std::make_unique<CDialogController>(
            window, driver, instanceNumber, patient,
            [this](std::function<void()> task) {
                // Called from the worker thread, so the lock is needed here.
                std::lock_guard lock(posted.mutex);
                posted.tasks.push_back(std::move(task));
            },
            delivery);
        controller->start();
    }
    // Adds the name in both directions, then tells the controller, as a platform notice would.
    void plugIn(const std::string& name) {
        driver.addInput(name);
        driver.addOutput(name);
        controller->onPortsChanged();
    }
    // Hides the port and then notifies the controller, so it rebuilds its lists from the filtered
    // driver.
    void unplug(const std::string& name) {
        driver.unplug(name);
        controller->onPortsChanged();
    }
    // The user picks entry `index` of both lists.
    void select(int index) { window.selection[0] = window.selection[1] = index; }
    // Runs the worker's calls as they come until the window has been told `event`; the limit only stops a
    // hang.
    void runUntilTold(const std::string& event) {
        // The ten-second limit only ends a hang. In a healthy run the wanted event arrives long
        // before it.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::find(window.events.begin(), window.events.end(), event) == window.events.end()) {
            // An ASSERT in a void function returns from this function only, so the row still goes
            // on to tear down.
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never told " << event;
            // Running the queue is what lets the worker's posted calls reach the window and
            // produce the awaited event.
            posted.runAll();
            std::this_thread::sleep_for(1ms);
        }
    }
};

// A device that never answers: an update started on it runs until it is closed.
void silentDevice(Rig& rig) {
    // The answer function returns nullopt for every request, so nothing is ever answered and a run
    // stays waiting until closing or the ender ends it.
    rig.device = std::make_unique<testing::ScriptedDevice>(
        rig.driver, [](const testing::ScriptedDevice::Bytes&, int) { return std::nullopt; });
}

// These are the four controls switched off, in this order, when an update starts; kRestored
// switches them back on in the same order.
const Events kDisabled = {"enable:1000=off", "enable:1001=off", "enable:1=off", "enable:1004=off"};

// Concatenates the parts in the order given, so each row's expectations read as phases of the
// window's life.
Events joined(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct DecisionRow {
    const char* what;
    std::vector<std::string> ports;  // both directions, besides a scripted device's "Velmora"
    bool device;                     // a silent scripted device is there too
    // Which copy of the device the window looks for: copy 2 pre-selects "Velmora (2)" at index 0
    // and passes over the plain "Velmora" at index 1.
    int instanceNumber;
    std::function<void(Rig&)> act;  // what the user does once the window is up
    Events expected;                // every window call from the start on
    // How the worker's calls reach the window; the decisions are the same either way.
    CUiCallGate::Delivery delivery = CUiCallGate::Delivery::WaitForWindow;
};

class ControllerDecisions : public ::testing::TestWithParam<DecisionRow> {};

// Each row builds its ports and device, opens the window, applies the row's action and closes. It
// then compares the whole log, so any extra, missing or reordered window call fails the row.
TEST_P(ControllerDecisions, TheWindowIsToldExactlyThis) {
    const DecisionRow& row = GetParam();
    Rig rig;
    // Ports are added before open so that the first fill already lists them. The rows that have a
    // device list no ports here and see only its "Velmora".
    for (const std::string& name : row.ports) {
        rig.driver.addInput(name);
        rig.driver.addOutput(name);
    }
    if (row.device) {
        silentDevice(rig);
    }
    rig.open(row.instanceNumber, row.delivery);
    // An empty action means the window is just opened and closed.
    if (row.act) {
        row.act(rig);
    }
    const auto started = std::chrono::steady_clock::now();
    // Every row's log ends with "close-boxes", which comes from this teardown.
    rig.controller.reset();  // closing, then the worker joined
    // With the silent device, only a teardown that ends the worker's waits, rather than letting
    // them time out, gets under five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "closing waited out the update's time-outs";
    // Compares the whole log in order.
    EXPECT_EQ(rig.window.events, row.expected);
}

const Events kStarted = {"range:0-100", "pos:0"};
const Events kRestored = {"enable:1000=on", "enable:1001=on", "enable:1=on", "enable:1004=on"};

// Executes and waits until the worker has asked for the device's identity: it then waits for the answer.
void executeAndWait(Rig& rig) {
    // Keeps running posted calls while polling, because with WaitForWindow delivery the worker
    // cannot send its first request until the window has run its queued call.
    rig.controller->onExecute();
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (rig.device->requests().empty() && std::chrono::steady_clock::now() < limit) {
        rig.posted.runAll();
        std::this_thread::sleep_for(1ms);
    }
    // An ASSERT failure returns from this helper only, so the row goes on and fails on its log.
    ASSERT_FALSE(rig.device->requests().empty());
    // Delivers what the worker posted before its request, such as "running:on" and "step:0/9", so
    // the log is settled before the row's next step.
    rig.posted.runAll();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ControllerDecisions,
    ::testing::Values(
        DecisionRow{"the device's ports pre-selected, the last match of each list",
                    {"Other", "Velmora", "USB Audio Device"},
                    false,
                    1,
                    {},
                    joined({{"fill:1001=Other,Velmora,USB Audio Device@2",
                             "fill:1000=Other,Velmora,USB Audio Device@2"},
                            kStarted,
                            {"close-boxes"}})},
        DecisionRow{"without the device nothing is pre-selected",
                    {"Other", "Velmora (2)"},
                    false,
                    1,
                    {},
                    joined({{"fill:1001=Other,Velmora (2)@-1", "fill:1000=Other,Velmora (2)@-1"},
                            kStarted,
                            {"close-boxes"}})},
        DecisionRow{"copy 2 pre-selects only the ports carrying its number",
                    {"Velmora (2)", "Velmora"},
                    false,
                    2,
                    {},
                    joined({{"fill:1001=Velmora (2),Velmora@0", "fill:1000=Velmora (2),Velmora@0"},
                            kStarted,
                            {"close-boxes"}})},
        DecisionRow{"rescan while idle refills the lists and makes Execute usable",
                    {"Velmora"},
                    false,
                    1,
                    [](Rig& rig) { rig.controller->onRescan(); },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            {"fill:1001=Velmora@0", "fill:1000=Velmora@0", "enable:1=on", "close-boxes"}})},
        DecisionRow{"rescan refused while an update runs on the listed ports",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        executeAndWait(rig);
                        // The expected log shows no fill after "step:0/9", so the refused rescan
                        // leaves the running update's lists alone.
                        rig.controller->onRescan();
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "step:0/9", "close-boxes"}})},
        DecisionRow{"closing while the worker waits for the device: no box, the worker released",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        executeAndWait(rig);
                        rig.controller->beginClosing();
                        // The log has exactly one "close-boxes", from the teardown.
                        rig.controller->beginClosing();  // the window's end after Exit: once only
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "step:0/9", "close-boxes"}})},
        DecisionRow{"closing while the worker waits for the window: released without it",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        // The sleep gives the worker time to post its first call, which stays
                        // queued. The log therefore lacks "step:0/9", and teardown must release
                        // the worker without that call being run.
                        rig.controller->onExecute();  // the worker's first call waits in the queue, never run
                        std::this_thread::sleep_for(20ms);
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "close-boxes"}})},
        DecisionRow{"a port that comes while idle is listed; pre-selection does not take the selection to it",
                    {"Velmora"},
                    false,
                    1,
                    [](Rig& rig) { rig.plugIn("USB Audio Device"); },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            {"fill:1001=Velmora,USB Audio Device@0", "fill:1000=Velmora,USB Audio Device@0",
                             "close-boxes"}})},
        DecisionRow{"a port before the selected one goes: the selection follows its port, not its index",
                    {"Other", "Velmora"},
                    false,
                    1,
                    [](Rig& rig) { rig.unplug("Other"); },
                    joined({{"fill:1001=Other,Velmora@1", "fill:1000=Other,Velmora@1"},
                            kStarted,
                            {"fill:1001=Velmora@0", "fill:1000=Velmora@0", "close-boxes"}})},
        DecisionRow{"the selected port goes: the device's port is pre-selected, not the one next in line",
                    {"Velmora", "Other", "Spare"},
                    false,
                    1,
                    [](Rig& rig) {
                        // Picks "Other" in both lists. After it goes, the lists are
                        // "Velmora,Spare" and the fills pre-select 0, the device's port, rather
                        // than 1, "Spare".
                        rig.select(1);
                        rig.unplug("Other");
                    },
                    joined({{"fill:1001=Velmora,Other,Spare@0", "fill:1000=Velmora,Other,Spare@0"},
                            kStarted,
                            {"fill:1001=Velmora,Spare@0", "fill:1000=Velmora,Spare@0", "close-boxes"}})},
        DecisionRow{"a port that comes during an update leaves the run's lists alone until the run has ended",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        executeAndWait(rig);
                        // The fill with the new port is held back. Only after "running:off" do
                        // both lists refill, still at the selection of 0.
                        rig.plugIn("USB Audio Device");
                        rig.posted.runAll();
                        rig.ender->end();  // the identity's answer never comes
                        // Ending the wait makes the identity request time out, and the log shows
                        // "error:Time out error(1)", kRestored and "running:off" in that order.
                        rig.runUntilTold("running:off");
                        rig.posted.runAll();
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "step:0/9", "error:Time out error(1)"},
                            kRestored,
                            {"running:off", "fill:1001=Velmora,USB Audio Device@0",
                             "fill:1000=Velmora,USB Audio Device@0", "close-boxes"}})},
        DecisionRow{
            "a device plugged in is found by looking and pre-selected; a look at no change fills nothing",
            {"Other"},
            false,
            1,
            [](Rig& rig) {
                // The ports are added without onPortsChanged, so only the controller's own looks
                // can find them.
                rig.driver.addInput("Velmora");
                rig.driver.addOutput("Velmora");
                rig.controller->lookForPortChanges();
                // The second look sees the same ports as the first, and the log shows no second
                // pair of fills.
                rig.controller->lookForPortChanges();
            },
            joined({{"fill:1001=Other@-1", "fill:1000=Other@-1"},
                    kStarted,
                    {"fill:1001=Other,Velmora@1", "fill:1000=Other,Velmora@1", "close-boxes"}})},
        DecisionRow{"looking during an update leaves the lists alone; the first look after it catches up",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        executeAndWait(rig);
                        rig.driver.addInput("USB Audio Device");
                        rig.driver.addOutput("USB Audio Device");
                        // This look during the run adds nothing to the log.
                        rig.controller->lookForPortChanges();
                        rig.posted.runAll();
                        rig.ender->end();  // the identity's answer never comes
                        rig.runUntilTold("running:off");
                        rig.posted.runAll();
                        // This first look after the run produces the refill with the new port.
                        rig.controller->lookForPortChanges();
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "step:0/9", "error:Time out error(1)"},
                            kRestored,
                            {"running:off", "fill:1001=Velmora,USB Audio Device@0",
                             "fill:1000=Velmora,USB Audio Device@0", "close-boxes"}})},
        DecisionRow{"the page closed mid-update: the update is aborted, no box, the worker released",
                    {},
                    true,
                    1,
                    [](Rig& rig) {
                        // PostToWindow delivery is used so that the worker does not wait for the
                        // window to run its calls.
                        executeAndWait(rig);
                        rig.controller->beginClosing();
                        // Waiting for the worker first means lastRun holds this run's report
                        // before its result is read.
                        rig.controller->core().waitForWorker();
                        EXPECT_EQ(rig.controller->core().lastRun().result, RunReport::Result::Aborted);
                    },
                    joined({{"fill:1001=Velmora@0", "fill:1000=Velmora@0"},
                            kStarted,
                            kDisabled,
                            {"running:on", "step:0/9", "close-boxes"}}),
                    CUiCallGate::Delivery::PostToWindow},
        DecisionRow{
            "guards a Japanese window shown English, or a status translated without its numbers",
            {},
            false,
            1,
            [](Rig& rig) {
                // Sets the built-in language for the status text.
                i18n::useBuiltIn(i18n::Language::Japanese);
                // The expected status is the built-in text's UTF-8 bytes with both numbers, 4096
                // and 16384, kept in it.
                rig.controller->setStatus({StatusLine::Kind::DataTransmit, 4096, 16384});
                // The built-in language is set back to English before the row closes the window.
                i18n::useBuiltIn(i18n::Language::English);
            },
            joined({{"fill:1001=@-1", "fill:1000=@-1"},
                    kStarted,
                    {"status:\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE8\xBB\xA2\xE9\x80\x81\xE4\xB8\xAD  4096 "
                     "/ 16384 ",
                     "close-boxes"}})}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

}  // namespace
}  // namespace velmora::ui
