// velmora-flash's argument handling: what each accepted argument list asks for, and that every refused one is
// refused with a reason (the program then exits 2) instead of being half-understood.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/Options.h"
#include "emulator/Scenario.h"
#include "i18n/Translate.h"
#include "support/DescribedRow.h"
#include "update/Timing.h"

namespace velmora::cli {
namespace {

using velmora::testing::PrintTo;
using Args = std::vector<std::string>;

// Builds the Options that an --emulate argument should give: an emulated source plus the scenario
// the emulator parses from `text`. Only the parsed scenario is taken, so each row must pass text
// the emulator accepts.
Options withScenario(const std::string& text) {
    Options o;
    o.source = PortSource::Emulated;
    o.scenario = emulator::parseScenario(text).scenario;
    return o;
}

// One accepted argument list and the complete Options it must parse to.
struct GoodRow {
    const char* what;
    Args args;
    Options expected;
};

// Starts from default-constructed Options and applies `edit`, so each row names only the fields
// that differ from the defaults.
Options make(auto&& edit) {
    Options o;
    edit(o);
    return o;
}

class AcceptedArguments : public ::testing::TestWithParam<GoodRow> {};

// The whole Options value is compared, so an argument that also sets a field the row does not
// expect fails the row too.
TEST_P(AcceptedArguments, ParseToTheseOptions) {
    const ParsedArguments parsed = parseArguments(GetParam().args);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.options, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedArguments,
    ::testing::Values(
        GoodRow{"nothing: an update on the pre-selected platform ports", {}, Options{}},
        GoodRow{"--list alone", {"--list"}, make([](Options& o) { o.command = Command::List; })},
        GoodRow{"ports by number and by a name with blanks",
                {"--in", "2", "--out", "USB Audio Device"},
                make([](Options& o) {
                    // The port is kept as the text given, whether it reads as a number or as a
                    // name with blanks.
                    o.input = "2";
                    o.output = "USB Audio Device";
                })},
        GoodRow{"the name=value form keeps everything after the first '='",
                {"--in=Velmora (2)", "--out=a=b"},
                make([](Options& o) {
                    // The split is at the first '=' only: "--out=a=b" gives the value "a=b", and
                    // the blank and parentheses in "Velmora (2)" stay.
                    o.input = "Velmora (2)";
                    o.output = "a=b";
                })},
        GoodRow{"--emulate without a scenario is the default device", {"--emulate"}, withScenario("")},
        GoodRow{"--emulate= with nothing after it is the default device", {"--emulate="}, withScenario("")},
        GoodRow{"--emulate with scenario keys",
                {"--emulate=boot=1.00,link=none"},
                withScenario("boot=1.00,link=none")},
        GoodRow{"a raw device path", {"--device", "/dev/ttyUSB0"}, make([](Options& o) {
                    // --device switches the source to Device and keeps the path as typed.
                    o.source = PortSource::Device;
                    o.devicePath = "/dev/ttyUSB0";
                })},
        GoodRow{"a support log", {"--log=run.log"}, make([](Options& o) { o.logPath = "run.log"; })},
        GoodRow{"the highest copy number", {"--instance", "20"}, make([](Options& o) { o.instance = 20; })},
        GoodRow{"a timing scale", {"--emulate", "--timing-scale=0.01"}, make([](Options& o) {
                    // The next row expects "--timing-scale 1" to parse to the same Options as a
                    // plain --emulate, so the default scale must be exactly 1.
                    o.source = PortSource::Emulated;
                    o.timingScale = 0.01;
                })},
        GoodRow{"a timing scale of exactly 1", {"--timing-scale", "1", "--emulate"}, withScenario("")},
        GoodRow{"the emulated device's ports listed for copy 3",
                {"--list", "--emulate", "--instance", "3"},
                make([](Options& o) {
                    // --list, --emulate and --instance combine: each sets its own field and none
                    // overrides another.
                    o.command = Command::List;
                    o.source = PortSource::Emulated;
                    o.instance = 3;
                })},
        GoodRow{"every device, as events, a dry run", {"--all", "--json", "--dry-run"}, make([](Options& o) {
                    // These three flags only set their booleans; with no port option given, the
                    // source stays the default.
                    o.all = o.json = o.dryRun = true;
                })},
        GoodRow{"four emulated devices, one scenario for all, another for device 3",
                {"--all", "--emulate=boot=1.00", "--emulated-devices", "4", "--emulate=refuse-block=5:32@3"},
                make([](Options& o) {
                    // The plain scenario's Options come first because assigning to `o` replaces
                    // the whole value; the later fields are set on top of it. The "@3" suffix
                    // files the text before '@' under device 3 and leaves the shared scenario
                    // alone.
                    o = withScenario("boot=1.00");
                    o.all = true;
                    o.emulatedDevices = 4;
                    o.deviceScenarios[3] = emulator::parseScenario("refuse-block=5:32").scenario;
                })},
        GoodRow{"a scenario for one device alone makes the devices emulated",
                {"--emulated-devices=2", "--emulate=mode=off@2"},
                make([](Options& o) {
                    // No plain --emulate is given, yet the source becomes Emulated because a
                    // device's own scenario was. The shared scenario stays the default one.
                    o.source = PortSource::Emulated;
                    o.emulatedDevices = 2;
                    o.deviceScenarios[2] = emulator::parseScenario("mode=off").scenario;
                })},
        GoodRow{"guards @K before the plain one, or beside another K, taken for a repeat",
                {"--emulated-devices=3", "--emulate=silent@3", "--emulate", "--emulate=mode=off@2"},
                make([](Options& o) {
                    // An "@3" scenario given before the plain --emulate does not count as a repeat
                    // of it. Devices 2 and 3 each keep their own entry.
                    o = withScenario("");
                    o.emulatedDevices = 3;
                    o.deviceScenarios[2] = emulator::parseScenario("mode=off").scenario;
                    o.deviceScenarios[3] = emulator::parseScenario("silent").scenario;
                })},
        GoodRow{"help wins over anything else, even a bad option",
                {"--in", "0", "--bogus", "-h"},
                make([](Options& o) { o.command = Command::Help; })},
        GoodRow{"the version, whatever else the line holds",
                {"--list", "--bogus", "--version"},
                make([](Options& o) { o.command = Command::Version; })},
        GoodRow{"help wins over the version", {"--version", "--help"}, make([](Options& o) {
                    // Only the command changes: every other field stays at its default, even
                    // though --version came first.
                    o.command = Command::Help;
                })}),
    [](const auto& row) { return "row" + std::to_string(row.index); });

// The refusal must contain each string in `named` somewhere in its text.
struct BadRow {
    const char* what;
    Args args;
    std::vector<std::string> named;  // what the reason must name: the option, the value it refuses
};

// Printable ASCII and UTF-8 only: a refusal never carries a control byte to the terminal raw.
bool printable(const std::string& text) {
    // Bytes 0x00–0x1F are refused; the `c >= 0` test lets negative chars (bytes of 0x80 and above,
    // where char is signed) through, so UTF-8 passes. DEL and 0xFF are checked on their own.
    return std::none_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; }) &&
           text.find('\x7F') == std::string::npos && text.find('\xFF') == std::string::npos;
}

