#include "platform/stack_walk.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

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

} // namespace platform
