#include "platform/thread_exit.h"

#include <cstdlib>

#include <windows.h>

#include "../thread_exit_list.h"

namespace platform {
namespace {

// A fiber-local slot's callback runs when a thread ends, after the threads library has run its
// own ends of the thread, and is handed the slot's value. (A thread_local list would not do:
// the threads library frees the emulated thread_local variables of a thread before it runs
// anything else registered for the thread's end.)
DWORD exit_slot() {
    static const DWORD slot = [] {
        const DWORD allocated = FlsAlloc([](void* list) {
            if (list != nullptr) {
                detail::ThreadExitList::run(list);
            }
        });
        if (allocated == FLS_OUT_OF_INDEXES) {
            std::abort();
        }
        return allocated;
    }();
    return slot;
}

} // namespace

void at_thread_exit(void (*cleanup)(void*), void* value) {
    const DWORD slot = exit_slot();
    auto* list = static_cast<detail::ThreadExitList*>(FlsGetValue(slot));
    if (list == nullptr) {
        list = new detail::ThreadExitList;
        FlsSetValue(slot, list);
    }
    list->cleanups.emplace_back(cleanup, value);
}

} // namespace platform
