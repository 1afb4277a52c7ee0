/*
 * Stands in for the Windows multimedia MIDI calls in tests. The extern "C" midiIn/midiOut
 * functions all work on one global State that CFakeWinMm creates and destroys, and every one of
 * them dereferences it, so a CFakeWinMm must exist while they are called. Each call takes the
 * state's single mutex. A system thread ticks every 100 microseconds: it finishes each output's
 * front long message into the wire callback once its transmit time has passed, and it fills the
 * front lent input buffer with the next piece of the bytes that deliver() queued. A second thread
 * runs the program's callbacks one at a time from a queue, outside the mutex. unplug, hold and
 * replug change which ports exist and answer.
 */
#include "fakes/winmm/FakeWinMm.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::fakes {
namespace {

using Clock = std::chrono::steady_clock;

// The system writes a header's flags while the program polls them.
void setFlags(MIDIHDR* h, DWORD flags) {
    // The release store pairs with the acquire loads here and in the program's polling, so bytes
    // and dwBytesRecorded written before it are visible once the flag is seen.
    std::atomic_ref<DWORD>(h->dwFlags).store(flags, std::memory_order_release);
}
DWORD flagsOf(MIDIHDR* h) {
    return std::atomic_ref<DWORD>(h->dwFlags).load(std::memory_order_acquire);
}

// Shared by the port lists and the handles opened on it. After replug replaces the lists, an old
// handle still sees its own port's gone flag.
struct Port {
    std::string name;
    // Makes open answer MMSYSERR_ALLOCATED, as if another program had the port.
    bool held = false;
    bool gone = false;
};

// The program's HMIDIIN/HMIDIOUT is this object's address; find() checks it is still in
// state->handles before any use.
struct Handle {
    bool output = false;
    std::shared_ptr<Port> port;
    // Position among the present ports when opened. deliver() matches on it, and the wire reports
    // it, even if ports shift later.
    unsigned index = 0;  // in the list at open time, for the wire
    // Zero unless the open asked for CALLBACK_FUNCTION; with zero, no callbacks are queued for the
    // handle.
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    // Output: long messages in order, the front one leaving; when it will have left.
    std::deque<MIDIHDR*> queued;
    // Only meaningful while queued is not empty; it is set when a message becomes the front one.
    Clock::time_point frontDone{};
    // Input: buffers lent, bytes arriving, whether started.
    std::deque<MIDIHDR*> lent;
    std::deque<std::uint8_t> arriving;
    // Pieces of input come at least options.pieceGap apart.
    Clock::time_point nextPiece{};
    bool started = false;
};

// header is null for MIM_CLOSE and MOM_CLOSE.
struct Callback {
    Handle* handle;
    UINT message;
    MIDIHDR* header;
};

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Port>> inputs;
    std::vector<std::shared_ptr<Port>> outputs;
    std::set<Handle*> handles;
    std::deque<Callback> callbacks;
    // The handle whose callback is running now, so that close() can wait it out.
    Handle* inCallback = nullptr;
    std::condition_variable callbackDone;
    FakeWinMmOptions options;
    CFakeWinMm::Wire wire;
    // Bytes dropped because no input buffer was lent when they came.
    std::size_t lost = 0;
    bool stopping = false;
    std::thread system;
    std::thread callbackThread;
};

State* state = nullptr;

// Device ids index this filtered list, so unplugging a port shifts the later ones down, as Windows
// device numbers shift. With inputs A, B, C and B gone, id 1 is C.
std::vector<std::shared_ptr<Port>> present(const std::vector<std::shared_ptr<Port>>& ports) {
    std::vector<std::shared_ptr<Port>> out;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(out), [](const auto& p) { return !p->gone; });
    return out;
}

std::vector<std::shared_ptr<Port>> makePorts(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<Port>> out;
    for (const std::string& n : names) {
        out.push_back(std::make_shared<Port>(Port{n}));
    }
    return out;
}

// Hands a buffer back to the program: done, out of the queue, and a callback on the system's thread.
void giveBack(Handle* h, MIDIHDR* header, UINT message) {
    // Callers hold state->mutex. The header's other flags, such as MHDR_PREPARED, are kept.
    setFlags(header, (flagsOf(header) | MHDR_DONE) & ~static_cast<DWORD>(MHDR_INQUEUE));
    if (h->callback != 0) {
        state->callbacks.push_back({h, message, header});
        state->wake.notify_all();
    }
}

