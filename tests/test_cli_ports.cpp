// Which ports velmora-flash uses: with no port named, the ports the window would pre-select (the last entry
// whose name equals a candidate byte for byte); with --in/--out, a position or an exact name, refused with a
// reason when it does not pick exactly one port.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/PortChoice.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "support/DescribedRow.h"

namespace velmora::cli {
namespace {

using velmora::testing::PrintTo;
using Names = std::vector<std::string>;

// The name is written as raw UTF-8 bytes, so the expected messages below compare it byte for byte
// with what choosePort writes; it comes first among the candidates those messages quote.
const std::string kJapanese =
    "USB \xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xAA "
    "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9";

// One choosePort case for the IN direction: the ports, what --in gave, the copy number, and the
// expected position or the expected refusal.
struct Row {
    const char* what;
    Names names;
    // nullopt means no port was named, so the pre-selection rule decides; a string is tried as a
    // position, then as an exact name.
    std::optional<std::string> wanted;
    // The copy number: as the expected messages show, copy 1 looks for the plain candidate names
    // and copy 2 for each one followed by " (2)".
    int instance;
    int index;          // expected, or -1
    std::string error;  // expected when index is -1
};

// Holds no state; each Row is run through the one test below.
class PortChoiceTable : public ::testing::TestWithParam<Row> {};

TEST_P(PortChoiceTable, PicksThisPortOrSaysWhy) {
    const Row& row = GetParam();
    // Only Direction::In is covered here; the OUT wording is checked by its own test further down.
    const PortChoice choice = choosePort(row.names, row.wanted, row.instance, Direction::In);
    EXPECT_EQ(choice.index, row.index);
    // Both fields are compared, so a successful choice must also leave the error empty.
    EXPECT_EQ(choice.error, row.error);
}

// Copy 1's refusal quotes all three candidates in order and points to --in. The row whose names
// differ only in letter case or a trailing blank expects it.
const std::string kNoneOfCopy1 = "no MIDI IN port is named \"" + kJapanese +
                                 "\", \"USB Audio Device\" or \"Velmora\"; choose one with --in (see --list)";

// The pre-selection rule itself is PortPreselect's; here, that velmora-flash follows it and what it says
// when no port qualifies.
INSTANTIATE_TEST_SUITE_P(
    PreSelection, PortChoiceTable,
    ::testing::Values(
        Row{"the port the window would pre-select",
            {"Midi Through", "Synth", "USB Audio Device"},
            {},
            1,
            2,
            ""},
        Row{"letter case and a trailing blank make a different name",
            {"usb audio device", "USB Audio Device "},
            {},
            1,
            -1,
            kNoneOfCopy1},
        Row{"copy 2 leaves the plain name alone",
            {"USB Audio Device", "Velmora"},
            {},
            2,
            -1,
            "no MIDI IN port is named \"" + kJapanese +
                " (2)\", \"USB Audio Device (2)\" or \"Velmora (2)\"; choose one with --in (see --list)"},
        Row{"no ports at all", {}, {}, 1, -1, "there is no MIDI IN port"}),
    [](const auto& row) { return "row" + std::to_string(row.index); });

// Test names come from each row's position in the list (the param info's index), not from
// Row::index. The rows show that digits are a position, with leading zeros allowed, and that a
// refused position is echoed exactly as written, even one past 2^64. A name must match exactly
// once: a name given outranks the copy number, and a name listed twice is refused with both
// positions.
INSTANTIATE_TEST_SUITE_P(
    Named, PortChoiceTable,
    ::testing::Values(
        Row{"a position", {"a", "b", "c"}, "1", 1, 1, ""},
        Row{"a position with leading zeros", {"a", "b", "c"}, "002", 1, 2, ""},
        Row{"position 0 written as 00", {"a"}, "00", 1, 0, ""},
        Row{"a position past the end", {"a", "b", "c"}, "3", 1, -1, "MIDI IN has no port 3 (ports 0 to 2)"},
        Row{"a position in a list of one", {"a"}, "1", 1, -1, "MIDI IN has no port 1 (there is only port 0)"},
        Row{"a position that no integer holds is refused, not wrapped",
            {"a"},
            "18446744073709551617",
            1,
            -1,
            "MIDI IN has no port 18446744073709551617 (there is only port 0)"},
        Row{"a position in an empty list", {}, "0", 1, -1, "MIDI IN has no port 0 (there is none)"},
        Row{"a name, even one the pre-selection would not take", {"Synth", "Velmora"}, "Synth", 1, 0, ""},
        Row{"a name given overrules the copy number", {"Velmora", "Velmora (2)"}, "Velmora", 2, 0, ""},
        Row{"a name that is not there",
            {"Synth"},
            "Velmora",
            1,
            -1,
            "no MIDI IN port is named \"Velmora\" (see --list)"},
        Row{"a name that is there twice must be given by number",
            {"Velmora", "x", "Velmora"},
            "Velmora",
            1,
            -1,
            "2 MIDI IN ports are named \"Velmora\" (0, 2); choose one by its number"}),
    [](const auto& row) { return "row" + std::to_string(row.index); });

// The output side is checked only by substring: its refusal names the OUT list and --out, where
// the IN side would name IN and --in.
TEST(PortChoice, OutputErrorsNameTheOutputListAndItsOption) {
    const PortChoice choice = choosePort({"Synth"}, std::nullopt, 1, Direction::Out);
    EXPECT_EQ(choice.index, -1);
    EXPECT_NE(choice.error.find("no MIDI OUT port"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find("--out"), std::string::npos) << choice.error;
}

TEST(PortListing, NumbersBothListsAndMarksThePortsThatAreUsedWhenNoneIsNamed) {
    PortLists lists;
    lists.inputs = {"Velmora", "Synth", "Velmora"};
    lists.outputs = {};
    // With copy 1 the mark falls on position 2, the last "Velmora", which is the last-entry rule.
    // Comparing only up to "* the port" skips the legend that follows the lists.
    const std::string listing = portListing(lists, 1);
    EXPECT_EQ(listing.substr(0, listing.find("* the port")),
              "MIDI IN ports:\n"
              "    0  Velmora\n"
              "    1  Synth\n"
              "  * 2  Velmora\n"
              "MIDI OUT ports:\n"
              "     (none)\n");
}

// Equal names are told apart by ALSA's hw:C,D,S: the listing shows it, --in/--out take it.
TEST(PortAddress, ListedBesideTheNameAndAcceptedInPlaceOfIt) {
    PortLists lists;
    lists.inputs = {"Velmora", "Velmora (2)", "Loop"};
    // Addresses line up with inputs by position; the empty one means that port has none.
    lists.inputAddresses = {"hw:1,0,0", "hw:2,0,0", ""};
    const std::string listing = portListing(lists, 1);
    // Port 0 is marked because its name is copy 1's plain name; its address follows the name in
    // parentheses.
    EXPECT_NE(listing.find("  * 0  Velmora  (hw:1,0,0)\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("    2  Loop\n"), std::string::npos)
        << "an empty address adds nothing: " << listing;
    // With the addresses passed as the fifth argument, "hw:2,0,0" picks position 1 even though it
    // matches no name.
    EXPECT_EQ(choosePort(lists.inputs, "hw:2,0,0", 1, Direction::In, lists.inputAddresses).index, 1);
    EXPECT_EQ(choosePort(lists.inputs, "hw:3,0,0", 1, Direction::In, lists.inputAddresses).index, -1)
        << "an address that is not listed names no port";
    // An empty --in must not match Loop's empty address.
    EXPECT_EQ(choosePort(lists.inputs, "", 1, Direction::In, lists.inputAddresses).index, -1)
        << "the port without an address is not chosen by an empty one";
}

TEST(PortListing, MarksWhatTheGivenCopyWouldPick) {
    PortLists lists;
    lists.inputs = {"Velmora", "Velmora (3)"};
    lists.outputs = {"Velmora (3)", "Velmora"};
    // Copy 3 marks "Velmora (3)" wherever it stands in each list: position 1 among the inputs and
    // position 0 among the outputs. The plain "Velmora" stays unmarked.
    const std::string listing = portListing(lists, 3);
    EXPECT_NE(listing.find("  * 1  Velmora (3)\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  * 0  Velmora (3)\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("    0  Velmora\n"), std::string::npos) << listing;
}

TEST(ReadPortLists, ShowsNamesWholeAsTheWindowsListsDo) {
    midi::CLoopbackDriver driver;
    // Sixty characters: the name is expected back whole, in the order it was added, not cut short.
    const std::string longName(60, 'n');
    driver.addInput("Velmora");
    driver.addInput(longName);
    driver.addOutput("Out");
    const PortLists lists = readPortLists(driver);
    EXPECT_EQ(lists.inputs, (Names{"Velmora", longName}));
    EXPECT_EQ(lists.outputs, Names{"Out"});
}

struct PrintableRow {
    // Names the wrong behaviour that a failing row would reveal.
    const char* fault;
    std::string name;
    std::string printed;
};

TEST(PrintableName, NothingADeviceNamesItsPortCanSteerTheTerminal) {
    // Printable ASCII and well-formed UTF-8 pass unchanged. ESC, CR, LF, tab, DEL, a C1 control
    // encoded as UTF-8, stray bytes and a truncated sequence each become \xHH in upper-case hex. A
    // literal backslash is doubled, so printed text never reads as a real escape.
    const PrintableRow rows[] = {
        {"plain names changed", "USB Audio Device (2)", "USB Audio Device (2)"},
        {"UTF-8 letters escaped", "USB \xE3\x82\xAA\xE3\x83\xBC", "USB \xE3\x82\xAA\xE3\x83\xBC"},
        {"an escape sequence passed through", "a\x1B[2Jb", "a\\x1B[2Jb"},
        {"CR, LF, tab or DEL passed through", "a\r\n\t\x7F", "a\\x0D\\x0A\\x09\\x7F"},
        {"a C1 control (CSI, U+009B) passed through",
         "a\xC2\x9B"
         "2J",
         "a\\xC2\\x9B2J"},
        {"a bare byte that is no UTF-8 passed through", "a\x9B\xFF", "a\\x9B\\xFF"},
        {"a character cut short at the end passed through", "a\xE3\x82", "a\\xE3\\x82"},
        {"an escape made up of backslashes mistaken for a real one", "a\\x1B", "a\\\\x1B"},
    };
    for (const PrintableRow& row : rows) {
        EXPECT_EQ(printableName(row.name), row.printed) << row.fault;
    }
    // A quoted name additionally has its double quote escaped.
    EXPECT_EQ(printableQuoted("a\"b\x1B"), "a\\\"b\\x1B") << "a quote inside a quoted name ends it early";
}

// --all: which ports make a device. A port taken by two devices, or an IN paired with another copy's OUT,
// would send one device's update to another.
struct DevicesRow {
    const char* description;
    PortLists lists;
    // The rows are read as copy number, IN position, OUT position. For example, {2, 3, 0} is copy
    // 2, with "Velmora (2)" at input 3 and output 0.
    std::vector<DevicePorts> expected;
    // How many names findDevices hands back as left without a partner.
    std::size_t unpaired;
};

TEST(FindDevices, PairsEachCopysInWithItsOwnOut) {
    // These rows fix the search range: copy 20 is found and copy 21 is not, and an IN is paired
    // only with its own copy's OUT, even when the two carry different accepted names.
    const DevicesRow rows[] = {
        {"none", {{"Synth"}, {"Synth"}}, {}, 0},
        {"three copies, lists in different orders, another port between",
         {{"Velmora", "Synth", "Velmora (3)", "Velmora (2)"}, {"Velmora (2)", "Velmora", "Velmora (3)"}},
         {{1, 0, 1}, {2, 3, 0}, {3, 2, 2}},
         0},
        {"in and out by two of the accepted names still pair",
         {{"USB Audio Device (2)"}, {"Velmora (2)"}},
         {{2, 0, 0}},
         0},
        {"an IN with no OUT of its copy is left out and said",
         {{"Velmora", "Velmora (2)"}, {"Velmora"}},
         {{1, 0, 0}},
         1},
        {"copy 21's name is no copy's", {{"Velmora (21)"}, {"Velmora (21)"}}, {}, 0},
        {"guards copy 20's names, the last copy's, left out of the search",
         {{"Velmora (20)"}, {"Velmora (20)"}},
         {{20, 0, 0}},
         0},
    };
    for (const DevicesRow& row : rows) {
        // Declared inside the loop, so each row's count starts from an empty vector.
        std::vector<std::string> unpaired;
        EXPECT_EQ(findDevices(row.lists, unpaired), row.expected) << row.description;
        EXPECT_EQ(unpaired.size(), row.unpaired) << row.description;
    }
}

}  // namespace
}  // namespace velmora::cli
