#include "platform/thread_exit.h"

#include <cstdlib>

#include <pthread.h>

#include "../thread_exit_list.h"

namespace platform {
namespace {

// A key's destructor runs when a thread ends, not when the process does.
pthread_key_t exit_key() {
    static const pthread_key_t key = [] {
        pthread_key_t created;
        if (pthread_key_create(&created, &detail::ThreadExitList::run) != 0) {
            std::abort();
        }
        return created;
    }();
    return key;
}

} // namespace

void at_thread_exit(void (*cleanup)(void*), void* value) {
    const pthread_key_t key = exit_key();
    auto* list = static_cast<detail::ThreadExitList*>(pthread_getspecific(key));
    if (list == nullptr) {
        list = new detail::ThreadExitList;
        pthread_setspecific(key, list);
    }
    list->cleanups.emplace_back(cleanup, value);
}

} // namespace platform
