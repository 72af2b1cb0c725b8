#pragma once

// A thread that destroys what its owner lets go, so that the thread letting go never waits for a
// destructor: GPU textures, whose memory takes long to give back (tens of milliseconds for a large
// set), and whatever holds them. What is handed over is destroyed in the order it was handed over,
// at the thread's priority. Any thread may hand over; the mutex is a leaf, taken under callers'
// own locks.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vaelo/thread.h"

namespace Vaelo {

class ReleaseThread {
public:
    explicit ReleaseThread(std::string name, Thread::Priority priority = Thread::Priority::Low);
    // Destroys what was handed over and is still waiting, then joins: an owner that ends waits for
    // every destructor it handed over.
    ~ReleaseThread();
    ReleaseThread(const ReleaseThread&) = delete;
    ReleaseThread& operator=(const ReleaseThread&) = delete;

    // Returns at once; the objects go on the thread, in their order.
    void destroy(std::vector<std::shared_ptr<void>> objects);
    // Takes `value` (a pointer that owns, a container of them, a whole record) and destroys it on
    // the thread.
    template <typename T> void discard(T&& value) {
        std::vector<std::shared_ptr<void>> objects;
        objects.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
        destroy(std::move(objects));
    }

    // Returns once everything handed over before the call has been destroyed.
    void waitUntilDone();

private:
    void loop(const std::string& name, Thread::Priority priority);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<void>> waiting_;
    // Objects handed over and destroyed so far, for waitUntilDone.
    std::uint64_t handedOver_ = 0;
    std::uint64_t destroyed_ = 0;
    bool running_ = true;
    std::thread thread_;
};

} // namespace Vaelo
