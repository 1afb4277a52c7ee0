#pragma once
// Carries a worker's calls to the UI thread: each runs there, in the order made. How long the worker waits is
// the delivery's choice: a native dialog's thread serves the worker at once, so every call waits until it has
// run; a page's main thread must never be waited on per block, so what needs no answer is only queued and
// only a question (the error box) waits, for its answer. Once the gate is closed (the window is going away
// and its thread is about to wait for the worker) every call still waiting and every later one returns at
// once, so the two threads never wait for each other. Qt-free: the owner says how a task reaches its thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::ui {

class CUiCallGate {
  public:
    // Queues a task to run later on the owner's thread. It may drop the task (say, when the owner is gone); a
    // caller then waits until close().
    using Post = std::function<void(std::function<void()>)>;

    enum class Delivery {
        // Every call waits until it has run; a question's task itself returns once answered (a dialog's box
        // runs its own event loop).
        WaitForWindow,
        // What needs no answer is queued and the caller goes on; a question's task only shows it, and the
        // caller waits for answered() (a page, whose thread cannot stop for a box).
        PostToWindow,
    };

    // The thread that constructs the gate is the owner's.
    explicit CUiCallGate(Post post, Delivery delivery = Delivery::WaitForWindow);
    // Closes the gate.
    ~CUiCallGate();
    CUiCallGate(const CUiCallGate&) = delete;
    CUiCallGate& operator=(const CUiCallGate&) = delete;

    // Runs task on the owner's thread (at once when called there) and returns true when it has run; false,
    // without running it, once the gate is closed. A task that is running when the gate closes may still be
    // finishing after call() has returned, so it must own what it uses rather than refer to the caller's
    // locals.
    bool call(std::function<void()> task);

    // A change that needs no answer (a text, the progress, an enabled state): call() when every call waits;
    // otherwise queued and not waited for. Either way it runs in order with every other call, and not at all
    // once the gate is closed.
    void tell(std::function<void()> task);
    // Runs task on the owner's thread in order with every other call, never waiting for it: at once when
    // called there, otherwise queued. Dropped once the gate is closed.
    void queue(std::function<void()> task);

    // Shows what the user must answer and returns true once answered; false, at once or when it closes, once
    // the gate is closed. When the delivery posts, `show` only shows it and the answer is answered(); on the
    // owner's thread it is then shown and not waited for, since that thread cannot wait for itself.
    bool ask(std::function<void()> show);
    // The user has answered the question shown last. Owner's thread.
    void answered();

    // From now on calls return false at once; calls waiting now return, and their tasks will not run.
    void close();
    bool closed() const;

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        bool awaitingAnswer = false;  // a caller of ask() waits for answered()
    };
    struct Pending {
        std::function<void()> task;
        bool done = false;
    };

    const Post post_;
    const Delivery delivery_;
    const std::thread::id owner_;
    const std::shared_ptr<Shared> shared_;  // shared with queued tasks, which may outlive the gate
};

}  // namespace velmora::ui
