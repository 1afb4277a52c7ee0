#pragma once
// What every updater window decides, written once and free of any toolkit: filling the port lists and
// pre-selecting the device's ports, Rescan Device, Execute, and closing in order. A window is only window
// code: it creates its controls, carries out the controller's calls on them (DialogWindow) and forwards the
// user's clicks. The controller is the update core's view: the worker's changes reach the window through a
// CUiCallGate, waited for or only queued as the window's delivery says, and none waits any more once closing
// has begun.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiDriver.h"
#include "ui/CUiCallGate.h"
#include "update/Timing.h"
#include "update/UpdateView.h"

namespace velmora {
class CUpdateCore;
}

namespace velmora::ui {

// The window's side, always called on the window's own thread.
class DialogWindow {
  public:
    enum class Field { Status, Step };

    virtual ~DialogWindow() = default;
    // Replaces a list's entries and selects entry `selected`, -1 for none.
    virtual void fillList(ControlId list, const std::vector<std::string>& names, int selected) = 0;
    virtual int selectedIndex(ControlId list) = 0;
    virtual void setFieldText(Field field, const std::string& text) = 0;
    virtual void setProgressRange(int low, int high) = 0;
    virtual void setProgressPos(int pos) = 0;
    virtual void enableControl(ControlId id, bool enabled) = 0;
    // One error box owned by the window; returns once it has been answered.
    virtual void showErrorBox(const std::string& text) = 0;
    // The window is closing: a box still open (an error, the About box) goes with it.
    virtual void closeOwnedBoxes() = 0;
    // An update has started, or its worker has ended: for what a window keeps up only while one runs.
    virtual void updateRunning(bool /*running*/) {}

    // A window that shows the rate and the time left says so, and is then told each step, the bytes accepted
    // and each request sent again (UpdateView's calls of the same names). Asked on the window's thread, once.
    virtual bool showsProgressDetail() const { return false; }
    virtual void stepStarted(int /*step*/, const FlashStep& /*row*/, bool /*skipped*/) {}
    virtual void bytesProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    virtual void requestRepeated(std::uint32_t /*address*/, bool /*timedOut*/, int /*count*/) {}
};

class CDialogController : public UpdateView {
  public:
    // `post` queues a task for the window's thread and `delivery` says which calls wait for it (see
    // CUiCallGate); the constructing thread is the window's.
    CDialogController(DialogWindow& window, midi::MidiDriver& driver, int instanceNumber, Timing timing,
                      CUiCallGate::Post post,
                      CUiCallGate::Delivery delivery = CUiCallGate::Delivery::WaitForWindow);
    // Closing if it has not begun; then the core goes: timer stopped, worker joined, ports released.
    ~CDialogController() override;
    CDialogController(const CDialogController&) = delete;
    CDialogController& operator=(const CDialogController&) = delete;

    // The window and its controls exist: lists filled, progress at 0 of 100, reply processing started.
    void start();
    // This copy's window title.
    std::string title() const;
    int instanceNumber() const { return instanceNumber_; }
    CUpdateCore& core() { return *core_; }

    // Refills both lists from the ports' enumeration and pre-selects the device's ports.
    void populateDeviceLists();
    // Refills the lists and makes Execute usable again; refused while an update runs, whose ports the lists
    // name.
    void onRescan();
    void onExecute();
    // A port came or went. While idle the lists are refilled, each keeping its selected port where it is
    // still there; during an update they stay as they are (they name its ports, and a port that goes ends it)
    // and are refilled once it has ended.
    void onPortsChanged();
    // A window whose platform does not say when ports come and go calls this every second or so: while
    // idle, lists that no longer match the ports are refilled as onPortsChanged does.
    void lookForPortChanges();
    // The user has answered the error box (a window whose box does not hold its thread).
    void onErrorAnswered();
    // Exit, Escape, the close box and the window's end all come here, once: the worker is released from
    // waiting for the window first, open boxes close, then the update is aborted.
    void beginClosing();

    // UpdateView: from the worker, through the gate; on the window's own thread, directly.
    void setStatus(const StatusLine& status) override;
    void setStepText(const std::string& text) override;
    void setProgressRange(int low, int high) override;
    void setProgressPos(int pos) override;
    void enableControl(ControlId id, bool enabled) override;
    void showError(const std::string& text) override;
    int selectedInput() override;
    int selectedOutput() override;
    void stepStarted(int step, const FlashStep& row, bool skipped) override;
    void bytesProgress(std::int64_t done, std::int64_t total) override;
    void requestRepeated(std::uint32_t address, bool timedOut, int count) override;

  private:
    // Fills a list and remembers its names, to find the selected port again after a change.
    void fillList(ControlId list, std::vector<std::string> names, int selected);
    // Refills both lists, the selection kept by name where it can be, pre-selected where it cannot.
    void refillKeepingSelection();
    // The worker has made its last call; on the window's thread.
    void workerEnded();

    DialogWindow& window_;
    const int instanceNumber_;
    bool closing_ = false;
    bool details_ = false;
    bool portsChangedDuringRun_ = false;
    std::vector<std::string> listed_[2];  // what each list shows: [0] MIDI OUT, [1] MIDI IN
    CUiCallGate gate_;
    std::unique_ptr<CUpdateCore> core_;  // last: its worker uses everything above until it is joined
};

}  // namespace velmora::ui
