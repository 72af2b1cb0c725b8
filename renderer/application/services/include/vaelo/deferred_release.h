#pragma once

// GPU objects that recorded work may still read when their owner lets them go: a texture the
// cache evicted, a buffer a frame outgrew, a texture the UI released. Whoever records work that
// may read such objects holds the release from before it records until it has waited for that
// work's fence. A released object waits until the holder count next returns to 0, so also one
// released while nobody holds it outlives the next holder's work (which covers work recorded
// earlier and never counted); the let-go that reaches 0 destroys what waits, in release order,
// outside the release's mutex, or hands it to the owner's release thread, so that a frame letting go
// never waits for a destructor. Any thread; the mutex is a leaf, taken under callers' own locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Vaelo {

class ReleaseThread;

class DeferredRelease {
public:
    // Holds a release for its own lifetime: from the start of recording until after the wait.
    class Hold {
    public:
        explicit Hold(DeferredRelease& release) : release_(release) { release_.hold(); }
        ~Hold() { release_.letGo(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DeferredRelease& release_;
    };

    DeferredRelease() = default;
    // The owner has waited for all its work: whatever still waits is destroyed.
    ~DeferredRelease();
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    void hold();
    // False, changing nothing, when nobody holds the release (a let-go without its hold).
    bool letGo();

    // From now on what a let-go that reaches 0 frees is destroyed on `thread`, not by the thread
    // letting go; null gives it back to that thread. The owner keeps `thread` alive while it is set
    // and sets null only while nobody lets go.
    void destroyOn(ReleaseThread* thread);

    template <typename T> void release(std::unique_ptr<T> object) {
        if (object != nullptr) {
            keep(std::shared_ptr<void>(std::move(object)));
        }
    }

    // Destroys what waits now. Only for an owner that knows no work that may read it is still
    // recorded or running (its threads are gone, or it waited for all of them).
    void destroyWaiting();

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::int32_t holders() const;
    bool contains(const void* object) const;

private:
    void keep(std::shared_ptr<void> object);

    mutable std::mutex mutex_;
    std::int32_t holders_ = 0;
    std::vector<std::shared_ptr<void>> waiting_;
    ReleaseThread* releaseThread_ = nullptr;
};

} // namespace Vaelo