// With 3000 bytes per second, a 300-byte message takes 0.1 s. A rate of zero or less gives every
// message half a millisecond.
double transmitSeconds(const MIDIHDR* header) {
    const double rate = state->options.bytesPerSecond;
    return rate > 0 ? header->dwBufferLength / rate : 0.0005;
}

// One look at every handle: outputs finish their front message when its time has come, inputs fill the
// front lent buffer with the next piece of what arrived.
void systemTick() {
    // Leaving bytes are collected under the lock and handed to the wire after it is released. The
    // wire may then call back into the fake, for example deliver(), without blocking on the
    // non-recursive mutex.
    std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> leaving;
    std::vector<MIDIHDR*> finished;
    {
        std::lock_guard lock(state->mutex);
        const Clock::time_point now = Clock::now();
        for (Handle* h : state->handles) {
            // A gone port's queued and lent headers never finish, as with a removed device.
            if (h->port->gone) {
                continue;
            }
            // At most one message per output per tick.
            if (h->output && !h->queued.empty() && now >= h->frontDone) {
                MIDIHDR* header = h->queued.front();
                h->queued.pop_front();
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
                leaving.emplace_back(h->index,
                                     std::vector<std::uint8_t>(bytes, bytes + header->dwBufferLength));
                finished.push_back(header);
                // The next message's time counts from now, so queued messages leave one after
                // another.
                if (!h->queued.empty()) {
                    h->frontDone =
                        now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(transmitSeconds(h->queued.front())));
                }
            }
            if (!h->output && h->started && !h->arriving.empty() && now >= h->nextPiece) {
                h->nextPiece = now + state->options.pieceGap;
                // The handle's work for this tick ends here; the dropped bytes are counted in
                // lost.
                if (h->lent.empty()) {
                    // No buffer to put the piece in: Windows drops it.
                    const std::size_t n = std::min(h->arriving.size(), state->options.inputPiece);
                    h->arriving.erase(h->arriving.begin(),
                                      h->arriving.begin() + static_cast<std::ptrdiff_t>(n));
                    state->lost += n;
                    continue;
                }
                MIDIHDR* header = h->lent.front();
                h->lent.pop_front();
                // A piece is cut at 0xF7, so one buffer never holds the end of one SysEx and the
                // start of the next. With inputPiece 4 and F0 01 F7 F0 02 arriving, the first
                // buffer gets F0 01 F7 and a later tick gets F0 02.
                const std::size_t room =
                    std::min<std::size_t>(header->dwBufferLength, state->options.inputPiece);
                std::size_t n = 0;
                while (n < room && !h->arriving.empty()) {
                    const std::uint8_t b = h->arriving.front();
                    h->arriving.pop_front();
                    header->lpData[n++] = static_cast<char>(b);
                    if (b == 0xF7) {
                        break;
                    }
                }
                header->dwBytesRecorded = static_cast<DWORD>(n);
                // Input buffers come back through MIM_LONGDATA on the callback thread.
                giveBack(h, header, MIM_LONGDATA);
            }
        }
    }
    for (const auto& [index, bytes] : leaving) {
        if (state->wire) {
            state->wire(index, bytes);
        }
    }
    // Done only once the bytes have left.
    std::lock_guard lock(state->mutex);
    // Finished output headers get no MOM_DONE callback, only the flag, which the program must
    // poll.
    for (MIDIHDR* header : finished) {
        setFlags(header, (flagsOf(header) | MHDR_DONE) & ~static_cast<DWORD>(MHDR_INQUEUE));
    }
}

// The stopping flag is read under the lock each round; the destructor sets it.
void systemLoop() {
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        systemTick();
    }
}

// The wait ends on stopping only once the queue is empty, so callbacks queued before the
// destructor are still run.
void callbackLoop() {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [] { return state->stopping || !state->callbacks.empty(); });
        if (state->callbacks.empty()) {
            return;
        }
        const Callback c = state->callbacks.front();
        state->callbacks.pop_front();
        // Set before unlocking, so a close from another thread sees the running callback.
        state->inCallback = c.handle;
        lock.unlock();
        // Output handles go through the same pointer type; only the first argument's type differs.
        auto* proc = reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            c.handle->callback);
        proc(reinterpret_cast<HMIDIIN>(c.handle), c.message, c.handle->instance,
             reinterpret_cast<DWORD_PTR>(c.header), 0);
        lock.lock();
        state->inCallback = nullptr;
        state->callbackDone.notify_all();
    }
}

