/*
 * Lists ALSA rawmidi subdevices for one direction through each card's control interface, gives
 * them distinct names, and opens one as a non-blocking channel that is handed to the raw-stream
 * output or input. list() enumerates and stores the result as the per-direction record under
 * mutex_, so portCount, portName and portAddress each refresh it. portLocation reads that record
 * without enumerating, and isListed enumerates without storing. openOutput and openInput pass the
 * stored record to openChannel, which enumerates again and refuses an index that now names another
 * port. Every alsa-lib object is held by a unique_ptr with its release function, so each early
 * return frees it.
 */
#include "midi/drivers/alsa/AlsaDriver.h"

#include <alsa/asoundlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "i18n/Translate.h"

namespace velmora::midi {

// ---- names ----

namespace {

// The port's address, as ALSA's own tools write it.
std::string address(const AlsaPort& port) {
    // Card 1, device 0, subdevice 2 gives "hw:1,0,2"; openChannel passes this same string to
    // snd_rawmidi_open, so the shown address is exactly what gets opened.
    return "hw:" + std::to_string(port.card) + "," + std::to_string(port.device) + "," +
           std::to_string(port.subdevice);
}

}  // namespace

// An empty name at one level falls through to the next, so the result is never empty.
std::string alsaPortName(const AlsaPort& port) {
    if (!port.subdeviceName.empty()) {
        return port.subdeviceName;
    }
    if (!port.deviceName.empty()) {
        return port.deviceName;
    }
    return address(port);
}

// Raw {"A","B","A","A"} gives {"A","B","A (2)","A (3)"}: the first of each name stays bare and
// later ones are numbered by how often that raw name has appeared so far.
std::vector<std::string> distinctPortNames(const std::vector<std::string>& rawNames) {
    std::vector<std::string> names;
    names.reserve(rawNames.size());
    std::map<std::string, unsigned> seen;
    for (const std::string& raw : rawNames) {
        // seen[raw] starts at 0, so the first occurrence makes copy 1 and keeps the bare name.
        const unsigned copy = ++seen[raw];
        names.push_back(copy > 1 ? raw + " (" + std::to_string(copy) + ")" : raw);
    }
    return names;
}

namespace {

// ---- alsa-lib objects, each with its owner ----

struct CtlCloser {
    // Each deleter pairs one alsa-lib allocation or open with its release, so the handle aliases
    // below free their object on every return path.
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};
struct RawMidiCloser {
    void operator()(snd_rawmidi_t* rawmidi) const { snd_rawmidi_close(rawmidi); }
};
struct InfoFree {
    void operator()(snd_rawmidi_info_t* info) const { snd_rawmidi_info_free(info); }
};
struct ParamsFree {
    void operator()(snd_rawmidi_params_t* params) const { snd_rawmidi_params_free(params); }
};
struct StatusFree {
    void operator()(snd_rawmidi_status_t* status) const { snd_rawmidi_status_free(status); }
};
using CtlHandle = std::unique_ptr<snd_ctl_t, CtlCloser>;
using RawMidiHandle = std::unique_ptr<snd_rawmidi_t, RawMidiCloser>;
using InfoHandle = std::unique_ptr<snd_rawmidi_info_t, InfoFree>;
using ParamsHandle = std::unique_ptr<snd_rawmidi_params_t, ParamsFree>;
using StatusHandle = std::unique_ptr<snd_rawmidi_status_t, StatusFree>;

// Every alsa-lib call that reports failure as a negative errno goes through here.
bool alsaOk(int result, const std::string& what, std::string* why) {
    // alsa-lib returns zero or a positive count on success and a negative errno on failure.
    if (result >= 0) {
        return true;
    }
    // Callers that pass nullptr only want the yes or no, such as enumeration, where a failure just
    // skips an entry.
    if (why != nullptr) {
        *why = what + ": " + snd_strerror(result);
    }
    return false;
}

// Large enough for the longest message of the update protocol to be queued whole.
constexpr std::size_t kBufferBytes = 16384;

snd_rawmidi_stream_t streamOf(Direction direction) {
    return direction == Direction::In ? SND_RAWMIDI_STREAM_INPUT : SND_RAWMIDI_STREAM_OUTPUT;
}

// One info object is reused for every query. snd_card_next sets card to -1 after the last card,
// and snd_ctl_rawmidi_next_device does the same to device, which ends the loops. A failure of
// either call also ends its loop.
std::vector<AlsaPort> listPorts(snd_rawmidi_stream_t stream) {
    std::vector<AlsaPort> ports;
    snd_rawmidi_info_t* rawInfo = nullptr;
    // A failed allocation gives an empty list, the same as a system with no ports.
    if (!alsaOk(snd_rawmidi_info_malloc(&rawInfo), "", nullptr)) {
        return ports;
    }
    const InfoHandle info(rawInfo);
    int card = -1;
    while (alsaOk(snd_card_next(&card), "", nullptr) && card >= 0) {
        snd_ctl_t* rawCtl = nullptr;
        if (!alsaOk(snd_ctl_open(&rawCtl, ("hw:" + std::to_string(card)).c_str(), 0), "", nullptr)) {
            continue;  // a card going away while we look
        }
        const CtlHandle ctl(rawCtl);
        int device = -1;
        while (alsaOk(snd_ctl_rawmidi_next_device(ctl.get(), &device), "", nullptr) && device >= 0) {
            snd_rawmidi_info_set_device(info.get(), static_cast<unsigned>(device));
            snd_rawmidi_info_set_stream(info.get(), stream);
            // Subdevice 0 is queried first both to learn whether the device has this direction and
            // to read how many subdevices it has.
            snd_rawmidi_info_set_subdevice(info.get(), 0);
            if (!alsaOk(snd_ctl_rawmidi_info(ctl.get(), info.get()), "", nullptr)) {
                continue;  // the device has no port in this direction
            }
            const unsigned subdevices = snd_rawmidi_info_get_subdevices_count(info.get());
            for (unsigned sub = 0; sub < subdevices; ++sub) {
                snd_rawmidi_info_set_subdevice(info.get(), sub);
                if (!alsaOk(snd_ctl_rawmidi_info(ctl.get(), info.get()), "", nullptr)) {
                    continue;
                }
                // Fields go in AlsaPort's order: card, device, subdevice, device name, subdevice
                // name.
                ports.push_back({card, device, static_cast<int>(sub), snd_rawmidi_info_get_name(info.get()),
                                 snd_rawmidi_info_get_subdevice_name(info.get())});
            }
        }
    }
    return ports;
}

// Names come back in the same order as ports, so names[i] always belongs to ports[i].
std::vector<std::string> portNames(const std::vector<AlsaPort>& ports) {
    std::vector<std::string> raw;
    raw.reserve(ports.size());
    for (const AlsaPort& port : ports) {
        raw.push_back(alsaPortName(port));
    }
    return distinctPortNames(raw);
}

// One open rawmidi handle, one direction.
class CAlsaChannel final : public RawChannel {
  public:
    explicit CAlsaChannel(RawMidiHandle handle) : handle_(std::move(handle)) {}

