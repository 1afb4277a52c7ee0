/*
 * Connects a dialog window to the update core. Clicks and port-change notices arrive on the
 * window's thread and refill the two port lists or start the update. The worker's UpdateView calls
 * are carried to the window through `gate_`, with `tell` for changes and `ask` for the error box.
 * `listed_` keeps the names each list shows so that a refill can find the selected port again by
 * name. The constructor must run on the window's thread, `start()` must follow once the controls
 * exist, and `beginClosing()` must run before the core is destroyed.
 */
#include "ui/CDialogController.h"

#include <algorithm>

#include "midi/PortPreselect.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"

namespace velmora::ui {

// Members are built in declaration order, so `gate_` and `listed_` exist before the core and its
// worker are created.
CDialogController::CDialogController(DialogWindow& window, midi::MidiDriver& driver, int instanceNumber,
                                     Timing timing, CUiCallGate::Post post, CUiCallGate::Delivery delivery)
    : window_(window),
      instanceNumber_(instanceNumber),
      gate_(std::move(post), delivery),
      core_(std::make_unique<CUpdateCore>(driver, *this, timing)) {
    // The worker's last act must not wait for the window, which may be waiting for the worker to end.
    core_->setOnWorkerEnded([this] { gate_.queue([this] { workerEnded(); }); });
}

CDialogController::~CDialogController() {
    // The gate closes first, so a worker blocked in a gate call returns and the join inside
    // `core_.reset()` can finish.
    beginClosing();
    core_.reset();
}

void CDialogController::start() {
    // Read once, before polling starts; the detail overrides below only read it afterwards.
    details_ = window_.showsProgressDetail();
    populateDeviceLists();
    window_.setProgressRange(0, 100);
    window_.setProgressPos(0);
    core_->startPolling();
}

std::string CDialogController::title() const {
    return texts::instanceTitle(instanceNumber_);
}

void CDialogController::populateDeviceLists() {
    for (const auto& [list, names] : {std::pair{ControlId::MidiOut, midi::portNames(core_->outPort())},
                                      std::pair{ControlId::MidiIn, midi::portNames(core_->inPort())}}) {
        // Each list starts with the port `preselect` picks for this instance's number.
        fillList(list, names, midi::preselect(names, instanceNumber_));
    }
}

void CDialogController::fillList(ControlId list, std::vector<std::string> names, int selected) {
    window_.fillList(list, names, selected);
    // `MidiIn` is stored at index 1 and every other id at 0, matching `lookForPortChanges`.
    listed_[list == ControlId::MidiIn ? 1 : 0] = std::move(names);
}

void CDialogController::refillKeepingSelection() {
    for (const auto& [list, names] : {std::pair{ControlId::MidiOut, midi::portNames(core_->outPort())},
                                      std::pair{ControlId::MidiIn, midi::portNames(core_->inPort())}}) {
        const std::vector<std::string>& before = listed_[list == ControlId::MidiIn ? 1 : 0];
        const int was = window_.selectedIndex(list);
        int selected = -1;
        // `was` is -1 when nothing is selected, and the bounds check keeps a stale index from
        // reading past `before`. For example, if "B" was selected from {"A","B","C"} and the ports
        // are now {"B","C"}, then "B" is found at index 0.
        if (was >= 0 && static_cast<std::size_t>(was) < before.size()) {
            const auto kept = std::find(names.begin(), names.end(), before[static_cast<std::size_t>(was)]);
            if (kept != names.end()) {
                selected = static_cast<int>(kept - names.begin());
            }
        }
        // A port that came must not take the selection from the one the user works with.
        if (selected < 0) {
            // This is reached only when the old selection is gone or there was none.
            selected = midi::preselect(names, instanceNumber_);
        }
        fillList(list, names, selected);
    }
}

void CDialogController::onRescan() {
    // While an update runs, the lists name its ports, so they are left untouched.
    if (core_->busy()) {
        return;
    }
    populateDeviceLists();
    // After a rescan, Execute is usable again even if an earlier run had disabled it.
    core_->enableExecute(true);
}

void CDialogController::onExecute() {
    core_->onExecute();
    // `updateRunning(true)` is sent only when the core actually started a worker.
    if (core_->workerStarted()) {
        window_.updateRunning(true);
    }
}

void CDialogController::onPortsChanged() {
    if (core_->busy()) {
        // `workerEnded` reads this flag and refills the lists once the run is over.
        portsChangedDuringRun_ = true;
        return;
    }
    refillKeepingSelection();
}

void CDialogController::lookForPortChanges() {
    // During an update the lists stay; the first look after it catches up.
    if (closing_ || core_->busy()) {
        return;
    }
    // Whole vectors are compared, so a change in order also triggers a refill.
    if (midi::portNames(core_->outPort()) != listed_[0] || midi::portNames(core_->inPort()) != listed_[1]) {
        refillKeepingSelection();
    }
}

void CDialogController::onErrorAnswered() {
    // This releases an `ask` that is waiting under `PostToWindow` delivery.
    gate_.answered();
}

void CDialogController::workerEnded() {
    if (core_->busy()) {
        // The flag stays set, so the later run's end still refills the lists.
        return;  // Execute was pressed again before this came round: that run is the window's now
    }
    window_.updateRunning(false);
    if (portsChangedDuringRun_) {
        portsChangedDuringRun_ = false;
        refillKeepingSelection();
    }
}

void CDialogController::beginClosing() {
    if (closing_) {
        return;
    }
    // The flag is set first, so the second call from `done()` or the destructor returns at once.
    closing_ = true;
    // First release the worker from waiting for this thread, which will soon wait for the worker.
    gate_.close();
    window_.closeOwnedBoxes();
    // By now, any gate call the worker makes returns without waiting for the window, so the abort
    // cannot deadlock on it.
    core_->abort();
}

void CDialogController::setStatus(const StatusLine& status) {
    // The text is built on the calling thread and captured by value, because the task may run
    // after this call has returned.
    gate_.tell([this, shown = texts::statusText(status)] {
        window_.setFieldText(DialogWindow::Field::Status, shown);
    });
}

void CDialogController::setStepText(const std::string& text) {
    gate_.tell([this, text] { window_.setFieldText(DialogWindow::Field::Step, text); });
}

void CDialogController::setProgressRange(int low, int high) {
    gate_.tell([this, low, high] { window_.setProgressRange(low, high); });
}

void CDialogController::setProgressPos(int pos) {
    gate_.tell([this, pos] { window_.setProgressPos(pos); });
}

void CDialogController::enableControl(ControlId id, bool enabled) {
    gate_.tell([this, id, enabled] { window_.enableControl(id, enabled); });
}

void CDialogController::showError(const std::string& text) {
    // The result of `ask` is not used, so answering the box and closing the gate continue the same
    // way.
    gate_.ask([this, text] { window_.showErrorBox(text); });
}

int CDialogController::selectedInput() {
    return window_.selectedIndex(ControlId::MidiIn);
}

int CDialogController::selectedOutput() {
    return window_.selectedIndex(ControlId::MidiOut);
}

// The details go only to a window that shows them: the dialogs would be waited on per block for nothing.
void CDialogController::stepStarted(int step, const FlashStep& row, bool skipped) {
    if (details_) {
        gate_.tell([this, step, row, skipped] { window_.stepStarted(step, row, skipped); });
    }
}

void CDialogController::bytesProgress(std::int64_t done, std::int64_t total) {
    if (details_) {
        gate_.tell([this, done, total] { window_.bytesProgress(done, total); });
    }
}

void CDialogController::requestRepeated(std::uint32_t address, bool timedOut, int count) {
    if (details_) {
        gate_.tell([this, address, timedOut, count] { window_.requestRepeated(address, timedOut, count); });
    }
}

}  // namespace velmora::ui