class RefusedArguments : public ::testing::TestWithParam<BadRow> {};

// The pairs of options that exclude or need each other are OptionRules' own; these are the values and forms
// the parser itself refuses.
TEST_P(RefusedArguments, AreRefusedNamingWhatIsWrong) {
    // Every listed part must appear in the error, so a reason that names only the option and not
    // the refused value fails.
    const ParsedArguments parsed = parseArguments(GetParam().args);
    ASSERT_FALSE(parsed.ok());
    for (const std::string& part : GetParam().named) {
        EXPECT_NE(parsed.error.find(part), std::string::npos) << parsed.error << " does not name " << part;
    }
    // Rows with ESC, BEL or 0xFF in their input expect these bytes back escaped, for example
    // "\\x1B".
    EXPECT_TRUE(printable(parsed.error)) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedArguments,
    ::testing::Values(
        BadRow{"a value missing at the end", {"--in"}, {"--in needs a value"}},
        BadRow{"an empty value", {"--out="}, {"--out needs a value"}},
        BadRow{"the same port option twice", {"--in", "1", "--in", "2"}, {"--in given twice"}},
        BadRow{"--emulate twice", {"--emulate", "--emulate=mode=off"}, {"--emulate given twice"}},
        BadRow{"a scenario the emulator refuses, in the parser's own words",
               {"--emulate=model=0x80"},
               {"--emulate", emulator::parseScenario("model=0x80").error}},
        BadRow{"an unknown scenario key",
               {"--emulate=fast"},
               {"--emulate", emulator::parseScenario("fast").error}},
        BadRow{"copy 0", {"--instance", "0"}, {"--instance", "1 to 20", "\"0\""}},
        BadRow{"copy 21, above the instance limit", {"--instance", "21"}, {"--instance", "\"21\""}},
        BadRow{"a copy number with trailing text", {"--instance", "2x"}, {"--instance", "\"2x\""}},
        BadRow{"a timing scale of 0 would make every wait instant",
               {"--timing-scale", "0"},
               {"--timing-scale", "0.01 to 1", "\"0\""}},
        BadRow{"a timing scale above 1", {"--timing-scale", "1.5"}, {"--timing-scale", "\"1.5\""}},
        BadRow{
            "a timing scale that is not a number", {"--timing-scale", "nan"}, {"--timing-scale", "\"nan\""}},
        BadRow{"a timing scale so small that every wait collapses to a millisecond",
               {"--emulate", "--timing-scale", "0.002"},
               {"--timing-scale", "\"0.002\""}},
        BadRow{"a timing scale that rounds every wait to nothing",
               {"--emulate", "--timing-scale=1e-300"},
               {"--timing-scale", "\"1e-300\""}},
        BadRow{"an escape sequence typed as an option", {"--\x1B[2J"}, {"unknown option", "--\\x1B[2J"}},
        BadRow{"a quote and a byte that is no UTF-8 in a stray argument", {"a\"b\xFF"}, {"\"a\\\"b\\xFF\""}},
        BadRow{"a control character in a copy number", {"--instance", "2\x07"}, {"--instance", "\"2\\x07\""}},
        BadRow{
            "no emulated device", {"--emulate", "--emulated-devices", "0"}, {"--emulated-devices", "\"0\""}},
        BadRow{"more emulated devices than copies",
               {"--emulate", "--emulated-devices", "21"},
               {"--emulated-devices", "1 to 20", "\"21\""}},
        BadRow{"a scenario for a device that is not there",
               {"--emulate", "--emulated-devices", "2", "--emulate=silent@3"},
               {"@3", "2 emulated devices"}},
        BadRow{"a device number out of range", {"--emulate=silent@0"}, {"--emulate=SCENARIO@K", "\"0\""}},
        BadRow{"one device's scenario twice",
               {"--emulated-devices=3", "--emulate=silent@2", "--emulate=mode=off@2"},
               {"--emulate=...@2 given twice"}},
        BadRow{"guards the plain --emulate repeated unnoticed once a device's own came between",
               {"--emulate", "--emulate=silent@2", "--emulate=mode=off"},
               {"--emulate given twice"}},
        BadRow{"--all twice", {"--all", "--all"}, {"--all given twice"}},
        BadRow{"an unknown option", {"--bogus"}, {"unknown option --bogus"}},
        BadRow{"an option that only starts like a known one", {"--input", "0"}, {"unknown option --input"}},
        BadRow{"a stray argument", {"Velmora"}, {"unexpected argument \"Velmora\""}}),
    [](const auto& row) { return "row" + std::to_string(row.index); });

