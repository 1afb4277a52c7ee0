#pragma once
// A window on the conversation with the device, for owners that keep a record of it (velmora-flash --log, a
// page's "Save log"). The core calls it where requests leave and answers are taken; without one set it costs
// a pointer test. Calls come from the worker (requests, answers, waits) and from reply processing on the poll
// timer's thread (acknowledgements, every message received), possibly at once: an implementation serialises
// them itself, and returns quickly, since the run waits for it.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "midi/MidiDriver.h"
#include "update/Replies.h"

namespace velmora {

class TrafficLog {
  public:
    enum class Request : std::uint8_t { Identity, HostIdentity, Begin, End, Status, Read, Write, Erase };
    // Which wait an answer was taken in, or ran out.
    enum class Wait : std::uint8_t { Identity, Begin, BootVersion, Erase, Block, LateGrace, ReadBack, End };

    struct Sent {
        Request kind = Request::Status;
        std::uint32_t address = 0;  // Read, Write, Erase; 0 for the others
        std::uint32_t size = 0;     // bytes read, written or erased; Status: the status sent
        midi::Bytes data;           // Write: the bytes written, before packing; empty for the others
        midi::Bytes message;        // the whole message as it went to the port
        bool ok = false;            // the port took all of it
    };

    virtual ~TrafficLog() = default;

    virtual void requestSent(const Sent& request) = 0;
    // Every message from the device, as it came, before it is interpreted; `echo`: the link returning one of
    // ours, dropped.
    virtual void messageReceived(midi::Bytes message, bool echo) = 0;
    // An answer the wait `what` took (`taken`) or passed over as not its own, `waited` into the wait. A
    // read's data is in `data` (empty when it brought none).
    virtual void answer(Wait what, const Answer& a, midi::Bytes data, bool taken,
                        std::chrono::milliseconds waited) = 0;
    // Answers that arrived while nothing was owed and were forgotten before the next request.
    virtual void staleAnswersDropped(std::size_t count) = 0;
    virtual void timedOut(Wait what, std::chrono::milliseconds limit) = 0;
    // The erase, block or read at `address` is sent again, the `count`-th time.
    virtual void resent(std::uint32_t address, bool timedOut, int count) = 0;
    // A read of flash for a block in doubt or for --verify ended: Accepted (the bytes came), or not.
    virtual void readBack(std::uint32_t address, std::uint32_t size, bool read) = 0;
};

}  // namespace velmora
