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

// Backs the pages of the writable view that hold bytes [offset, offset + length) with memory
// now, so that code written there next takes no page fault per page. The contents do not
// change (pages already written keep their bytes). Only a speed-up: a system that cannot do
// it ahead leaves the pages to be backed as they are first written. The range is clamped to
// the views.
void populate_code_memory(const CodeMemory& memory, std::size_t offset, std::size_t length);

// Unmaps both views. Only call this once no thread can run the code any more.
void release_code_memory(const CodeMemory& memory);

} // namespace platform
