#pragma once

namespace platform {

// Calls cleanup(value) when the calling thread ends, after its own code has returned; the
// cleanups one thread registered run last first, on that thread. A thread that ends the process
// may not run them (the process's end frees everything). A cleanup must not use thread_local
// variables: on Windows those are gone by then.
void at_thread_exit(void (*cleanup)(void*), void* value);

// One object of T for each thread that asks: made on the thread's first call, destroyed when
// that thread ends (see at_thread_exit; T's destructor must not use thread_local variables).
// Per-thread state that owns memory lives here rather than in a thread_local with a destructor:
// in the Windows build, thread_local variables are emulated and a thread's are freed before the
// destructors of its thread_local objects run, which then work on freed memory. Tag tells apart
// two uses of the same type.
template <class T, class Tag = T> T& thread_object() {
    thread_local T* object = nullptr;
    if (object == nullptr) [[unlikely]] {
        object = new T();
        at_thread_exit([](void* value) { delete static_cast<T*>(value); }, object);
    }
    return *object;
}

} // namespace platform