// A handle that is closed, or of the other direction, gives null instead of a dereference. So an
// input handle passed to a midiOut call is refused.
Handle* find(void* raw, bool output) {
    auto* h = static_cast<Handle*>(raw);
    return state->handles.count(h) != 0 && h->output == output ? h : nullptr;
}

MMRESULT open(bool output, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags, void** handle) {
    std::lock_guard lock(state->mutex);
    const auto ports = present(output ? state->outputs : state->inputs);
    if (id >= ports.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    const std::shared_ptr<Port>& port = ports[id];
    if (port->held) {
        return MMSYSERR_ALLOCATED;
    }
    // A port already open through another handle counts as allocated, as does a held one.
    for (const Handle* h : state->handles) {
        if (h->port == port) {
            return MMSYSERR_ALLOCATED;  // a MIDI port has one user at a time
        }
    }
    auto* h = new Handle;
    h->output = output;
    h->port = port;
    h->index = id;
    h->callback = (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? callback : 0;
    h->instance = instance;
    state->handles.insert(h);
    *handle = h;
    return MMSYSERR_NOERROR;
}

// Closing waits for a callback that is running for the handle, unless it is that callback closing.
MMRESULT close(void* raw, bool output) {
    std::unique_lock lock(state->mutex);
    Handle* h = find(raw, output);
    if (h == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // The program must reset first and get its buffers back. A gone port closes even with buffers
    // out, and those never return.
    if (!h->port->gone && (!h->queued.empty() || !h->lent.empty())) {
        return MIDIERR_STILLPLAYING;
    }
    state->handles.erase(h);
    // Pending callbacks for the handle are dropped, so the callback thread never gets a deleted
    // handle.
    std::erase_if(state->callbacks, [h](const Callback& c) { return c.handle == h; });
    // A callback closing its own handle would otherwise wait on itself forever, since inCallback
    // stays equal to h until it returns.
    if (std::this_thread::get_id() != state->callbackThread.get_id()) {
        state->callbackDone.wait(lock, [h] { return state->inCallback != h; });
    }
    delete h;
    return MMSYSERR_NOERROR;
}

MMRESULT prepare(void* raw, bool output, MIDIHDR* header) {
    std::lock_guard lock(state->mutex);
    if (find(raw, output) == nullptr || header == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // Overwrites every flag, so a leftover MHDR_DONE is cleared.
    setFlags(header, MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT unprepare(void* raw, bool output, MIDIHDR* header) {
    std::lock_guard lock(state->mutex);
    if (find(raw, output) == nullptr || header == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // A lent or queued header must come back before it can be unprepared.
    if ((flagsOf(header) & MHDR_INQUEUE) != 0) {
        return MIDIERR_STILLPLAYING;
    }
    setFlags(header, flagsOf(header) & ~static_cast<DWORD>(MHDR_PREPARED));
    return MMSYSERR_NOERROR;
}

// Every call on a handle whose device is gone.
MMRESULT usable(Handle* h) {
    // find() gives null for an unknown handle; a known handle on an unplugged port answers as
    // Windows 10 does.
    if (h == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    return h->port->gone ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

MMRESULT caps(bool output, UINT_PTR id, WCHAR* name) {
    std::lock_guard lock(state->mutex);
    const auto ports = present(output ? state->outputs : state->inputs);
    if (id >= ports.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    // szPname holds 31 characters and the terminator; a longer name is cut, as Windows cuts it.
    const std::string& utf8 = ports[id]->name;
    // On failure MultiByteToWideChar returns 0, leaving an empty name.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), name, MAXPNAMELEN - 1);
    name[std::max(n, 0)] = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT errorText(MMRESULT code, LPWSTR text, UINT chars) {
    if (text == nullptr || chars == 0) {
        return MMSYSERR_INVALPARAM;
    }
    // Codes not listed all get the generic text, and the call still succeeds.
    const wchar_t* words = code == MMSYSERR_ALLOCATED     ? L"The specified resource is already allocated."
                           : code == MMSYSERR_NODRIVER    ? L"There is no driver installed on your system."
                           : code == MIDIERR_STILLPLAYING ? L"Buffers are still in the queue."
                           : code == MMSYSERR_BADDEVICEID ? L"The device identifier is out of range."
                                                          : L"Unspecified error.";
    // Cuts the text to chars, terminator included.
    lstrcpynW(text, words, static_cast<int>(chars));
    return MMSYSERR_NOERROR;
}

}  // namespace

CFakeWinMm::CFakeWinMm(std::vector<std::string> inputs, std::vector<std::string> outputs,
                       FakeWinMmOptions options, Wire wire) {
    state = new State;
    state->inputs = makePorts(inputs);
    state->outputs = makePorts(outputs);
    state->options = options;
    state->wire = std::move(wire);
    // The threads start only after the state is filled, since both read it at once.
    state->system = std::thread(systemLoop);
    state->callbackThread = std::thread(callbackLoop);
}

CFakeWinMm::~CFakeWinMm() {
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
        state->wake.notify_all();
    }
    // Both threads are joined before anything is freed; handles the program left open are freed
    // with the state.
    state->system.join();
    state->callbackThread.join();
    for (Handle* h : state->handles) {
        delete h;
    }
    delete state;
    state = nullptr;
}

void CFakeWinMm::deliver(unsigned index, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(state->mutex);
    for (Handle* h : state->handles) {
        // Bytes for a stopped, closed or gone input are discarded without being counted in lost.
        if (!h->output && h->index == index && h->started && !h->port->gone) {
            h->arriving.insert(h->arriving.end(), bytes.begin(), bytes.end());
        }
    }
}

void CFakeWinMm::hold(bool output, unsigned index, bool held) {
    std::lock_guard lock(state->mutex);
    // index counts present ports, as device ids do.
    const auto ports = present(output ? state->outputs : state->inputs);
    if (index < ports.size()) {
        ports[index]->held = held;
    }
}

void CFakeWinMm::unplug(const std::string& name, Removal how) {
    std::lock_guard lock(state->mutex);
    for (Handle* h : state->handles) {
        // Only Removal::Closed tells the program through MIM_CLOSE or MOM_CLOSE; otherwise the
        // device just stops answering.
        if (how == Removal::Closed && h->callback != 0 && !h->port->gone && h->port->name == name) {
            state->callbacks.push_back({h, h->output ? UINT{MOM_CLOSE} : UINT{MIM_CLOSE}, nullptr});
        }
    }
    state->wake.notify_all();
    for (auto* list : {&state->inputs, &state->outputs}) {
        for (const auto& p : *list) {
            // Every port with that name goes, in both lists.
            p->gone = p->gone || p->name == name;
        }
    }
}

void CFakeWinMm::replug(std::vector<std::string> inputs, std::vector<std::string> outputs) {
    std::lock_guard lock(state->mutex);
    // New Port objects: held flags start clear, and handles on the old ports stay as they were.
    state->inputs = makePorts(inputs);
    state->outputs = makePorts(outputs);
}

int CFakeWinMm::openHandles() const {
    std::lock_guard lock(state->mutex);
    return static_cast<int>(state->handles.size());
}

std::size_t CFakeWinMm::lostBytes() const {
    std::lock_guard lock(state->mutex);
    return state->lost;
}

}  // namespace velmora::fakes

using velmora::fakes::state;
namespace fk = velmora::fakes;

extern "C" {

UINT WINAPI midiInGetNumDevs(void) {
    std::lock_guard lock(state->mutex);
    // Unplugged ports do not count.
    return static_cast<UINT>(fk::present(state->inputs).size());
}
UINT WINAPI midiOutGetNumDevs(void) {
    std::lock_guard lock(state->mutex);
    return static_cast<UINT>(fk::present(state->outputs).size());
}
MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
    // The struct is zeroed before the name is filled, so only szPname carries data.
    if (caps == nullptr || size < sizeof *caps) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = {};
    return fk::caps(false, id, caps->szPname);
}
MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
    if (caps == nullptr || size < sizeof *caps) {
        return MMSYSERR_INVALPARAM;
    }
    *caps = {};
    return fk::caps(true, id, caps->szPname);
}
MMRESULT WINAPI midiInGetErrorTextW(MMRESULT code, LPWSTR text, UINT chars) {
    return fk::errorText(code, text, chars);
}
MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT code, LPWSTR text, UINT chars) {
    return fk::errorText(code, text, chars);
}
// There is no real timer in the fake, so raising the resolution always succeeds.
MMRESULT WINAPI timeBeginPeriod(UINT) {
    return TIMERR_NOERROR;
}
MMRESULT WINAPI timeEndPeriod(UINT) {
    return TIMERR_NOERROR;
}

// ---- input ----

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    void* opened = nullptr;
    const MMRESULT r = fk::open(false, id, callback, instance, flags, &opened);
    *handle = static_cast<HMIDIIN>(opened);
    return r;
}
MMRESULT WINAPI midiInClose(HMIDIIN h) {
    return fk::close(h, false);
}
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN h, LPMIDIHDR header, UINT) {
    return fk::prepare(h, false, header);
}
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN h, LPMIDIHDR header, UINT) {
    return fk::unprepare(h, false, header);
}
MMRESULT WINAPI midiInAddBuffer(HMIDIIN raw, LPMIDIHDR header, UINT) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, false);
    // Any nonzero MMRESULT is an error and is passed straight back.
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    if ((fk::flagsOf(header) & MHDR_PREPARED) == 0) {
        return MIDIERR_UNPREPARED;
    }
    // The lent buffer starts empty and not done; the system thread fills lent buffers in the order
    // they were added.
    header->dwBytesRecorded = 0;
    fk::setFlags(header, (fk::flagsOf(header) | MHDR_INQUEUE) & ~static_cast<DWORD>(MHDR_DONE));
    h->lent.push_back(header);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiInStart(HMIDIIN raw) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, false);
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    // Only a started input gets bytes, both from deliver() and from the system thread.
    h->started = true;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiInStop(HMIDIIN raw) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, false);
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    // Lent buffers stay lent; only midiInReset hands them back.
    h->started = false;
    return MMSYSERR_NOERROR;
}
// Every lent buffer comes back, empty, through the callback.
MMRESULT WINAPI midiInReset(HMIDIIN raw) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, false);
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    h->started = false;
    // Bytes not yet in a buffer are dropped. The buffers come back done with dwBytesRecorded 0.
    h->arriving.clear();
    for (MIDIHDR* header : h->lent) {
        header->dwBytesRecorded = 0;
        fk::giveBack(h, header, MIM_LONGDATA);
    }
    h->lent.clear();
    return MMSYSERR_NOERROR;
}