// Guards a protocol time changed by accident: the product waits as the device expects.
TEST(TimingScale, TheProductsTimesAreTheDevicesOwn) {
    using std::chrono::milliseconds;
    // A default-constructed Timing holds the product's own waits.
    const Timing t;
    // Each tuple pairs a label, the actual value and the expected value; the label names the field
    // that changed.
    for (const auto& [what, value, expected] : {std::tuple{"reply", t.replyTimeout, milliseconds(30000)},
                                                {"block", t.blockTimeout, milliseconds(1000)},
                                                {"begin pause", t.beginPause, milliseconds(500)},
                                                {"retry pause", t.retryPause, milliseconds(100)},
                                                {"poll", t.pollPeriod, milliseconds(50)}}) {
        EXPECT_EQ(value, expected) << what;
    }
}

// Guards a scaled wait rounded down: 0.015 of the 100 ms retry pause is 1.5 ms, never 1.
TEST(TimingScale, RoundsEveryWaitUp) {
    // Worked example: 0.015 × 100 ms = 1.5 ms rounds up to 2 ms, while 0.015 × 30000 ms = 450 ms
    // is exact and stays 450.
    const Timing t = Timing::scaled(0.015);
    EXPECT_EQ(t.retryPause, std::chrono::milliseconds(2));
    EXPECT_EQ(t.replyTimeout, std::chrono::milliseconds(450));
    // Even at 1e-12, far below the smallest allowed scale, the poll period stays at 1 ms rather
    // than 0.
    EXPECT_EQ(Timing::scaled(kSmallestTimingScale).pollPeriod, std::chrono::milliseconds(1));
    EXPECT_EQ(Timing::scaled(1e-12).pollPeriod, std::chrono::milliseconds(1))
        << "a wait of 0 ms polls nothing";
    // The send bound's base does not shrink below kSendBoundFloor, however small the scale.
    EXPECT_EQ(Timing::scaled(kSmallestTimingScale).sendBound.base, kSendBoundFloor) << "a hang guard is kept";
}

