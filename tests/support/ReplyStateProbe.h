#pragma once
// What reply processing records beside the answers it queues, which only tests and the fuzz target read: the
// last status, the last IdentityReply's model code, and the event that wakes the worker.

#include "update/Replies.h"

namespace velmora {

struct ReplyStateProbe {
    static std::int32_t status(const CReplyState& state) { return state.replyStatus_.load(); }
    // 0 until an IdentityReply has arrived.
    static std::uint8_t reportedCode(const CReplyState& state) { return state.reportedDeviceCode_.load(); }
    static CReplyEvent& event(CReplyState& state) { return state.event_; }
};

}  // namespace velmora
