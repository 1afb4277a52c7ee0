#pragma once
// The page as a DialogWindow: the controller (ui/CDialogController) decides, this carries each call to the
// glue object `Module.velmoraView` (web/velmora-glue.js), which changes the page's controls. Every call
// comes on the page's main thread; the worker's calls reach it queued by the controller, not waited for.
// The rate and the time left are reckoned here, once for every view that shows them (update/ProgressMeter).

#include <functional>

#include "ui/CDialogController.h"
#include "update/ProgressMeter.h"

namespace velmora::web {

class CWebView : public ui::DialogWindow {
  public:
    void fillList(ControlId list, const std::vector<std::string>& names, int selected) override;
    int selectedIndex(ControlId list) override;
    void setFieldText(Field field, const std::string& text) override;
    void setProgressRange(int low, int high) override;
    void setProgressPos(int pos) override;
    void enableControl(ControlId id, bool enabled) override;
    // A page cannot stop its thread for a box: the message is shown in the page, and the worker waits for
    // the user's OK on its own side (the controller's onErrorAnswered).
    void showErrorBox(const std::string& text) override;
    void closeOwnedBoxes() override;
    void updateRunning(bool running) override;
    bool showsProgressDetail() const override { return true; }
    void stepStarted(int step, const FlashStep& row, bool skipped) override;
    void bytesProgress(std::int64_t done, std::int64_t total) override;
    void requestRepeated(std::uint32_t address, bool timedOut, int count) override;
    // Called on the main thread when a run has ended, after the worker's last call to the window.
    void onRunEnded(std::function<void()> ended) { runEnded_ = std::move(ended); }

  private:
    // Shows the rate and the time left the meter gives now.
    void showRate();

    CProgressMeter meter_;
    std::function<void()> runEnded_;
};

}  // namespace velmora::web
