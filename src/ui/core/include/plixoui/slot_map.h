#pragma once

// A store of values addressed by 32-bit versioned handles: a handle to a value that has been
// erased is recognised as stale instead of reaching whatever took the value's place. UI
// contexts and the styles and elements inside each context are named by these handles.
//
// Handle layout: slot index in bits 0-19, slot version (1 to 1023) in bits 20-29, bits 30-31
// zero in every handle handed out and ignored by find and erase (resource ids carry a tag there).
//
// Values live in fixed pages and never move, so a pointer to a value stays valid until its slot
// is erased or the map is cleared. An erased slot waits in a queue and is reused only once more
// than 64 slots wait, so a stale handle keeps failing for a while before its index is reused
// with a new version. The map takes no lock: its owner serialises every access.

#include "thalvix/error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace plixoui {

inline constexpr std::uint32_t kSlotIndexMask = 0x000FFFFF;
inline constexpr std::uint32_t kSlotVersionShift = 20;
inline constexpr std::uint32_t kSlotVersionMask = 0x3FF;

// `PageShift` is log2 of the slots per page: 12 (4096) for every map of the program; tests use a
// smaller geometry to reach the end of the index space quickly. A map has at most 256 pages.
template <typename T, unsigned PageShift = 12> class SlotMap {
    static_assert(PageShift >= 1 && PageShift <= 12, "a page index and a slot must fit the 20-bit index");

public:
    static constexpr std::uint32_t kSlotsPerPage = std::uint32_t{1} << PageShift;
    static constexpr std::uint32_t kMaxPages = 256;
    static constexpr std::uint32_t kCapacity = kSlotsPerPage * kMaxPages;
    // More erased slots than this must wait before the oldest is handed out again.
    static constexpr std::size_t kReuseDelay = 64;

    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { clear(); }

    std::uint32_t insert(T value) { return emplace(std::move(value)); }

    // Constructs the value in its slot (for values that cannot move, such as ones holding a mutex).
    template <typename... Args> std::uint32_t emplace(Args&&... args) {
        if (free_queue_.size() > kReuseDelay) {
            return reuse(std::forward<Args>(args)...);
        }
        if (pages_.empty() || pages_.back().used == kSlotsPerPage) {
            if (pages_.size() == kMaxPages) {
                // The index space is spent; handing out a queued slot early beats wrapping an index.
                if (!free_queue_.empty()) {
                    return reuse(std::forward<Args>(args)...);
                }
                fail_full();
            }
            add_page();
        }
        Page& page = pages_.back();
        const std::uint32_t slot = page.used;
        const std::uint32_t index = static_cast<std::uint32_t>(pages_.size() - 1) * kSlotsPerPage + slot;
        ::new (static_cast<void*>(page.values + slot)) T(std::forward<Args>(args)...);
        page.slots[slot] = SlotRecord{1, 0};
        ++page.used;
        highest_index_ = std::max(highest_index_, index);
        ++live_count_;
        return index | (std::uint32_t{1} << kSlotVersionShift);
    }

    T* find(std::uint32_t handle) {
        SlotRecord* record = live_record(handle);
        return record ? value_at(handle & kSlotIndexMask) : nullptr;
    }
    const T* find(std::uint32_t handle) const { return const_cast<SlotMap*>(this)->find(handle); }

    bool erase(std::uint32_t handle) {
        SlotRecord* record = live_record(handle);
        if (!record) {
            return false;
        }
        const std::uint32_t index = handle & kSlotIndexMask;
        const std::uint16_t version = static_cast<std::uint16_t>(record->version + 1);
        record->version = version;
        record->free = 1;
        value_at(index)->~T();
        --live_count_;
        // A version that no longer fits the handle's 10 bits could never validate again: such a
        // slot is retired instead of being queued.
        if (version <= kSlotVersionMask) {
            free_queue_.push_back(index | (std::uint32_t{version} << kSlotVersionShift));
        }
        return true;
    }

    // Destroys every live value in ascending index order and releases every page.
    void clear() {
        for (Page& page : pages_) {
            for (std::uint32_t slot = 0; slot < page.used; ++slot) {
                if (page.slots[slot].free == 0) {
                    page.values[slot].~T();
                }
            }
        }
        live_count_ = 0;
        highest_index_ = 0;
        for (Page& page : pages_) {
            ::operator delete (page.block, std::align_val_t{kBlockAlignment});
        }
        pages_.clear();
        free_queue_.clear();
    }

    // Calls visit(handle, value) for every live value in ascending index order.
    template <typename Visit> void for_each(Visit&& visit) {
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            Page& page = pages_[p];
            for (std::uint32_t slot = 0; slot < page.used; ++slot) {
                const SlotRecord& record = page.slots[slot];
                if (record.free == 0) {
                    const std::uint32_t index = static_cast<std::uint32_t>(p) * kSlotsPerPage + slot;
                    visit(index | ((std::uint32_t{record.version} << kSlotVersionShift) & 0x3FF00000u),
                          page.values[slot]);
                }
            }
        }
    }

    std::uint32_t live_count() const { return live_count_; }
    // The largest index ever handed out since the map was empty (0 while it is empty).
    std::uint32_t highest_index() const { return highest_index_; }