// Guards an option the parser takes but --help does not explain, or one whose help lost its scenario keys and
// exit statuses.
TEST(HelpText, ExplainsEveryRowOfTheOptionsTable) {
    // The help is built once for the program name, and each option row is looked up in it.
    const std::string help = helpText("velmora-flash");
    for (const OptionRow& row : optionTable()) {
        // Each row's usage string must contain the option's own name.
        EXPECT_NE(std::string_view(row.usage).find(row.name), std::string_view::npos) << row.usage;
        // The usage must appear with two blanks before it and one after, as the start of an
        // option's entry in the help.
        EXPECT_NE(help.find("  " + std::string(row.usage) + " "), std::string::npos) << row.usage;
        // Only the first line of a row's help is sought, whole and followed by its newline, so a
        // row whose help is empty fails here.
        const std::string firstLine = std::string(row.help).substr(0, std::string_view(row.help).find('\n'));
        EXPECT_FALSE(firstLine.empty()) << row.name << " has no help of its own";
        EXPECT_NE(help.find(firstLine + "\n"), std::string::npos) << row.name << "'s help is not shown";
    }
    EXPECT_NE(help.find(emulator::scenarioHelp()), std::string::npos) << "the scenario keys are missing";
    // The help must list all four exit statuses: 0, 1, 2 and 130.
    for (const char* status : {"0 completed", "1 the update failed", "2 bad usage", "130 interrupted"}) {
        EXPECT_NE(help.find(status), std::string::npos) << status;
    }
}

// The arguments that give `name` alone, with a valid value where it takes one.
Args given(std::string_view name) {
    // Each option here gets a value that is valid on its own. `values.at` throws if a rule names a
    // value-taking option missing from this map, and that throw fails the test.
    const std::map<std::string_view, std::string> values = {{"--in", "0"},
                                                            {"--out", "0"},
                                                            {"--device", "/dev/x"},
                                                            {"--instance", "2"},
                                                            {"--emulated-devices", "2"},
                                                            {"--timing-scale", "0.5"},
                                                            {"--log", "run.log"}};
    // The arguments are built from the options table, so an option that takes a value gets one and
    // a flag is given alone.
    for (const OptionRow& row : optionTable()) {
        if (row.name == name) {
            return row.takes == Takes::Value ? Args{row.name, values.at(name)} : Args{row.name};
        }
    }
    // ADD_FAILURE does not stop the test; the empty Args that follows then parses as a plain run.
    ADD_FAILURE() << name << " is in a rule but not in the options table";
    return {};
}

// Guards a pair of options accepted together in one order, or refused with another pair's reason: the
// refusal names both options, whichever comes first. The program then exits 2 (BadUsage).
TEST(OptionRules, AreEnforcedInBothOrdersNamingBothOptions) {
    // `a` is taken by value, so `b` is appended to a copy and the caller's arguments stay as they
    // were.
    const auto together = [](Args a, const Args& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto namesBoth = [](const OptionRule& rule, const std::string& error) {
        return error.find(rule.first) != std::string::npos && error.find(rule.second) != std::string::npos;
    };
    for (const OptionRule& rule : optionRules()) {
        const Args first = given(rule.first);
        const Args second = given(rule.second);
        // For a Needs rule, the first option alone must be refused with an error that names both
        // options, and the first followed by the second must be accepted. Any other rule is an
        // exclusion: the two together must be refused.
        if (rule.kind == OptionRule::Needs) {
            const std::string error = parseArguments(first).error;
            EXPECT_TRUE(namesBoth(rule, error)) << rule.first << " alone: " << error;
            EXPECT_TRUE(parseArguments(together(first, second)).ok())
                << rule.first << " with " << rule.second;
        } else {
            const std::string error = parseArguments(together(first, second)).error;
            EXPECT_TRUE(namesBoth(rule, error)) << rule.first << ", " << rule.second << ": " << error;
            // The reverse order must give exactly the same error text, not only one that also
            // names both options.
            EXPECT_EQ(parseArguments(together(second, first)).error, error)
                << rule.second << ", " << rule.first;
        }
    }
}

#ifdef VELMORA_MAN_PAGE
// Guards an option added to the parser that the manual page never mentions.
TEST(ManualPage, NamesEveryOption) {
    std::ifstream file(VELMORA_MAN_PAGE);
    std::stringstream read;
    read << file.rdbuf();
    std::string page = read.str();
    // A page that cannot be opened reads as empty too, so a wrong path stops the test here.
    ASSERT_FALSE(page.empty()) << VELMORA_MAN_PAGE;
    // Erasing the backslash leaves the '-' at `at`, so the next search starts on it and finds no
    // escape there.
    for (std::size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) {
        page.erase(at, 1);  // roff's "\-" is a plain '-'
    }
    // After a match, the next character must not be one that can continue an option name. This
    // keeps "--in" from being counted where only "--instance" appears: there the next character is
    // 's'.
    const auto partOfName = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
    for (const OptionRow& row : optionTable()) {
        const std::string name = row.name;
        bool named = false;
        for (std::size_t at = page.find(name); at != std::string::npos && !named;
             at = page.find(name, at + 1)) {
            // A match that ends exactly at the end of the page also counts as the whole name.
            named = at + name.size() == page.size() || !partOfName(page[at + name.size()]);
        }
        EXPECT_TRUE(named) << name << " is not in the manual page";
    }
}
#endif

}  // namespace
}  // namespace velmora::cli