    // Non-blocking use, room for a whole message, wake on every byte, and no active-sensing byte on close
    // (it would reach the device in the middle of an update).
    bool configure(const std::string& label, std::string* why) {
        // The steps run in order: read the current parameters, change them, apply them with
        // snd_rawmidi_params, then read them back, so bufferBytes_ holds what the driver actually
        // set. The && chain stops at the first failure, leaving that step's message in why.
        snd_rawmidi_params_t* rawParams = nullptr;
        if (!alsaOk(snd_rawmidi_params_malloc(&rawParams), label, why)) {
            return false;
        }
        const ParamsHandle params(rawParams);
        snd_rawmidi_status_t* rawStatus = nullptr;
        if (!alsaOk(snd_rawmidi_status_malloc(&rawStatus), label, why)) {
            return false;
        }
        // status_ is kept for the channel's life and refilled by each queuedOutput call.
        status_.reset(rawStatus);
        snd_rawmidi_t* const h = handle_.get();
        // What was being set when a call failed, said with the port's label.
        const auto at = [&label](const char* english) {
            // The port label replaces %1 in the translated step name.
            return i18n::arg(i18n::translate("Drivers", english), {label});
        };
        const bool set = alsaOk(snd_rawmidi_params_current(h, params.get()),
                                at(VELMORA_TEXT("Drivers", "%1: reading parameters")), why) &&
                         alsaOk(snd_rawmidi_params_set_buffer_size(h, params.get(), kBufferBytes),
                                at(VELMORA_TEXT("Drivers", "%1: buffer size")), why) &&
                         alsaOk(snd_rawmidi_params_set_avail_min(h, params.get(), 1),
                                at(VELMORA_TEXT("Drivers", "%1: wake-up threshold")), why) &&
                         alsaOk(snd_rawmidi_params_set_no_active_sensing(h, params.get(), 1),
                                at(VELMORA_TEXT("Drivers", "%1: active sensing")), why) &&
                         alsaOk(snd_rawmidi_params(h, params.get()),
                                at(VELMORA_TEXT("Drivers", "%1: setting parameters")), why) &&
                         alsaOk(snd_rawmidi_params_current(h, params.get()),
                                at(VELMORA_TEXT("Drivers", "%1: reading parameters")), why);
        if (!set) {
            return false;
        }
        bufferBytes_ = snd_rawmidi_params_get_buffer_size(params.get());
        return true;
    }

