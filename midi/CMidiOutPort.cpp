#include "midi/CMidiOutPort.h"

#include <algorithm>

namespace velmora::midi {

CMidiOutPort::CMidiOutPort(MidiDriver& driver, SendBound bound) : driver_(driver), bound_(bound) {}

CMidiOutPort::~CMidiOutPort() {
    close();
}

bool CMidiOutPort::open(int deviceIndex) {
    std::shared_ptr<MidiOutput> previous;
    {
        std::lock_guard lock(mutex_);
        if (handle_ && deviceIndex_ == deviceIndex) {
            return true;
        }
        previous = std::move(handle_);
        deviceIndex_ = deviceIndex;
    }
    if (previous) {
        previous->close();
        previous.reset();
    }
    std::string why;
    std::unique_ptr<MidiOutput> opened = driver_.openOutput(deviceIndex, &why);
    if (opened) {
        listed_.opened(driver_, Direction::Out, deviceIndex);
    }
    std::lock_guard lock(mutex_);
    lastError_ = opened ? std::string() : why;
    handle_ = std::move(opened);
    return handle_ != nullptr;
}

bool CMidiOutPort::close() {
    std::shared_ptr<MidiOutput> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(handle_);
    }
    if (!previous) {
        return false;
    }
    // A send in progress on another thread still holds its own reference; close() makes it finish.
    previous->close();
    return true;
}

bool CMidiOutPort::sendSysEx(const std::uint8_t* data, std::uint32_t length) {
    std::shared_ptr<MidiOutput> output;
    {
        std::lock_guard lock(mutex_);
        output = handle_;
    }
    if (!output) {
        return false;
    }
    auto done = std::make_shared<SendCompletion>();
    if (!output->send(Bytes(data, length), done)) {
        return false;
    }
    // Bounded: a device unplugged mid-message must not hold this thread, and the window waiting for it, for
    // ever; nor, where the platform says nothing of the unplug, longer than it takes to see the port gone
    // from the list. On a time-out the driver still owns what it may be using; `done` stays alive through
    // its reference.
    const auto deadline = std::chrono::steady_clock::now() + bound_.forBytes(length);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (const std::optional<bool> sent =
                done->waitFor(std::clamp(left, std::chrono::milliseconds(0), kPresenceCheck))) {
            return *sent;
        }
        if (left <= kPresenceCheck || output->gone() || listed_.missing(driver_, Direction::Out, true)) {
            return false;
        }
    }
}

bool CMidiOutPort::gone(bool lookInList) {
    std::shared_ptr<MidiOutput> output;
    {
        std::lock_guard lock(mutex_);
        output = handle_;
    }
    return output && (output->gone() || listed_.missing(driver_, Direction::Out, lookInList));
}

unsigned CMidiOutPort::deviceCount() const {
    return driver_.portCount(Direction::Out);
}

std::string CMidiOutPort::deviceName(int deviceIndex) const {
    return portNameAt(driver_, Direction::Out, deviceIndex);
}

bool CMidiOutPort::isOpen() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

int CMidiOutPort::deviceIndex() const {
    std::lock_guard lock(mutex_);
    return deviceIndex_;
}

std::string CMidiOutPort::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace velmora::midi
