// Built into velmora-bench only beside the tests' fake ALSA kernel (tests/drivers.cmake).
#include "bench/UnplugRuns.h"
#include "emulator/CEmulatedDevice.h"
#include "fakes/alsa/FakeAlsa.h"
#include "midi/drivers/alsa/AlsaDriver.h"
#include "support/ByteLink.h"
#include "support/OnlyEmulated.h"

namespace velmora::bench {

// Reports that this build carries the fake ALSA kernel, so part d also runs the ALSA case.
bool alsaFakeBuilt() {
    return true;
}

// Chains an emulated device on a loopback driver to the fake kernel through a byte link. Bytes the
// host sends to card hw:0,0,0 go into the link, and the device's answers are delivered back to
// that card.
UnplugResult timeAlsaUnplug(int request) {
    midi::CLoopbackDriver deviceSide;
    emulator::CEmulatedDevice device(deviceSide, emulator::EmulatorConfig{});
    const std::string hw = "hw:0,0,0";
    std::unique_ptr<fakes::CFakeAlsa> alsa;
    // The link exists before the fake kernel, so answers that come before `alsa` is set are
    // dropped.
    testing::CByteLink link(deviceSide, [&alsa, &hw](midi::Bytes answer) {
        if (alsa) {
            alsa->deliver(hw, answer);
        }
    });
    alsa = std::make_unique<fakes::CFakeAlsa>(
        std::vector<fakes::FakeCard>{fakes::FakeCard{{{"Velmora", {"Velmora"}, {"Velmora"}}}}},
        fakes::FakeAlsaOptions{}, [&link, &hw](const std::string& to, midi::Bytes bytes) {
            if (to == hw) {
                link.fromHost(bytes);
            }
        });
    testing::COnlyEmulated<midi::CAlsaDriver> driver;
    // The unplug removes card 0 from the fake kernel, and the core's driver must notice the loss
    // itself.
    const UnplugResult r = timeUnplug(
        driver, 0, request, [&link] { return link.messages(); }, [&alsa] { alsa->unplug(0); });
    alsa.reset();  // its threads stop before the link they feed goes
    return r;
}

}  // namespace velmora::bench
