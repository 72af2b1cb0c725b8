#include "platform/virtual_memory.h"

#include <windows.h>

namespace platform {

// The whole range is committed as no-access, so that any part of it can later be made
// read-write with VirtualProtect alone; committed pages that are never touched take no memory.
void* reserve_address_space(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

bool protect_read_write(void* address, std::size_t size) {
    DWORD previous = 0;
    return VirtualProtect(address, size, PAGE_READWRITE, &previous) != 0;
}

// VirtualFree releases a whole reservation at once, from its base; the size is implied.
bool release_address_space(void* address, std::size_t) {
    return VirtualFree(address, 0, MEM_RELEASE) != 0;
}

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

} // namespace platform
