#pragma once
// What the update procedure needs from a window. The dialog controller implements it for the Qt and Win32
// dialogs and the page, the command line for a terminal and for JSON, the tests with a recorder.
//
// Calls come from the worker thread (texts, progress, enabled states, error boxes) and take effect in the
// order made; showError returns once the user has dismissed the box. A view may return from the others before
// they have taken effect (the page queues them for its main thread). After the owner has called
// CUpdateCore::abort() they must return without waiting for the owner's thread, which may by then be waiting
// for the worker to end.

#include <cstdint>
#include <string>

#include "update/FlashPlan.h"

namespace velmora {

// What the status line says, as data until a view shows it (texts::statusText, in the view's language).
struct StatusLine {
    enum class Kind : std::uint8_t { Blank, Erasing, DataTransmit, Completed };
    Kind kind = Kind::Blank;
    int offset = 0;  // DataTransmit: the image's bytes before the block now sent
    int total = 0;   // DataTransmit: the image's bytes this step writes
    bool operator==(const StatusLine&) const = default;
};

// The controls an update enables and disables, by their dialog ids.
enum class ControlId : int { Execute = 1, MidiIn = 1000, MidiOut = 1001, Rescan = 1004 };

class UpdateView {
  public:
    virtual ~UpdateView() = default;

    virtual void setStatus(const StatusLine& status) = 0;
    virtual void setStepText(const std::string& text) = 0;
    virtual void setProgressRange(int low, int high) = 0;
    virtual void setProgressPos(int pos) = 0;
    virtual void enableControl(ControlId id, bool enabled) = 0;
    // An error box: caption "Error", stop icon, one OK; returns when the user has dismissed it.
    virtual void showError(const std::string& text) = 0;

    // The selection indices of the MIDI IN and MIDI OUT lists, -1 for none (asked on the owner's thread).
    virtual int selectedInput() = 0;
    virtual int selectedOutput() = 0;

    // For views that show more than the dialog does: step n (1-based) of the plan begins, or is skipped.
    virtual void stepStarted(int /*step*/, const FlashStep& /*row*/, bool /*skipped*/) {}
    // Image bytes the device has accepted so far, of `total` for this run. The total is decided once, when
    // the device's plan is known (the boot region written or skipped), and stays the same to the run's end.
    virtual void bytesProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    // The device answered the identity request with model code `code`, accepted or not.
    virtual void deviceIdentified(std::uint8_t /*code*/) {}
    // The erase, block or verify read at `address` is sent again, the `count`-th time, after a refusal or a
    // time-out.
    virtual void requestRepeated(std::uint32_t /*address*/, bool /*timedOut*/, int /*count*/) {}
};

}  // namespace velmora
