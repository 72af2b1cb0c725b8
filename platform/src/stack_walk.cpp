#include "platform/stack_walk.h"

#include <cxxabi.h>

#include <cstdlib>

namespace platform {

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

const char* module_file_name(const char* path) {
    if (path == nullptr) {
        return "?";
    }
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') {
            name = c + 1;
        }
    }
    return *name != '\0' ? name : "?";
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
