#pragma once
// Where each driver's unplug table takes the device away: before Execute, or when the device takes its n-th
// request (the identity is the first, the boot-version read the third, an erase the fifth, a block the
// seventh), or at the first read-back of a run with --verify.

#include <ostream>

#include "emulator/CEmulatedDevice.h"
#include "midi/drivers/loopback/LoopbackDriver.h"
#include "support/InstantDevice.h"
#include "support/RecordingView.h"
#include "support/RunUpdate.h"

namespace velmora::testing {

struct UnplugPoint {
    const char* what;
    int request;  // 0: before Execute; -1: the first verify read
    bool verify() const { return request < 0; }
};

inline void PrintTo(const UnplugPoint& p, std::ostream* os) {
    *os << p.what;
}

inline const UnplugPoint kUnplugPoints[] = {
    {"before Execute", 0}, {"at the identity", 1}, {"at the boot-version read", 3},
    {"mid-erase", 5},      {"mid-block", 7},       {"at the read-back", -1}};

// The request at which `p` unplugs: a whole update without read-back sends End where the first verify read
// comes, counted once on the in-process ports (the count is the same through every driver). 0 if that
// update failed.
inline int unplugRequest(const UnplugPoint& p) {
    static const int whole = [] {
        midi::CLoopbackDriver driver;
        emulator::CEmulatedDevice device(driver, instantConfig());
        RecordingView view;
        CUpdateCore core(driver, view, Timing::scaled(0.02));
        return runUpdate(core) && view.count("status:Version update completed.") == 1
                   ? device.counters().messagesReceived
                   : 0;
    }();
    return p.verify() ? whole : p.request;
}

}  // namespace velmora::testing
