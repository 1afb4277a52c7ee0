/*
 * Builds the host's SysEx requests and sends them through a MIDI out port, while remembering
 * recent sends so that their echoes can be recognised. Each manufacturer-specific request copies a
 * constant template into the shared send buffer under sendLock_. It then puts the device code at
 * byte 3, encodes its fields with the codec helpers and passes the buffer to sendLogged.
 * sendLogged records the bytes in the echo ring before sending, then reports the outcome to the
 * traffic log if one is set. processReplies calls takeEcho on each incoming message, and
 * forgetSent clears what the echo ring has learnt.
 */
#include "update/Messages.h"

#include <algorithm>
#include <cstring>

#include "midi/CMidiOutPort.h"
#include "update/Codec.h"

namespace velmora {

using namespace sysex;

namespace {

constexpr std::uint8_t kIdentityRequest[] = {
    kStart, kUniversalNonRealTime, 0x00, kGeneralInformation, kIdentityRequestSubId, kEnd};
// Host identity: manufacturer 52, family code mm 00, model 00 00, software revision "1000".
constexpr std::uint8_t kHostIdentityReplyTemplate[] = {kStart,
                                                       kUniversalNonRealTime,
                                                       0x00,
                                                       kGeneralInformation,
                                                       kIdentityReplySubId,
                                                       kManufacturer,
                                                       0x00,
                                                       0x00,
                                                       0x00,
                                                       0x00,
                                                       '1',
                                                       '0',
                                                       '0',
                                                       '0',
                                                       kEnd};
constexpr std::size_t kHostIdentityReplyLength = sizeof kHostIdentityReplyTemplate;

constexpr std::uint8_t kStatusTemplate[] = {kStart, kManufacturer, 0x00, 0x00, kStatusCode, 0x00, kEnd};
constexpr std::uint8_t kBeginTemplate[] = {kStart, kManufacturer, 0x00, 0x00, kBeginUpdateCode, kEnd};
constexpr std::uint8_t kEndTemplate[] = {kStart, kManufacturer, 0x00, 0x00, kEndUpdateCode, kEnd};
constexpr std::uint8_t kWriteTemplate[] = {kStart, kManufacturer, 0x00, 0x00, kWriteCode};
constexpr std::uint8_t kEraseTemplate[kEraseLength] = {
    kStart, kManufacturer, 0x00, 0x00, kEraseCode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kEnd};
constexpr std::uint8_t kReadTemplate[kReadRequestLength] = {
    kStart, kManufacturer, 0x00, 0x00, kReadCode, kReadSubCode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kEnd};

// Holds the longest write within the send buffer, so sendWriteRequest, which checks only
// kMaxWriteLength, never writes past the end.
static_assert(kWriteOverhead + packedLength(kMaxWriteLength) <= kSendBufferSize,
              "the longest WriteRequest must fit the send buffer");

// What the traffic log is told of a request, but for the message and whether it went.
TrafficLog::Sent logged(TrafficLog::Request kind, std::uint32_t address = 0, std::uint32_t size = 0,
                        midi::Bytes data = {}) {
    TrafficLog::Sent what;
    what.kind = kind;
    what.address = address;
    what.size = size;
    what.data = data;
    return what;
}

}  // namespace

CSysExSender::CSysExSender(midi::CMidiOutPort& port) : port_(port) {}

// The bytes go into the ring before the port call, so takeEcho can match an echo that arrives
// while sendSysEx is still running.
int CSysExSender::sendMessage(const std::uint8_t* bytes, std::size_t length, Echo echo) {
    // Remembered before it leaves: an echo can be back before the send returns.
    remember(bytes, length, echo);
    return port_.sendSysEx(bytes, static_cast<std::uint32_t>(length)) ? 0 : -1;
}

int CSysExSender::sendLogged(const std::uint8_t* bytes, std::size_t length, Echo echo,
                             TrafficLog::Sent what) {
    // The log gets its copy of the message only after the send, so the entry records whether the
    // port succeeded.
    const int result = sendMessage(bytes, length, echo);
    if (TrafficLog* log = log_.load()) {
        what.message = midi::Bytes(bytes, length);
        what.ok = result == 0;
        log->requestSent(what);
    }
    return result;
}

// The ring holds eight slots, and sentNext_ always points at the oldest one. The ninth send
// therefore overwrites the first, whether or not it was heard back. Setting heard to false is what
// makes a slot matchable.
void CSysExSender::remember(const std::uint8_t* bytes, std::size_t length, Echo echo) {
    std::lock_guard lock(sentMutex_);
    Sent& slot = sent_[sentNext_];
    sentNext_ = (sentNext_ + 1) % sent_.size();
    slot.bytes.assign(bytes, bytes + length);  // keeps its capacity: no allocation once a block has passed
    slot.echo = echo;
    slot.heard = false;
}

// Scanning from sentNext_ visits the slots oldest first, so two identical sends are used up in
// order. An AnswerLike send, such as status 0, is passed over until a Distinct echo has been seen.
// Until then the same bytes coming in count as the device's answer.
bool CSysExSender::takeEcho(midi::Bytes message) {
    std::lock_guard lock(sentMutex_);
    for (std::size_t i = 0; i < sent_.size(); ++i) {
        Sent& s = sent_[(sentNext_ + i) % sent_.size()];  // oldest first
        if (s.heard || (s.echo == Echo::AnswerLike && !linkEchoes_) || s.bytes.size() != message.size() ||
            !std::equal(s.bytes.begin(), s.bytes.end(), message.begin())) {
            continue;
        }
        s.heard = true;
        // An Ambiguous match drops the message but leaves linkEchoes_ unchanged. Only a Distinct
        // send heard back proves that the link echoes.
        linkEchoes_ = linkEchoes_ || s.echo == Echo::Distinct;
        return true;
    }
    return false;
}

// Marking every slot as heard stops sends made on the old ports from matching traffic on the new
// ones.
void CSysExSender::forgetSent() {
    std::lock_guard lock(sentMutex_);
    for (Sent& s : sent_) {
        s.heard = true;
    }
    linkEchoes_ = false;
}

// Only the first length bytes are overwritten, and the returned pointer aliases the shared buffer.
// The caller must therefore keep holding sendLock_ until the send has returned.
std::uint8_t* CSysExSender::build(const std::uint8_t* templ, std::size_t length, std::uint8_t code) {
    std::memcpy(sendBuffer_.data(), templ, length);
    sendBuffer_[kDeviceCodePos] = code;
    return sendBuffer_.data();
}

// The constant array is sent as it is, so no build step and no sendLock_ are needed.
int CSysExSender::sendIdentityRequest() {
    return sendLogged(kIdentityRequest, sizeof kIdentityRequest, Echo::Ambiguous,
                      logged(TrafficLog::Request::Identity));
}

int CSysExSender::sendHostIdentityReply() {
    // Own storage per call: the timer thread may answer while the worker sends, without the SendLock.
    std::array<std::uint8_t, kHostIdentityReplyLength> reply{};
    std::memcpy(reply.data(), kHostIdentityReplyTemplate, reply.size());
    // The model byte is patched at send time, so each reply carries the latest value stored by
    // setHostIdentityModel.
    reply[kIdentityModelPos] = hostIdentityModel();
    return sendLogged(reply.data(), reply.size(), Echo::Distinct, logged(TrafficLog::Request::HostIdentity));
}

int CSysExSender::sendBeginUpdateRequest() {
    std::lock_guard lock(sendLock_);
    return sendLogged(build(kBeginTemplate, sizeof kBeginTemplate, deviceCode()), sizeof kBeginTemplate,
                      Echo::Ambiguous, logged(TrafficLog::Request::Begin));
}

int CSysExSender::sendEndUpdateRequest() {
    std::lock_guard lock(sendLock_);
    return sendLogged(build(kEndTemplate, sizeof kEndTemplate, deviceCode()), sizeof kEndTemplate,
                      Echo::Ambiguous, logged(TrafficLog::Request::End));
}

int CSysExSender::sendAck() {
    return sendStatus(0);
}

// sendAck is this call with status 0. The log receives the status in its size field.
int CSysExSender::sendStatus(std::uint8_t status) {
    std::lock_guard lock(sendLock_);
    std::uint8_t* m = build(kStatusTemplate, sizeof kStatusTemplate, deviceCode());
    m[kStatusPos] = status;
    return sendLogged(m, sizeof kStatusTemplate, Echo::AnswerLike,
                      logged(TrafficLog::Request::Status, 0, status));
}

int CSysExSender::sendReadRequest(std::uint32_t address, std::uint32_t count) {
    std::lock_guard lock(sendLock_);
    std::uint8_t* m = build(kReadTemplate, kReadRequestLength, deviceCode());
    // The address and the count are each written as five 7-bit bytes at their fixed offsets.
    encode7x5(address, m + kReadAddressPos);
    encode7x5(count, m + kReadCountPos);
    return sendLogged(m, kReadRequestLength, Echo::Distinct,
                      logged(TrafficLog::Request::Read, address, count));
}

// The device code comes from the caller rather than from deviceCode(). The length check runs
// before the lock is taken, so a refused request neither blocks nor sends anything.
int CSysExSender::sendWriteRequest(std::uint8_t deviceCode, const std::uint8_t* data, std::uint32_t address,
                                   std::uint32_t length) {
    if (length > kMaxWriteLength) {
        return -1;  // the two-byte length field cannot say it; a truncated field would corrupt the flash
    }
    std::lock_guard lock(sendLock_);
    std::uint8_t* m = build(kWriteTemplate, sizeof kWriteTemplate, deviceCode);
    encode7x5(address, m + kWriteAddressPos);
    encodeLength14(length, m + kWriteLengthPos);
    // pack7 returns the number of packed bytes, and the checksum covers the unpacked data. It goes
    // directly after the packed bytes, with the end byte five places later. The total is packed +
    // 18: 12 header bytes, 5 checksum bytes and 1 end byte.
    const std::size_t packed = pack7(m + kWriteDataPos, data, length);
    encode7x5(checksum32(data, length), m + kWriteDataPos + packed);
    m[kWriteDataPos + packed + 5] = kEnd;
    return sendLogged(m, packed + kWriteOverhead, Echo::Distinct,
                      logged(TrafficLog::Request::Write, address, length, midi::Bytes(data, length)));
}

// Like the read request, but the device code is passed in and the size field takes the place of
// the count.
int CSysExSender::sendEraseRequest(std::uint8_t deviceCode, std::uint32_t address, std::uint32_t size) {
    std::lock_guard lock(sendLock_);
    std::uint8_t* m = build(kEraseTemplate, kEraseLength, deviceCode);
    encode7x5(address, m + kEraseAddressPos);
    encode7x5(size, m + kEraseSizePos);
    return sendLogged(m, kEraseLength, Echo::Distinct, logged(TrafficLog::Request::Erase, address, size));
}

}  // namespace velmora
