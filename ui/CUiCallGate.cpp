/*
 * Runs tasks on the owner's thread and makes other threads wait for them as needed. `call` posts
 * the task and blocks on a condition variable until the task is done or the gate is closed.
 * `queue` posts the task and returns at once. `ask` under `PostToWindow` posts the box and waits
 * for `answered()`. The state sits in a `shared_ptr` captured by every posted task, so a task that
 * runs after the gate is gone still finds the closed flag.
 */
#include "ui/CUiCallGate.h"

#include <utility>

namespace velmora::ui {

CUiCallGate::CUiCallGate(Post post, Delivery delivery)
    : post_(std::move(post)),
      delivery_(delivery),
      owner_(std::this_thread::get_id()),
      shared_(std::make_shared<Shared>()) {}

CUiCallGate::~CUiCallGate() {
    close();
}

bool CUiCallGate::call(std::function<void()> task) {
    if (std::this_thread::get_id() == owner_) {
        // Posting to our own queue and waiting for it would wait for ever.
        if (closed()) {
            return false;
        }
        task();
        return true;
    }
    // The `Pending` is shared between the waiter and the posted task, so it stays valid if the
    // waiter leaves early after `close()`.
    auto pending = std::make_shared<Pending>();
    pending->task = std::move(task);
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return false;
        }
    }
    post_([shared = shared_, pending] {
        {
            std::lock_guard lock(shared->mutex);
            // The closed flag is checked again because `close()` may come between posting the task
            // and running it.
            if (shared->closed) {
                return;  // the caller has stopped waiting; the window is on its way out
            }
        }
        pending->task();
        std::lock_guard lock(shared->mutex);
        // `done` is set under the mutex so the waiter cannot miss the notification.
        pending->done = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return pending->done || shared_->closed; });
    // This returns false if the gate closed before the task finished, even if the task then
    // completes.
    return pending->done;
}

void CUiCallGate::tell(std::function<void()> task) {
    if (delivery_ == Delivery::WaitForWindow) {
        call(std::move(task));
    } else {
        queue(std::move(task));
    }
}

void CUiCallGate::queue(std::function<void()> task) {
    if (std::this_thread::get_id() == owner_) {
        // `call` runs the task inline, and it also drops the task once the gate is closed.
        call(std::move(task));
        return;
    }
    if (closed()) {
        return;
    }
    post_([shared = shared_, task = std::move(task)] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed) {
                return;
            }
        }
        task();
    });
}

bool CUiCallGate::ask(std::function<void()> show) {
    // On the owner's thread, `show` runs inline and its answer is not waited for.
    if (delivery_ == Delivery::WaitForWindow || std::this_thread::get_id() == owner_) {
        return call(std::move(show));
    }
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return false;
        }
        // Set before the box can be up, so that an answer given at once is not missed.
        shared_->awaitingAnswer = true;
    }
    queue(std::move(show));
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->awaitingAnswer || shared_->closed; });
    // True means the box was answered; false means the gate closed first.
    const bool answered = !shared_->awaitingAnswer;
    // The flag is cleared so the next `ask` starts out waiting.
    shared_->awaitingAnswer = false;
    return answered;
}

void CUiCallGate::answered() {
    std::lock_guard lock(shared_->mutex);
    shared_->awaitingAnswer = false;
    shared_->changed.notify_all();
}

void CUiCallGate::close() {
    std::lock_guard lock(shared_->mutex);
    // Nothing resets the flag, so a closed gate stays closed.
    shared_->closed = true;
    shared_->changed.notify_all();
}

bool CUiCallGate::closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
}

}  // namespace velmora::ui
