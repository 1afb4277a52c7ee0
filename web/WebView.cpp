/*
 * Carries each DialogWindow call to the page's glue object through EM_ASM. Strings go as pointers
 * that the script reads with UTF8ToString, and the name lists go as JSON text that the script
 * parses. Progress positions, step starts and byte counts also feed a CProgressMeter, and after
 * each one showRate sends the page a rate and time-left line from the meter's snapshot.
 */
#include "web/WebView.h"

#include <emscripten/emscripten.h>

#include "i18n/Translate.h"
#include "update/Format.h"
#include "web/JsonText.h"

namespace velmora::web {

namespace {

constexpr const char* kRate = VELMORA_TEXT("Web", "%1 KiB/s");

// The glue's `input` flag: true for MIDI IN, false for MIDI OUT.
int isInput(ControlId list) {
    // MidiIn gives 1 and any other id gives 0; EM_ASM passes ints, and the script turns the flag
    // back into a boolean with $0 != 0.
    return list == ControlId::MidiIn ? 1 : 0;
}

}  // namespace

void CWebView::fillList(ControlId list, const std::vector<std::string>& names, int selected) {
    std::string json = "[";
    for (const std::string& name : names) {
        // Same comma rule: a separator only once something follows "[".
        json += (json.size() > 1 ? "," : "") + jsonString(name);
    }
    json += "]";
    // json.c_str() is valid here because EM_ASM runs the script synchronously, before json is
    // destroyed.
    EM_ASM({ Module.velmoraView.fill($0 != 0, JSON.parse(UTF8ToString($1)), $2); }, isInput(list),
           json.c_str(), selected);
}

int CWebView::selectedIndex(ControlId list) {
    return EM_ASM_INT({ return Module.velmoraView.selected($0 != 0); }, isInput(list));
}

void CWebView::setFieldText(Field field, const std::string& text) {
    if (field == Field::Status) {
        EM_ASM({ Module.velmoraView.status(UTF8ToString($0)); }, text.c_str());
    } else {
        EM_ASM({ Module.velmoraView.step(UTF8ToString($0)); }, text.c_str());
    }
}

void CWebView::setProgressRange(int low, int high) {
    EM_ASM({ Module.velmoraView.range($0, $1); }, low, high);
}

void CWebView::setProgressPos(int pos) {
    EM_ASM({ Module.velmoraView.position($0); }, pos);
    // The meter is fed after the page's bar has moved, so the rate shown reflects this position.
    meter_.progressPos(pos, CProgressMeter::Clock::now());
    showRate();
}

void CWebView::enableControl(ControlId id, bool enabled) {
    EM_ASM({ Module.velmoraView.enable($0, $1 != 0); }, static_cast<int>(id), enabled ? 1 : 0);
}

void CWebView::showErrorBox(const std::string& text) {
    EM_ASM({ Module.velmoraView.error(UTF8ToString($0)); }, text.c_str());
}

void CWebView::closeOwnedBoxes() {
    EM_ASM({ Module.velmoraView.closeBoxes(); });
}

void CWebView::updateRunning(bool running) {
    // The run-ended callback runs only on false, and only when one was set, before the page is
    // told that the run has stopped.
    if (!running && runEnded_) {
        runEnded_();
    }
    EM_ASM({ Module.velmoraView.running($0 != 0); }, running ? 1 : 0);
}

void CWebView::stepStarted(int step, const FlashStep& row, bool skipped) {
    meter_.stepStarted(step, row, skipped, CProgressMeter::Clock::now());
    showRate();
}

void CWebView::bytesProgress(std::int64_t done, std::int64_t total) {
    meter_.bytesProgress(done, total, CProgressMeter::Clock::now());
    showRate();
}

void CWebView::requestRepeated(std::uint32_t address, bool timedOut, int count) {
    // The `>>> 0` reads the passed int as unsigned, so 0x80000000, which arrives as -2147483648,
    // is shown as 2147483648.
    EM_ASM({ Module.velmoraView.repeated($0 >>> 0, $1 != 0, $2); }, address, timedOut ? 1 : 0, count);
}

void CWebView::showRate() {
    const ProgressSnapshot p = meter_.snapshot(CProgressMeter::Clock::now());
    // Step 0 means no step has started yet, so nothing is shown.
    if (p.step == 0) {
        return;
    }
    std::string text;
    // The rate is shown only for write steps with a known rate: 51200 bytes/s gives "50.0 KiB/s",
    // followed by two spaces before the time left.
    if (p.row.kind == FlashStep::Write && p.bytesPerSecond) {
        text = i18n::arg(i18n::translate("Web", kRate), {format("%.1f", *p.bytesPerSecond / 1024)}) + "  ";
    }
    text += timeLeftText(p);
    EM_ASM({ Module.velmoraView.rate(UTF8ToString($0)); }, text.c_str());
}

}  // namespace velmora::web
