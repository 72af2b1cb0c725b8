#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Memory for generated machine code. One memory object is mapped twice: a read-write view
// that code is written and later patched through, and a read-execute view that runs it. No
// view is ever writable and executable at once, and the executable view never changes its
// protection, so patching needs no window in which code of the block cannot run.
struct CodeMemory {
    std::uint8_t* writable = nullptr;
    std::uint8_t* executable = nullptr;
    std::size_t size = 0; // bytes of each view, a whole number of pages

    bool valid() const { return executable != nullptr; }
    // Executable address minus writable address of the same byte.
    std::intptr_t executable_offset() const {
        return reinterpret_cast<std::intptr_t>(executable) - reinterpret_cast<std::intptr_t>(writable);
    }
};

// Maps at least `size` bytes (rounded up to whole pages), zero-filled. An invalid result
// when the system refused.
CodeMemory allocate_code_memory(std::size_t size);

// Unmaps both views. Only call this once no thread can run the code any more.
void release_code_memory(const CodeMemory& memory);

} // namespace platform
