#pragma once
// How long after a device's ports go away its update says so, at the product's timing: the device is
// unplugged once it has taken a given request, and the time runs from then to the error box.

#include <functional>
#include <string>

#include "midi/MidiDriver.h"

namespace velmora::bench {

struct UnplugResult {
    double seconds = 0;   // from the unplug to the error box
    std::string problem;  // empty when the run ended with the disconnection
};

// Runs an update on port `port` of `host` (both directions); `unplug` is called once `taken()` (the messages
// the device has taken) reaches `request`.
UnplugResult timeUnplug(midi::MidiDriver& host, int port, int request, const std::function<int()>& taken,
                        const std::function<void()>& unplug);

// The emulated device behind the in-process ports: the platform says the ports have gone (`told`), or says
// nothing and they only leave the list.
UnplugResult timeLoopbackUnplug(int request, bool told);

// The same through the ALSA driver over its fake kernel; false where this build has no fake.
bool alsaFakeBuilt();
UnplugResult timeAlsaUnplug(int request);

}  // namespace velmora::bench
