/*
 * Keeps a thread's name twice: up to 255 bytes in thread-local storage, which is what reads
 * return, and a shorter cut for the system.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

thread_local char full_name[256];

} // namespace

void set_current_thread_name(std::string_view name) {
    const std::size_t kept = std::min(name.size(), sizeof(full_name) - 1);
    std::memcpy(full_name, name.data(), kept);
    full_name[kept] = '\0';

    char os_name[kOsThreadNameLength + 1];
    // pthread_setname_np refuses a name that is too long instead of cutting it.
    const std::size_t os_len = std::min(kept, kOsThreadNameLength);
    std::memcpy(os_name, name.data(), os_len);
    os_name[os_len] = '\0';
    pthread_setname_np(pthread_self(), os_name);
}

const char* current_thread_name() {
    return full_name;
}

} // namespace platform
