// Suppressions that ThreadSanitizer reads from the test program itself, so the threading
// suites run clean without any environment set up.
//
// The Khronos validation layer that every Vulkan test loads is not built for ThreadSanitizer:
// its own locks and atomics are invisible, so the memory it hands between the threads that
// record and submit at once, and the order of its internal locks, are reported as races and
// inversions inside the layer.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n";
}
