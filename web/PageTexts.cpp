// The page's texts in the language chosen at start, as one JSON object for the page's script: the dialog's
// labels and the update's texts from the same catalogue, and the few a web page says that a dialog does not.

#include <emscripten/emscripten.h>

#include <string>
#include <utility>

#include "i18n/Translate.h"
#include "ui/DialogTexts.h"
#include "update/Texts.h"
#include "velmora/Version.h"
#include "web/JsonText.h"

namespace {

using velmora::i18n::translate;
using velmora::web::jsonString;

// What only the page says: what to do when the browser cannot give MIDI with SysEx.
constexpr const char* kRefused = VELMORA_TEXT(
    "Web",
    "MIDI access was refused. Allow this site to use MIDI devices (with system exclusive messages) in "
    "the browser's site settings, then press Rescan Device.");
// The page-only texts below use the marker's "Web" context, and the same context is passed to
// translate in the table.
constexpr const char* kInsecure = VELMORA_TEXT(
    "Web", "Web MIDI works only in a secure context: open this page from https:// or http://localhost.");
// The %1 stays in the translated text and is filled in by whatever shows it.
constexpr const char* kNoMidiSystem =
    VELMORA_TEXT("Web", "The browser could not reach the computer's MIDI system: %1");
// This text is for a page that has not yet asked for MIDI access.
constexpr const char* kAskFirst =
    VELMORA_TEXT("Web", "Connect the device and press Rescan Device: the browser asks to allow MIDI.");
// These texts label the demo mode, the progress area, the verify option and the log button, which
// the dialogs do not have.
constexpr const char* kDemo = VELMORA_TEXT("Web", "Demo: an emulated device, running in this page.");
constexpr const char* kTryDemo = VELMORA_TEXT("Web", "Try the demo");
constexpr const char* kProgress = VELMORA_TEXT("Web", "Progress");
constexpr const char* kVerify = VELMORA_TEXT("Web", "Read the flash back and compare it after writing");
// This note goes with kVerify and warns that verifying fails on a device that does not answer
// reads of whole 4 KiB blocks.
constexpr const char* kVerifyNote = VELMORA_TEXT(
    "Web",
    "Only for a device that answers reads of whole 4 KiB blocks: with one that does not, the update fails.");
constexpr const char* kSaveLog = VELMORA_TEXT("Web", "Save log");

}  // namespace

// Translates every text at call time, so the result is in the language that the last useBuiltIn
// chose. It returns a pointer into a static string that stays valid until the next call rebuilds
// it.
extern "C" EMSCRIPTEN_KEEPALIVE const char* velmora_page_texts() {
    namespace labels = velmora::ui::labels;
    namespace texts = velmora::texts;
    // The string is static so that the returned pointer outlives the call.
    static std::string json;
    // Dialog labels go through labels::shown, the update's texts through texts::shown, and the
    // page-only texts through translate.
    const std::pair<const char*, std::string> entries[] = {
        {"title", texts::kProductTitle},
        {"version", velmora::kVersion},
        {"execute", labels::shown(labels::kExecute)},
        {"midiIn", labels::shown(labels::kMidiIn)},
        {"midiOut", labels::shown(labels::kMidiOut)},
        {"rescan", labels::shown(labels::kRescan)},
        {"ok", labels::shown(labels::kOk)},
        {"aboutCaption", labels::shown(labels::kAboutCaption)},
        {"aboutLine", labels::shown(labels::kAboutLine)},
        {"aboutVersion", labels::shown(labels::kAboutVersion)},
        {"aboutStandIns", labels::shown(labels::kAboutStandIns)},
        {"errorCaption", texts::shown(texts::kErrorCaption)},
        {"standInRefused", texts::shown(texts::kStandInRefused)},
        {"refused", translate("Web", kRefused)},
        {"insecure", translate("Web", kInsecure)},
        {"noMidiSystem", translate("Web", kNoMidiSystem)},
        {"askFirst", translate("Web", kAskFirst)},
        {"demo", translate("Web", kDemo)},
        {"tryDemo", translate("Web", kTryDemo)},
        {"progress", translate("Web", kProgress)},
        {"verify", translate("Web", kVerify)},
        {"verifyNote", translate("Web", kVerifyNote)},
        {"saveLog", translate("Web", kSaveLog)},
    };
    // The string is reset on each call, so calling again does not append a second object.
    json = "{";
    for (const auto& [key, text] : entries) {
        // A comma goes before every pair except the first. After "{" the size is 1, so no comma;
        // after one pair the size is above 1. Keys and texts are both escaped by jsonString.
        json += (json.size() > 1 ? "," : "") + velmora::web::jsonString(key) + ":" +
                velmora::web::jsonString(text);
    }
    json += "}";
    // The pointer stays valid until this function runs again.
    return json.c_str();
}