    // A count of zero or less gives an empty vector, and the vector is trimmed to however many
    // descriptors were actually filled.
    std::vector<pollfd> pollDescriptors(Direction) override {
        const int count = snd_rawmidi_poll_descriptors_count(handle_.get());
        std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
        const int filled =
            snd_rawmidi_poll_descriptors(handle_.get(), fds.data(), static_cast<unsigned>(fds.size()));
        fds.resize(static_cast<std::size_t>(filled > 0 ? filled : 0));
        return fds;
    }

    // A failure to translate revents is reported as POLLERR, so the caller's poll handling treats
    // the channel as broken.
    short readyEvents(Direction, std::span<pollfd> polled) override {
        unsigned short events = 0;
        if (!alsaOk(snd_rawmidi_poll_descriptors_revents(handle_.get(), polled.data(),
                                                         static_cast<unsigned>(polled.size()), &events),
                    "", nullptr)) {
            return POLLERR;
        }
        return static_cast<short>(events);
    }

    IoResult read(std::span<std::uint8_t> into) override {
        const ssize_t done = snd_rawmidi_read(handle_.get(), into.data(), into.size());
        // Zero bytes read into a non-empty buffer means the stream has ended. A zero-byte request
        // stays an ordinary ok with count 0.
        if (done == 0 && !into.empty()) {
            return {IoStatus::ended, 0, 0};
        }
        return result(done);
    }

    IoResult write(Bytes bytes) override {
        return result(snd_rawmidi_write(handle_.get(), bytes.data(), bytes.size()));
    }

    // Queued bytes are the buffer size minus the free room. With a 16384-byte buffer and 16000
    // free, 384 are queued; room above the buffer size counts as 0.
    IoResult queuedOutput() override {
        const int done = snd_rawmidi_status(handle_.get(), status_.get());
        if (done < 0) {
            // The errno is reported as a positive number, the same as result() does.
            return {IoStatus::failed, 0, -done};
        }
        const std::size_t room = snd_rawmidi_status_get_avail(status_.get());
        return {IoStatus::ok, room < bufferBytes_ ? bufferBytes_ - room : 0, 0};
    }

    // The buffer is empty by now; what is left is the driver's own hand-over (USB transfers, a UART FIFO).
    bool drain() override { return alsaOk(snd_rawmidi_drain(handle_.get()), "", nullptr); }

