/*
 * Moves the cost of dropping shared_ptr references from the callers to one worker thread. destroy
 * queues references under the mutex and wakes the worker, which swaps the whole queue out,
 * releases it unlocked and then advances the counter that waitUntilDone watches. The destructor
 * lets the worker drain the queue before joining it.
 */
#include "vaelo/release_thread.h"

namespace Vaelo {

// The thread runs at once, so the members loop uses must be constructed before thread_.
ReleaseThread::ReleaseThread(std::string name, Thread::Priority priority)
    : thread_([this, name = std::move(name), priority] { loop(name, priority); }) {}

ReleaseThread::~ReleaseThread() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    thread_.join();
}

void ReleaseThread::destroy(std::vector<std::shared_ptr<void>> objects) {
    if (objects.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        handedOver_ += objects.size();
        if (waiting_.empty()) {
            waiting_ = std::move(objects);
        } else {
            waiting_.insert(waiting_.end(), std::make_move_iterator(objects.begin()),
                            std::make_move_iterator(objects.end()));
        }
    }
    wake_.notify_all();
}

void ReleaseThread::waitUntilDone() {
    std::unique_lock lock(mutex_);
    // Fixed at entry, so objects handed over later do not prolong this wait.
    const std::uint64_t target = handedOver_;
    done_.wait(lock, [this, target] { return destroyed_ >= target; });
}

void ReleaseThread::loop(const std::string& name, Thread::Priority priority) {
    Thread::setCurrentThreadName(name);
    // Below the threads that hand over: what waits here only holds memory meanwhile.
    Thread::setCurrentThreadPriority(priority);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return !running_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            return;
        }
        std::vector<std::shared_ptr<void>> batch;
        batch.swap(waiting_);
        // Unlocked, since an object's destructor may take long or call destroy itself, which locks
        // the same mutex.
        lock.unlock();
        for (std::shared_ptr<void>& object : batch) {
            object.reset();
        }
        const std::uint64_t count = batch.size();
        batch.clear();
        lock.lock();
        destroyed_ += count;
        done_.notify_all();
    }
}

} // namespace Vaelo
