/*
 * Each override turns its call into one text with a kind prefix and appends it under the mutex, so
 * calls from any thread land in a single ordered list. Readers get a copy through events(), which
 * only() and count() filter.
 */
#pragma once
// An UpdateView that writes down every call, in order, so tests can compare the exact sequence of texts,
// steps, progress, enabled states and error boxes with what the procedure must show.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "update/Texts.h"
#include "update/UpdateView.h"

namespace velmora::testing {

class RecordingView : public UpdateView {
  public:
    void setStatus(const StatusLine& status) override {
        // The status is always rendered in English, whatever language the view would use.
        record("status:" + texts::statusText(status, i18n::Language::English));
    }
    void setStepText(const std::string& text) override { record("step:" + text); }
    void setProgressRange(int low, int high) override {
        record("range:" + std::to_string(low) + "-" + std::to_string(high));
    }
    void setProgressPos(int pos) override { record("pos:" + std::to_string(pos)); }
    void enableControl(ControlId id, bool enabled) override {
        // The control is written as its numeric enum value, e.g. "enable:3=off".
        record("enable:" + std::to_string(static_cast<int>(id)) + (enabled ? "=on" : "=off"));
    }
    void showError(const std::string& text) override { record("error:" + text); }
    // The test sets input and output beforehand; they are read without the lock.
    int selectedInput() override { return input; }
    int selectedOutput() override { return output; }
    // The FlashStep is ignored, e.g. "begin:2 skipped".
    void stepStarted(int step, const FlashStep&, bool skipped) override {
        record("begin:" + std::to_string(step) + (skipped ? " skipped" : ""));
    }

    // Returns a copy so callers iterate while recording continues.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events that start with prefix, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            // A match at position 0 means the event starts with the prefix.
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        }
        return out;
    }
    // Counts only whole-event matches, e.g. count("pos:100").
    std::size_t count(const std::string& event) const {
        const auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    int input = 0;
    int output = 0;

  private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace velmora::testing