    // Closing a rawmidi output waits for what is queued; a message given up on is dropped instead.
    void discardOutput() override { snd_rawmidi_drop(handle_.get()); }

  private:
    // The handle is opened non-blocking, so -EAGAIN means "try later" and is kept apart from real
    // failures. Any other negative value becomes failed with the positive errno.
    static IoResult result(ssize_t done) {
        if (done >= 0) {
            return {IoStatus::ok, static_cast<std::size_t>(done), 0};
        }
        if (done == -EAGAIN) {
            return {IoStatus::wouldBlock, 0, 0};
        }
        return {IoStatus::failed, 0, static_cast<int>(-done)};
    }

    RawMidiHandle handle_;
    StatusHandle status_;
    // Holds the requested size until configure reads back the granted one.
    std::size_t bufferBytes_ = kBufferBytes;
};

// Only the hardware address is compared; openChannel checks names separately.
bool samePort(const AlsaPort& a, const AlsaPort& b) {
    return a.card == b.card && a.device == b.device && a.subdevice == b.subdevice;
}

std::shared_ptr<CAlsaChannel> openChannel(int index, Direction direction, const CAlsaDriver::Listed& listed,
                                          std::string* why) {
    const snd_rawmidi_stream_t stream = streamOf(direction);
    const std::vector<AlsaPort> ports = listPorts(stream);
    // The check runs only once a list has been shown. Without one, the index is taken against the
    // fresh enumeration as it is.
    if (listed.done && index >= 0) {
        // Cards are numbered as they come; after a plug or unplug the same index can be another device.
        const auto i = static_cast<std::size_t>(index);
        // If the shown list had "Synth" at hw:2,0,0 as index 1 and a card was unplugged since,
        // fresh index 1 may be another port or may carry a different suffix. Either case refuses
        // the open.
        const bool same = i < ports.size() && i < listed.ports.size() &&
                          samePort(ports[i], listed.ports[i]) && portNames(ports)[i] == listed.names[i];
        if (!same) {
            if (why != nullptr) {
                *why = i18n::translate("Drivers", kPortListChanged);
            }
            return nullptr;
        }
    }
    // Covers negative indexes and indexes past the fresh list; the message gives the index asked
    // for and how many ports were found.
    if (index < 0 || static_cast<std::size_t>(index) >= ports.size()) {
        if (why != nullptr) {
            *why = i18n::arg(stream == SND_RAWMIDI_STREAM_INPUT
                                 ? i18n::translate("Drivers", "no ALSA MIDI input %1 (%2 found)")
                                 : i18n::translate("Drivers", "no ALSA MIDI output %1 (%2 found)"),
                             {std::to_string(index), std::to_string(ports.size())});
        }
        return nullptr;
    }
    const AlsaPort& port = ports[static_cast<std::size_t>(index)];
    const std::string hw = address(port);
    const std::string label = portNames(ports)[static_cast<std::size_t>(index)] + " (" + hw + ")";

    snd_rawmidi_t* raw = nullptr;
    // snd_rawmidi_open takes an input and an output pointer; passing only one opens only that
    // direction.
    const int opened = stream == SND_RAWMIDI_STREAM_INPUT
                           ? snd_rawmidi_open(&raw, nullptr, hw.c_str(), SND_RAWMIDI_NONBLOCK)
                           : snd_rawmidi_open(nullptr, &raw, hw.c_str(), SND_RAWMIDI_NONBLOCK);
    // -EBUSY means the device is already open elsewhere; the message names whoever holds its
    // /dev/snd node, which is per card and device.
    if (opened == -EBUSY) {
        if (why != nullptr) {
            const std::string node =
                "/dev/snd/midiC" + std::to_string(port.card) + "D" + std::to_string(port.device);
            *why = inUseText(label, describeHolders(node));
        }
        return nullptr;
    }
    if (!alsaOk(opened, i18n::arg(i18n::translate("Drivers", "cannot open %1"), {label}), why)) {
        return nullptr;
    }
    // The channel owns the handle, so if configure fails, returning nullptr destroys the channel
    // and closes the handle.
    auto channel = std::make_shared<CAlsaChannel>(RawMidiHandle(raw));
    if (!channel->configure(label, why)) {
        return nullptr;
    }
    return channel;
}

}  // namespace

// Every look at the lists is what the user was shown last.
CAlsaDriver::Listed CAlsaDriver::list(Direction direction) {
    // Enumeration runs before the lock is taken; only storing the result is guarded, so a slow
    // enumeration does not hold up shown().
    std::vector<AlsaPort> found = listPorts(streamOf(direction));
    std::vector<std::string> names = portNames(found);
    std::lock_guard lock(mutex_);
    // Stores the new record and returns a copy of it.
    return listed(direction) = {true, std::move(found), std::move(names)};
}

CAlsaDriver::Listed CAlsaDriver::shown(Direction direction) {
    std::lock_guard lock(mutex_);
    return listed(direction);
}

// Each call enumerates again and replaces the record, so a following open checks against this
// count's list.
unsigned CAlsaDriver::portCount(Direction direction) {
    return static_cast<unsigned>(list(direction).ports.size());
}

std::string CAlsaDriver::portName(Direction direction, unsigned index) {
    const std::vector<std::string> names = list(direction).names;
    return index < names.size() ? names[index] : std::string();
}

std::string CAlsaDriver::portAddress(Direction direction, unsigned index) {
    const std::vector<AlsaPort> ports = list(direction).ports;
    return index < ports.size() ? address(ports[index]) : std::string();
}

// Uses the stored record without enumerating, so the index means the port that was shown.
std::string CAlsaDriver::portLocation(Direction direction, unsigned index) {
    const std::vector<AlsaPort> ports = shown(direction).ports;
    if (index >= ports.size()) {
        return {};
    }
    // /sys/class/sound/cardN/device leads to the USB interface, ".../usb1/1-1/1-1.4/1-1.4:1.0": the part
    // before the colon of its last component is the bus and port path.
    std::error_code failed;
    // canonical follows the sysfs symlink; on error it sets failed and returns an empty path,
    // which the check below turns into an empty result.
    const std::filesystem::path device = std::filesystem::canonical(
        "/sys/class/sound/card" + std::to_string(ports[index].card) + "/device", failed);
    const std::string interface = device.filename().string();
    const std::size_t colon = interface.find(':');
    // For ".../usb1/1-1/1-1.4/1-1.4:1.0" the last component is "1-1.4:1.0", and the colon at 5
    // gives "usb 1-1.4". A path without "/usb" gives an empty string.
    if (failed || colon == std::string::npos || device.string().find("/usb") == std::string::npos) {
        return {};
    }
    return "usb " + interface.substr(0, colon);
}

// Both name and address must match. Names are built from this fresh enumeration, so a " (2)"
// suffix follows the current order.
bool CAlsaDriver::isListed(Direction direction, const std::string& name, const std::string& at) {
    const std::vector<AlsaPort> ports = listPorts(streamOf(direction));
    const std::vector<std::string> names = portNames(ports);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (names[i] == name && address(ports[i]) == at) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<MidiOutput> CAlsaDriver::openOutput(int index, std::string* why) {
    // The stored record is passed in, so the index is checked against the list last shown.
    std::shared_ptr<CAlsaChannel> channel = openChannel(index, Direction::Out, shown(Direction::Out), why);
    if (!channel) {
        return nullptr;
    }
    // The output shares the channel and applies limits_ given at construction.
    return CRawOutput::create(std::move(channel), limits_, why);
}

std::unique_ptr<MidiInput> CAlsaDriver::openInput(int index, SysExHandler onSysEx, std::string* why) {
    std::shared_ptr<CAlsaChannel> channel = openChannel(index, Direction::In, shown(Direction::In), why);
    if (!channel) {
        return nullptr;
    }
    // onSysEx is passed on to the raw input.
    return CRawInput::create(std::move(channel), std::move(onSysEx), why);
}

}  // namespace velmora::midi
