// The language lookup, the TS reader, the catalogue carried in the programs, and an update shown in Japanese.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "emulator/CEmulatedDevice.h"
#include "emulator/LoopbackDevice.h"
#include "i18n/Catalogue.h"
#include "i18n/EmbeddedTs.h"
#include "i18n/Translate.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "support/DescribedRow.h"
#include "support/RecordingView.h"
#include "support/UntilIdle.h"
#include "update/Texts.h"
#include "update/UpdateCore.h"

namespace velmora {
namespace {

using i18n::Language;
using velmora::testing::PrintTo;

#ifndef _WIN32
// One row of the locale table, built only outside Windows because setenv and unsetenv are POSIX
// calls. A null pointer leaves the variable unset, while an empty string sets it to empty. The
// what field describes the row.
struct LocaleCase {
    const char* what;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
};

class LanguageFromEnvironment : public ::testing::TestWithParam<LocaleCase> {};

// The rows fix the lookup order as LC_ALL, then LC_MESSAGES, then LANG, with an empty variable
// skipped. The first variable that is set wins even when it names another language: LC_ALL="C"
// with LANG="ja_JP.UTF-8" gives English.
TEST_P(LanguageFromEnvironment, FollowsTheFirstLocaleVariableSet) {
    const LocaleCase& c = GetParam();
    for (auto [name, value] :
         {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
        // Every row sets or unsets all three variables, so a value left by an earlier row or by
        // the shell running the tests cannot change the result. The 1 makes setenv replace an
        // existing value.
        value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    }
    EXPECT_EQ(i18n::languageFromEnvironment(), c.expected);
    // Unsetting afterwards keeps this table's settings from reaching later tests in the same
    // process.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        unsetenv(name);
    }
}

// The jam_JM row shows that the language code must be exactly "ja", not merely start with it. The
// last rows show that "ja" may be followed directly by a codeset or a modifier.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageFromEnvironment,
    ::testing::Values(
        LocaleCase{"language, territory and codeset", nullptr, nullptr, "ja_JP.UTF-8", Language::Japanese},
        LocaleCase{"the language alone", nullptr, nullptr, "ja", Language::Japanese},
        LocaleCase{"LC_MESSAGES before LANG", nullptr, "ja_JP.eucJP", "en_US.UTF-8", Language::Japanese},
        LocaleCase{"LC_ALL before LANG", "C", nullptr, "ja_JP.UTF-8", Language::English},
        LocaleCase{"an empty variable counts as not set", "", "", "ja_JP.UTF-8", Language::Japanese},
        LocaleCase{"another language whose code starts with ja", nullptr, nullptr, "jam_JM.UTF-8",
                   Language::English},
        LocaleCase{"English", nullptr, nullptr, "en_GB.UTF-8", Language::English},
        LocaleCase{"nothing set", nullptr, nullptr, nullptr, Language::English},
        LocaleCase{"guards the codeset straight after the language being missed", nullptr, nullptr,
                   "ja.UTF-8", Language::Japanese},
        LocaleCase{"guards the modifier straight after the language being missed", nullptr, nullptr,
                   "ja@cjknarrow", Language::Japanese},
        LocaleCase{"guards LC_MESSAGES read before LC_ALL", "en_US.UTF-8", "ja_JP.UTF-8", nullptr,
                   Language::English}));
#endif

// Each placeholder is replaced by the list entry at that position. A number with no entry, such as
// %3 here, is left as written, and so are a trailing % and a % not followed by a digit. In "%%1",
// the first % is kept and "%1" becomes "a".
TEST(Arg, FillsNumberedPlaceholdersAndLeavesOtherPercentSigns) {
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {{"Data transmit  %1 / %2 ", "Data transmit  a / bb "},
                 {"%2 before %1", "bb before a"},
                 {"100% done, %3 stays", "100% done, %3 stays"},
                 {"%%1 and 50%", "%a and 50%"},
                 {"ends in %", "ends in %"}};
    for (const auto& c : cases) {
        // Streaming the pattern names the failing row.
        EXPECT_EQ(i18n::arg(c.pattern, {"a", "bb"}), c.expected) << c.pattern;
    }
}

// Wraps a body in the TS header and closing tag, so each row only has to spell out its contexts.
std::string ts(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" "
           "language=\"ja_JP\">\n" +
           body + "</TS>\n";
}

// The second row checks the UTF-8 encoder with code points 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF and
// 0x10000. These take 1, 2, 2, 3, 3 and 4 bytes, so each length change is met from both sides.
TEST(ParseTs, ReadsFinishedTranslationsAndSkipsTheRest) {
    const struct {
        const char* name;
        std::string xml;
        bool ok;
        std::vector<std::string> expected;  // "context|source|translation"
    } cases[] = {
        {"entities and references",
         ts("<context><name>A&amp;B</name><message><source>Can&apos;t &lt;x&gt; &quot;y&quot;</source>"
            "<translation>&#x3042;&#12354;</translation></message></context>"),
         true,
         {"A&B|Can't <x> \"y\"|\xE3\x81\x82\xE3\x81\x82"}},
        // Guards the encoder's length boundaries: each code point on either side of a change of length.
        {"references at each edge of UTF-8's lengths",
         ts("<context><name>C</name><message><source>s</source>"
            "<translation>&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;&#x10000;</translation></message></context>"),
         true,
         {"C|s|\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"}},
        {"several lines, two contexts",
         ts("<context>\n <name>One</name>\n <message>\n  <source>a\nb</source>\n  "
            "<translation>c\nd</translation>"
            "\n </message>\n</context>\n<context><name>Two</name><message><source>e</source>"
            "<translation>f</translation></message></context>"),
         true,
         {"One|a\nb|c\nd", "Two|e|f"}},
        {"unfinished, vanished, obsolete and empty are left out",
         ts("<context><name>C</name>"
            "<message><source>a</source><translation type=\"unfinished\">x</translation></message>"
            "<message><source>b</source><translation type=\"vanished\">y</translation></message>"
            "<message><source>c</source><translation type=\"obsolete\">z</translation></message>"
            "<message><source>d</source><translation></translation></message>"
            "<message><source>e</source><translation/></message>"
            "<message><source>f</source><translatorcomment>note</translatorcomment>"
            "<translation>g</translation></message></context>"),
         true,
         {"C|f|g"}},
        {"plural forms",
         ts("<context><name>C</name><message numerus=\"yes\"><source>a</source>"
            "<translation><numerusform>b</numerusform></translation></message></context>"),
         false,
         {}},
        {"an unknown entity",
         ts("<context><name>C</name><message><source>&nbsp;</source>"
            "<translation>x</translation></message></context>"),
         false,
         {}},
        {"a message cut short",
         ts("<context><name>C</name><message><source>a</source><translation>b"),
         false,
         {}},
        {"a context whose last message does not end",
         ts("<context><name>C</name><message><source>a</source><translation>b</translation></message>"
            "<message><source>c</source></context>"),
         false,
         {}},
        {"no TS at all", "<html></html>", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<i18n::Message> messages;
        std::string error;
        // The parser's error follows the row name, so a failed expectation shows the parser's
        // reason.
        EXPECT_EQ(i18n::parseTs(c.xml, messages, error), c.ok) << c.name << ": " << error;
        if (c.ok) {
            std::vector<std::string> got;
            for (const auto& m : messages) {
                got.push_back(m.context + "|" + m.source + "|" + m.translation);
            }
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            // On failure only a non-empty error is required. Whatever was put into messages before
            // the failure is not checked.
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

// A message left unfinished would show in English in a Japanese program.
TEST(BuiltInCatalogue, EveryEmbeddedMessageIsTranslated) {
    // Counts the exact text "<message>", stepping from at + 1 so the same match is not found
    // twice.
    std::size_t messages = 0;
    for (const i18n::EmbeddedTs& file : i18n::embeddedTsFiles()) {
        for (std::size_t at = file.text.find("<message>"); at != std::string_view::npos;
             at = file.text.find("<message>", at + 1)) {
            ++messages;
        }
    }
    // Requiring more than 20 messages stops the equality below from passing trivially as 0 == 0
    // when no file is embedded.
    EXPECT_GT(messages, 20u);
    // The parser drops unfinished, vanished, obsolete and empty translations. So any such message
    // in the embedded files makes the loaded catalogue smaller than the count of message elements.
    EXPECT_EQ(i18n::builtInJapanese().size(), messages);
}

// ---- an update in Japanese ----

struct JapaneseCase {
    const char* scenario;
    bool verify;
    // The verify field turns on verification for the run.
    const char* english;  // the report's message; empty for a completed run
};

// TearDown switches the built-in catalogue back to English. Because gtest runs TearDown even after
// a failed ASSERT, later tests start in English.
class JapaneseUpdate : public ::testing::TestWithParam<JapaneseCase> {
  protected:
    void SetUp() override { i18n::useBuiltIn(Language::Japanese); }
    void TearDown() override { i18n::useBuiltIn(Language::English); }
};

TEST_P(JapaneseUpdate, ShowsJapaneseAndReportsInEnglish) {
    const JapaneseCase& c = GetParam();
    testing::RecordingView view;
    // The device takes no time.
    emulator::CLoopbackDevice emulated(
        emulator::parseScenario(std::string(c.scenario) + ",link=none").scenario, 0);
    CUpdateCore core(emulated.driver(), view);
    core.setVerify(c.verify);
    // Polling is started before execute. The test then waits up to 120 s for the core to go idle
    // and also for its worker, so lastRun is read only once the run has finished.
    core.startPolling();
    core.onExecute();
    ASSERT_TRUE(testing::waitUntilIdle(core, std::chrono::seconds(120)));
    core.waitForWorker();

    const RunReport& run = core.lastRun();
    // The report keeps its English message whatever language the window shows.
    EXPECT_EQ(run.message, c.english);
    // An empty list means every text looked up during the run found a Japanese entry.
    EXPECT_EQ(i18n::untranslated(), std::vector<std::string>());
    const auto errors = view.only("error:");
    // An empty English message marks the completed run.
    if (*c.english == '\0') {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(view.count(std::string("status:") + texts::kCompleted), 1u);
        EXPECT_FALSE(view.only("status:Data transmit  0 / 16384").empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        // The only error shown is the report's shownMessage. It must differ from the English
        // message, so the view received a translation.
        EXPECT_EQ(errors[0], "error:" + run.shownMessage);
        EXPECT_NE(run.shownMessage, run.message);
    }
    // Every status line a run shows, in the language chosen at start, numbers kept.
    using Kind = StatusLine::Kind;
    // statusText without a language argument uses the catalogue chosen in SetUp. None of the three
    // lines may contain the English words, and each must differ from its English rendering.
    for (const StatusLine s :
         {StatusLine{Kind::Erasing}, {Kind::DataTransmit, 4096, 16384}, {Kind::Completed}}) {
        const std::string shown = texts::statusText(s);
        EXPECT_EQ(shown.find("Erasing"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Data transmit"), std::string::npos) << shown;
        EXPECT_NE(shown, texts::statusText(s, i18n::Language::English));
        // Comparing two bools states "if and only if": "4096 / 16384" must appear in the
        // DataTransmit line and in no other.
        EXPECT_EQ(s.kind != Kind::DataTransmit, shown.find("4096 / 16384") == std::string::npos) << shown;
    }
}

// The three rows are a clean run, a run refused with mode=off, and a verified run that fails on a
// corrupt block.
INSTANTIATE_TEST_SUITE_P(Table, JapaneseUpdate,
                         ::testing::Values(JapaneseCase{"", false, ""},
                                           JapaneseCase{"mode=off", false,
                                                        "Please set the Version update mode."},
                                           JapaneseCase{"corrupt-block=100", true,
                                                        "Verify failed: image 129 differs at 0x05F800"}));

}  // namespace
}  // namespace velmora
