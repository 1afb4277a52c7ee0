/*
 * Holds the shared pieces behind both ports. SendCompletion keeps a one-shot result under a mutex:
 * the driver sets it and the port waits for it with a time limit. ListedPort records a port's name
 * and address when it opens, and later checks whether that pair is still listed. Once it finds the
 * port missing, it stays missing until the next opened().
 */
#include "midi/MidiDriver.h"

namespace velmora::midi {

void SendCompletion::finish(bool sent) {
    {
        std::lock_guard lock(mutex_);
        // Only the first result counts, so a later call returns without waking anyone.
        if (result_) {
            return;
        }
        result_ = sent;
    }
    finished_.notify_all();
}

std::optional<bool> SendCompletion::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate makes this return at once if a result is already set. It also ignores spurious
    // wakeups.
    finished_.wait_for(lock, limit, [this] { return result_.has_value(); });
    return result_;
}

bool MidiDriver::isListed(Direction direction, const std::string& name, const std::string& address) {
    const unsigned count = portCount(direction);
    for (unsigned i = 0; i < count; ++i) {
        // Both must match. On platforms without addresses, both sides are empty, so the name alone
        // decides.
        if (portName(direction, i) == name && portAddress(direction, i) == address) {
            return true;
        }
    }
    return false;
}

std::string inUseText(const std::string& port, const std::string& holders) {
    if (holders.empty()) {
        return i18n::arg(
            i18n::translate("Drivers",
                            "%1 is in use by another program: close other MIDI software and try again"),
            {port});
    }
    return i18n::arg(i18n::translate("Drivers", "%1 is in use by %2"), {port, holders});
}

void ListedPort::opened(MidiDriver& driver, Direction direction, int index) {
    std::string name = portNameAt(driver, direction, index);
    // A negative index means no port is chosen, so both name and address stay empty.
    std::string address =
        index < 0 ? std::string() : driver.portAddress(direction, static_cast<unsigned>(index));
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    address_ = std::move(address);
    missing_ = false;
}

bool ListedPort::missing(MidiDriver& driver, Direction direction, bool look) {
    std::string name;
    std::string address;
    {
        std::lock_guard lock(mutex_);
        // Without `look`, the cached verdict is returned and nothing is enumerated.
        if (missing_ || !look) {
            return missing_;
        }
        name = name_;
        address = address_;
    }
    // Listed outside the lock: enumerating can take a while on some platforms.
    const bool gone = !driver.isListed(direction, name, address);
    std::lock_guard lock(mutex_);
    missing_ = missing_ || gone;
    return missing_;
}

std::string portNameAt(MidiDriver& driver, Direction direction, int index) {
    return index < 0 ? std::string() : driver.portName(direction, static_cast<unsigned>(index));
}

std::string boundedName(std::string name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) {
        return name;
    }
    std::size_t cut = maxBytes;
    // Back up over continuation bytes (10xxxxxx) so the cut falls before the character they belong to.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    name.resize(cut);
    return name;
}

}  // namespace velmora::midi
