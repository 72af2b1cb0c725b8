#include "jit/code_buffer.h"

#include <new>
#include <utility>

namespace jit {

void CodeBuffer::grow_to(std::size_t capacity) {
    const platform::CodeMemory grown = platform::allocate_code_memory(front_ + capacity);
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
}

platform::CodeMemory CodeBuffer::take_memory() {
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return std::exchange(memory_, platform::CodeMemory{});
}

} // namespace jit
