#include "platform/executable_memory.h"

#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

CodeMemory allocate_code_memory(std::size_t size) {
    const std::size_t page = page_size();
    const std::size_t rounded = (size + page - 1) / page * page;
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

void release_code_memory(const CodeMemory& memory) {
    if (memory.size == 0) {
        return;
    }
    munmap(memory.writable, memory.size);
    munmap(memory.executable, memory.size);
}

} // namespace platform