// ---- output ----

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    void* opened = nullptr;
    const MMRESULT r = fk::open(true, id, callback, instance, flags, &opened);
    *handle = static_cast<HMIDIOUT>(opened);
    return r;
}
MMRESULT WINAPI midiOutClose(HMIDIOUT h) {
    return fk::close(h, true);
}
MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT h, LPMIDIHDR header, UINT) {
    return fk::prepare(h, true, header);
}
MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT h, LPMIDIHDR header, UINT) {
    return fk::unprepare(h, true, header);
}
// Returns at once; the header is done once its bytes have left.
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT raw, LPMIDIHDR header, UINT) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, true);
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    if ((fk::flagsOf(header) & MHDR_PREPARED) == 0) {
        return MIDIERR_UNPREPARED;
    }
    fk::setFlags(header, (fk::flagsOf(header) | MHDR_INQUEUE) & ~static_cast<DWORD>(MHDR_DONE));
    // A message queued behind others gets its time when it reaches the front.
    if (h->queued.empty()) {
        h->frontDone = fk::Clock::now() + std::chrono::duration_cast<fk::Clock::duration>(
                                              std::chrono::duration<double>(fk::transmitSeconds(header)));
    }
    h->queued.push_back(header);
    return MMSYSERR_NOERROR;
}
// What is queued stops and comes back done, unsent.
MMRESULT WINAPI midiOutReset(HMIDIOUT raw) {
    std::lock_guard lock(state->mutex);
    fk::Handle* h = fk::find(raw, true);
    if (const MMRESULT r = fk::usable(h)) {
        return r;
    }
    for (MIDIHDR* header : h->queued) {
        // These do raise MOM_DONE callbacks, unlike messages that finish normally.
        fk::giveBack(h, header, MOM_DONE);
    }
    h->queued.clear();
    return MMSYSERR_NOERROR;
}

}  // extern "C"
