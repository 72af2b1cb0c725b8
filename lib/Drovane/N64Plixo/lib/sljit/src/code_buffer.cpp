/*
 * Holds generated code in one block of code memory, behind front_ reserved bytes, and moves it to
 * a larger block when room runs short, which leaves earlier pointers into it stale.
 */
#include "jit/code_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

namespace jit {

void CodeBuffer::grow_to(std::size_t capacity) {
    const platform::CodeMemory grown = platform::allocate_code_memory(front_ + capacity);
    // Thrown before any member changes, so the old block stays in place.
    if (!grown.valid()) {
        throw std::bad_alloc();
    }
    if (size_ != 0) {
        std::memcpy(grown.writable, memory_.writable, front_ + size_);
    }
    platform::release_code_memory(memory_);
    memory_ = grown;
    data_ = memory_.writable + front_;
    capacity_ = memory_.size - front_;
    ready_ = 0;
    make_room();
}

void CodeBuffer::make_room() {
    if (capacity_ - size_ < kRoomAhead) {
        // A capacity of 4096 asks for 12288, with front_ added on top; grow_to then calls back
        // here to populate the new block.
        grow_to(2 * capacity_ + 4096);
        return;
    }
    // Back from the write position on, so bytes copied in by a move count as ready too.
    const std::size_t from = std::max(ready_, size_);
    const std::size_t to = std::min(capacity_, from + kPopulateChunk);
    platform::populate_code_memory(memory_, front_ + from, to - from);
    ready_ = to;
}

platform::CodeMemory CodeBuffer::take_memory() {
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    ready_ = 0;
    // The caller now owns the block.
    return std::exchange(memory_, platform::CodeMemory{});
}

} // namespace jit
