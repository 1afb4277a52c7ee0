/*
 * Turns the string-table texts into what a reader sees: each is translated in the "Texts" context
 * into the given language, or the one chosen at start, and its %1/%2 filled through i18n::arg.
 */
#include "update/Texts.h"

#include <cstdio>

#include "update/UpdateView.h"

namespace velmora::texts {

namespace {

constexpr const char* kContext = "Texts";
constexpr const char* kDataTransmit = VELMORA_TEXT("Texts", "Data transmit  %1 / %2 ");

// The address is printed as six upper-case hex digits, so 0xA6000 becomes "0x0A6000"; the 16-byte
// buffer fits even an eight-digit address and its terminator.
std::string verifyText(const char* pattern, unsigned imageId, unsigned address, i18n::Language in) {
    char where[16];
    std::snprintf(where, sizeof where, "0x%06X", address);
    return i18n::arg(i18n::translate(kContext, pattern, in), {std::to_string(imageId), where});
}

}  // namespace

std::string shown(const char* text) {
    return i18n::translate(kContext, text);
}

// With offset 4096 and total 8192, the English text is "Data transmit  4096 / 8192 ".
std::string dataTransmit(int offset, int total, i18n::Language in) {
    return i18n::arg(i18n::translate(kContext, kDataTransmit, in),
                     {std::to_string(offset), std::to_string(total)});
}

std::string statusText(const StatusLine& status, i18n::Language in) {
    switch (status.kind) {
        case StatusLine::Kind::Erasing:
            return i18n::translate(kContext, kErasing, in);
        case StatusLine::Kind::DataTransmit:
            return dataTransmit(status.offset, status.total, in);
        case StatusLine::Kind::Completed:
            return i18n::translate(kContext, kCompleted, in);
        // A blank status line yields the empty string.
        case StatusLine::Kind::Blank:
            break;
    }
    return {};
}

std::string stepCounter(int step, int steps) {
    return std::to_string(step) + "/" + std::to_string(steps);
}

// Copy 1 gets the bare title; copy 3 gets the title followed by " (3)".
std::string instanceTitle(int instanceNumber) {
    if (instanceNumber == 1) {
        return kProductTitle;
    }
    return std::string(kProductTitle) + " (" + std::to_string(instanceNumber) + ")";
}

std::string instanceLimit(int limit) {
    return i18n::arg(
        shown(VELMORA_TEXT("Texts", "It is forbidden to launch more than %1 instance of this application.")),
        {std::to_string(limit)});
}

std::string verifyFailed(unsigned imageId, unsigned address, i18n::Language in) {
    return verifyText(VELMORA_TEXT("Texts", "Verify failed: image %1 differs at %2"), imageId, address, in);
}

std::string verifyUnreadable(unsigned imageId, unsigned address, i18n::Language in) {
    return verifyText(VELMORA_TEXT("Texts", "Verify failed: image %1 could not be read back at %2"), imageId,
                      address, in);
}

}  // namespace velmora::texts
