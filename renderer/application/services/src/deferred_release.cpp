/*
 * Holds back the destruction of released objects while someone may still use them. hold and letGo
 * count the holders; the letGo that brings the count to zero takes the whole waiting list and has
 * it destroyed, on the release thread if destroyOn named one, otherwise on the calling thread. One
 * mutex guards the list, the count and the thread pointer.
 */
#include "vaelo/deferred_release.h"

#include "vaelo/release_thread.h"

#include <algorithm>
#include <utility>

namespace Vaelo {
namespace {

// In release order: an object released before another (a descriptor set before the texture it
// names) goes first.
void destroyInOrder(std::vector<std::shared_ptr<void>>& objects) {
    // One by one, because clear alone promises no order.
    for (std::shared_ptr<void>& object : objects) {
        object.reset();
    }
    objects.clear();
}

} // namespace

DeferredRelease::~DeferredRelease() {
    destroyInOrder(waiting_);
}

void DeferredRelease::hold() {
    std::lock_guard lock(mutex_);
    ++holders_;
}

bool DeferredRelease::letGo() {
    std::vector<std::shared_ptr<void>> released;
    ReleaseThread* thread = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (holders_ <= 0) {
            return false;
        }
        if (--holders_ == 0) {
            released.swap(waiting_);
            thread = releaseThread_;
        }
    }
    // Outside the lock, so that a destructor run here may call keep without deadlock.
    if (thread != nullptr) {
        thread->destroy(std::move(released));
    } else {
        destroyInOrder(released);
    }
    return true;
}

void DeferredRelease::destroyOn(ReleaseThread* thread) {
    std::lock_guard lock(mutex_);
    releaseThread_ = thread;
}

// Heeds neither the holders nor the release thread: what waits is destroyed on the calling thread.
void DeferredRelease::destroyWaiting() {
    std::vector<std::shared_ptr<void>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(waiting_);
    }
    destroyInOrder(released);
}

void DeferredRelease::keep(std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    // Even with no holder the object waits, until a later letGo reaches zero or destroyWaiting
    // runs.
    waiting_.push_back(std::move(object));
}

std::size_t DeferredRelease::size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::int32_t DeferredRelease::holders() const {
    std::lock_guard lock(mutex_);
    return holders_;
}

bool DeferredRelease::contains(const void* object) const {
    std::lock_guard lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [object](const std::shared_ptr<void>& waiting) { return waiting.get() == object; });
}

} // namespace Vaelo