private:
    struct SlotRecord {
        std::uint16_t version;
        std::uint8_t free; // 1 once the value was erased
    };

    // One block: kSlotsPerPage values, then their slot records.
    struct Page {
        void* block;
        T* values;
        SlotRecord* slots;
        std::uint32_t used; // slots ever handed out; records at or above it are never read
    };

    static constexpr std::size_t kBlockAlignment = std::max<std::size_t>(16, alignof(T));
    static constexpr std::size_t kSlotsOffset =
        (sizeof(T) * kSlotsPerPage + alignof(SlotRecord) - 1) / alignof(SlotRecord) * alignof(SlotRecord);

    void add_page() {
        // Room in the page array first, so a failed allocation leaves the map as it was.
        pages_.reserve(pages_.size() + 1);
        void* block =
            ::operator new (kSlotsOffset + sizeof(SlotRecord) * kSlotsPerPage, std::align_val_t{kBlockAlignment});
        auto* bytes = static_cast<std::byte*>(block);
        pages_.push_back(
            Page{block, reinterpret_cast<T*>(bytes), reinterpret_cast<SlotRecord*>(bytes + kSlotsOffset), 0});
    }

    template <typename... Args> std::uint32_t reuse(Args&&... args) {
        const std::uint32_t handle = free_queue_.front();
        const std::uint32_t index = handle & kSlotIndexMask;
        ::new (static_cast<void*>(value_at(index))) T(std::forward<Args>(args)...);
        free_queue_.pop_front();
        record_at(index).free = 0;
        ++live_count_;
        return handle;
    }

    [[noreturn]] static void fail_full() {
        const std::string message =
            "UI slot map is full: all " + std::to_string(kCapacity) + " slots are in use or retired";
        thalvix::report_error(message.c_str());
        thalvix::fatal_exit("src/ui/core/slot_map", __LINE__, "SlotMap::insert", 1);
    }

    T* value_at(std::uint32_t index) { return pages_[index >> PageShift].values + (index & (kSlotsPerPage - 1)); }
    SlotRecord& record_at(std::uint32_t index) { return pages_[index >> PageShift].slots[index & (kSlotsPerPage - 1)]; }

    // The record of the live value `handle` names, or null.
    SlotRecord* live_record(std::uint32_t handle) {
        const std::uint32_t index = handle & kSlotIndexMask;
        const std::uint32_t version = (handle >> kSlotVersionShift) & kSlotVersionMask;
        const std::size_t page = index >> PageShift;
        if (index > highest_index_ || page >= pages_.size() || (index & (kSlotsPerPage - 1)) >= pages_[page].used ||
            version == 0) {
            return nullptr;
        }
        SlotRecord& record = record_at(index);
        if (record.free != 0 || record.version != version) {
            return nullptr;
        }
        return &record;
    }

    std::vector<Page> pages_;
    std::deque<std::uint32_t> free_queue_; // handles of erased slots, with the version they return with
    std::uint32_t live_count_ = 0;
    std::uint32_t highest_index_ = 0;
};

} // namespace plixoui
