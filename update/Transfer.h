#pragma once
// The flash plan carried out on the device: the boot-region read-back, erases and block-by-block writes, each
// request awaited before the next, refused requests sent again a fixed number of times.
//
// Answers carry no reference to their request, so the pairing is kept here: nothing that arrived before a
// request was sent is taken for its answer; a block whose answer is late gets a grace wait before it is sent
// again; and once an answer has been given up as lost and the block sent again, a success may belong to
// either send, so the block is read back and compared before the run goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "update/FlashPlan.h"
#include "update/Replies.h"
#include "update/Timing.h"
#include "update/TrafficLog.h"

namespace velmora {

class UpdateView;
class CSysExSender;

inline constexpr std::uint32_t kBlockSize = 4096;
inline constexpr int kEraseGiveUpAfter = 6;   // failures answered with a repeat; the next one ends the run
inline constexpr int kBlockGiveUpAfter = 31;  // consecutive failures of one block answered with a repeat

// How one wait for an answer ended. Aborted: the run is over without a verdict to give (the window is
// closing), or with one already given (the device went away).
enum class WaitOutcome { Accepted, Refused, NotInUpdateMode, TimedOut, Aborted };

// Why a run failed: set once, where it fails, beside the text the error box shows. Owners decide by it; the
// text is only for showing.
enum class FailReason {
    None,              // the run did not fail (completed, aborted, or not ended yet)
    StandInRefused,    // a build with stand-in images was asked to update a device that is not emulated
    CantOpenOut,       // Execute could not open the selected MIDI OUT port
    CantOpenIn,        // ... nor the MIDI IN port
    NoWorker,          // the update's thread could not be started
    OutputFailed,      // the identity request could not be sent: the open port failed
    IdentityTimedOut,  // no answer to the identity request
    IdentityRefused,   // the device answered it with a failure status
    OtherModel,        // the device identified itself as a model this program does not update
    BeginTimedOut,
    NotInUpdateMode,  // the device refused the update: it is not in update mode
    BeginRefused,
    BootReadBackFailed,  // the boot region's version could not be read back; the window says nothing
    EraseTimedOut,
    EraseRefused,   // refused once more than the repeats allow
    BlockTimedOut,  // a block's last failure of its repeats was a time-out
    BlockRefused,   // ... a refusal
    ImageMissing,   // this build lacks an image the plan writes
    VerifyDiffers,
    VerifyUnreadable,
    EndTimedOut,   // no answer to the EndUpdateRequest
    Disconnected,  // the device's ports went away: reported gone by the platform, or no longer listed
};

// The fixed English text (texts::k...) the error box shows for `why`; nullptr where the text is made for
// the run (verify) or there is none (BootReadBackFailed, None).
const char* failureText(FailReason why);

// How the last run ended, for owners that report more than the window shows.
struct RunReport {
    enum class Result { None, Completed, Failed, Aborted };
    Result result = Result::None;
    FailReason reason = FailReason::None;  // with Result::Failed
    std::string message;       // the error box's text in English; empty for a failed boot-region read-back
    std::string shownMessage;  // the same as the box showed it, in the language chosen at start
    // Said under the message, in that language: why a port would not open, as the platform put it, or what
    // to do after a disconnection. Empty when there is nothing more to say.
    std::string detail;
    // The model code the device answered the identity request with, accepted or not; 0 before one came.
    std::uint8_t model = 0;
    std::int32_t endStatus = 0;     // what answered the EndUpdateRequest
    int resends = 0;                // erases, blocks and verify reads sent again
    std::int64_t bytesWritten = 0;  // image bytes the device accepted
    bool verified = false;          // the written regions were read back and matched
    bool verifyStarted = false;     // the run got as far as reading the written regions back
    // The boot region's version matched: its two steps are left out.
    bool bootRegionSkipped = false;
    std::chrono::milliseconds verifyTime{0};
};

// What one update run works with. Lives on the worker thread for the run's length.
struct RunContext {
    struct Reply {
        WaitOutcome outcome = WaitOutcome::TimedOut;
        Answer answer;
    };
    struct ReadBack {
        WaitOutcome outcome = WaitOutcome::TimedOut;
        const std::uint8_t* data = nullptr;  // the bytes asked for, while the read-back buffer is not reused
    };
    using Accepts = std::function<bool(const Answer&)>;

    UpdateView& view;
    CSysExSender& sender;
    CReplyState& replies;
    const Timing& timing;
    std::function<void()> restoreControls;
    RunReport& report;
    // Whether the device's ports have gone; with `lookInList`, a port the platform says nothing of is looked
    // for in the list. None: the ports are never taken for gone.
    std::function<bool(bool lookInList)> deviceGone;

    bool bootRegionWritten = true;
    std::int64_t bytesTotal = 0;  // image bytes this run writes, once the plan for the device is known
    std::uint32_t readSerial = 0;

    // Sends a request with nothing owed: whatever is still queued arrived before it and is not its answer.
    template <typename Send>
    int send(Send request) {
        const std::size_t stale = replies.clearAnswers();
        if (TrafficLog* log = trafficLog(); log != nullptr && stale > 0) {
            log->staleAnswersDropped(stale);
        }
        return request();
    }
    // The next answer that `accepts` takes, within `limit`; answers it does not take are dropped. A device
    // that goes away meanwhile fails the run at once (FailReason::Disconnected) and the wait ends Aborted.
    // `what` names the wait to the traffic log.
    Reply await(TrafficLog::Wait what, std::chrono::milliseconds limit, const Accepts& accepts);
    // Reads `count` bytes of flash at `address` (a read of more than the device is known to answer: a device
    // that does not answer it fails the read, never passes it).
    ReadBack readFlash(std::uint32_t address, std::uint32_t count);
    // Every failure but an abort: one error box (none for BootReadBackFailed), then the controls back. The
    // box shows failureText(why), or a text made for the run, in English (for the report) and as shown.
    void fail(FailReason why);
    void fail(FailReason why, const std::string& english, const std::string& shown);
    void pause(std::chrono::milliseconds length);
    // The request at `address` is sent again, the `count`-th time: counted, shown and logged.
    void resend(std::uint32_t address, bool timedOut, int count);
    TrafficLog* trafficLog() const;
    // A read answer's data in the read-back buffer; empty for any other answer.
    midi::Bytes answerData(const Answer& a) const;
};

// A failure's text as its error box shows it: the message, and the detail on the line under it.
std::string withDetail(const std::string& message, const std::string& detail);

// Which answers a wait takes.
bool isStatusAnswer(const Answer& a);  // a StatusMessage or a DoneReply
bool isAnyAnswer(const Answer& a);

// 0 with needBootRegion set or cleared; -1 when the run must end (controls restored unless aborted; no
// message).
int checkBootRegion(RunContext& run, bool& needBootRegion);
// 0 when the device confirmed the erase; -1 otherwise (already reported, unless aborted).
int eraseRegion(RunContext& run, std::uint32_t address, std::uint32_t size);
// 0 when every block of the write row was accepted; -1 otherwise (already reported, unless aborted).
int writeImage(RunContext& run, const FlashStep& row);
// 0 when all nine steps are done; -1 when the run ended early.
int runFlashPlan(RunContext& run);
// Reads back every region the plan wrote in this run and compares it with its image, each read asked again
// as a block write is: 0 when all match; -1 otherwise (reported, naming the first differing address and its
// image, unless aborted).
int verifyFlashPlan(RunContext& run);

}  // namespace velmora
