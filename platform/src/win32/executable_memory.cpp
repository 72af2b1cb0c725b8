#include "platform/executable_memory.h"

#include "platform/virtual_memory.h"

#include <windows.h>

namespace platform {

CodeMemory allocate_code_memory(std::size_t size) {
    const std::size_t rounded = round_up_to_pages(size);
    if (rounded == 0) {
        return {};
    }
    // A section backed by the paging file, mapped twice: the object allows both writing and
    // execution, each view only one of them.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE,
                                        static_cast<DWORD>(static_cast<std::uint64_t>(rounded) >> 32),
                                        static_cast<DWORD>(rounded), nullptr);
    if (section == nullptr) {
        return {};
    }
    CodeMemory memory;
    void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, rounded);
    void* executable = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, rounded);
    if (writable != nullptr && executable != nullptr) {
        memory = {static_cast<std::uint8_t*>(writable), static_cast<std::uint8_t*>(executable), rounded};
    } else {
        if (writable != nullptr) {
            UnmapViewOfFile(writable);
        }
        if (executable != nullptr) {
            UnmapViewOfFile(executable);
        }
    }
    // The views keep the section alive; the handle is not needed any more.
    CloseHandle(section);
    return memory;
}

// Pages of the section are backed as they are first written; Windows has no call that backs a
// range of a section ahead of the writer, and this is only a speed-up.
void populate_code_memory(const CodeMemory&, std::size_t, std::size_t) {}

void release_code_memory(const CodeMemory& memory) {
    if (memory.size == 0) {
        return;
    }
    UnmapViewOfFile(memory.writable);
    UnmapViewOfFile(memory.executable);
}

} // namespace platform
