#include "platform/executable_memory.h"

#include "platform/virtual_memory.h"

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older headers lack the name
#endif

namespace platform {

CodeMemory allocate_code_memory(std::size_t size) {
    const std::size_t rounded = round_up_to_pages(size);
    if (rounded == 0) {
        return {};
    }
    const int fd = memfd_create("plixo-code", MFD_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    CodeMemory memory;
    if (ftruncate(fd, static_cast<off_t>(rounded)) == 0) {
        // Pages are backed as they are first written: code generators reserve generously and
        // write in place, so room they never use costs nothing.
        void* writable = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        void* executable = mmap(nullptr, rounded, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
        if (writable != MAP_FAILED && executable != MAP_FAILED) {
            memory = {static_cast<std::uint8_t*>(writable), static_cast<std::uint8_t*>(executable), rounded};
        } else {
            if (writable != MAP_FAILED) {
                munmap(writable, rounded);
            }
            if (executable != MAP_FAILED) {
                munmap(executable, rounded);
            }
        }
    }
    // The mappings keep the memory object alive; the descriptor is not needed any more.
    close(fd);
    return memory;
}

void populate_code_memory(const CodeMemory& memory, std::size_t offset, std::size_t length) {
    if (offset >= memory.size || length == 0) {
        return;
    }
    const std::size_t page = page_size();
    const std::size_t first = offset / page * page;
    const std::size_t end = std::min(memory.size, (offset + length + page - 1) / page * page);
    // One call backs every page of the range, without the trap and return of a fault per page.
    if (madvise(memory.writable + first, end - first, MADV_POPULATE_WRITE) == 0) {
        return;
    }
    if (errno != EINVAL) {
        return; // out of memory for now: the pages are backed when written, or the write fails then
    }
    // A kernel without the advice: one write fault per page now, batched ahead of the writer.
    // Adding zero atomically writes without changing a byte that another thread may be patching.
    for (std::size_t at = first; at < end; at += page) {
        __atomic_fetch_add(memory.writable + at, std::uint8_t{0}, __ATOMIC_RELAXED);
    }
}

void release_code_memory(const CodeMemory& memory) {
    if (memory.size == 0) {
        return;
    }
    munmap(memory.writable, memory.size);
    munmap(memory.executable, memory.size);
}

} // namespace platform
