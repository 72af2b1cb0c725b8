#include "platform/stack_walk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::size_t read_memory(std::uintptr_t address, void* out, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The kernel copies page by page and reports how far it got, which is exactly the
    // "readable run" a stack scan needs. Called as a raw system call so that no sanitizer
    // interceptor inspects the source range (it may be another thread's stack).
    const int saved_errno = errno;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const long n = syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1L, &remote, 1L, 0L);
    errno = saved_errno;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t walk_return_addresses(std::uintptr_t frame_pointer, std::uintptr_t* out, std::size_t max) {
    std::size_t count = 0;
    std::uintptr_t fp = frame_pointer;
    while (count < max) {
        if (fp == 0 || (fp & 7) != 0) {
            break;
        }
        // An rbp frame: the caller's frame pointer, then the return address.
        std::uintptr_t frame[2];
        if (read_memory(fp, frame, sizeof(frame)) != sizeof(frame) || frame[1] == 0) {
            break;
        }
        out[count++] = frame[1];
        // Stacks grow down, so each caller's frame lies above its callee's; anything else
        // is not a frame chain (code without frame pointers reused rbp) and ends the walk.
        if (frame[0] <= fp) {
            break;
        }
        fp = frame[0];
    }
    return count;
}

bool locate_code(std::uintptr_t address, CodeLocation& out) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fbase == nullptr) {
        return false;
    }
    out.module_path = info.dli_fname;
    out.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    out.symbol = info.dli_sname;
    out.symbol_address = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    return true;
}

std::uintptr_t executable_base() {
    // This library is linked into the executable itself, so its own code locates the
    // executable's mapping.
    static const std::uintptr_t base = [] {
        CodeLocation location;
        return locate_code(reinterpret_cast<std::uintptr_t>(&executable_base), location) ? location.module_base : 0;
    }();
    return base;
}

std::string readable_symbol_name(const char* raw) {
    if (raw == nullptr) {
        return {};
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        return raw;
    }
    std::string name(demangled);
    std::free(demangled);
    return name;
}

} // namespace platform
