/* What the sanitisers are not to report, for every program of the sanitised builds (the Test
 * build's leak checker, the Tsan build's race detector): the top-level CMakeLists links this file
 * into each executable there, so test programs, tools run by tests and the program under its
 * scripted sessions all read the same lists, with no environment set up. Each sanitiser reads
 * its own function; nothing calls them by name.
 *
 * Only code we cannot build with the sanitiser belongs here, each entry with its reason. */

const char* __lsan_default_suppressions(void);
const char* __tsan_default_suppressions(void);

const char* __lsan_default_suppressions(void) {
    /* SDL's video start-up opens a D-Bus connection whose allocations libdbus keeps for the life
     * of the process; they are not ours to free. */
    return "leak:libdbus-1.so\n";
}

const char* __tsan_default_suppressions(void) {
    return
        /* The queue library keys its implicit producers by thread id. A console thread's host
         * thread enqueues itself for clean-up as its last act; a host thread started after that
         * one was joined may get the same id and take over its producer. The C library hands the
         * id (and the thread's stack) over under its own lock, which ThreadSanitizer cannot see,
         * so it reports the take-over as a race. */
        "race:moodycamel::ConcurrentQueue*::get_or_add_implicit_producer\n"
        "race:moodycamel::ConcurrentQueue*::ImplicitProducer::enqueue\n"
        /* The Khronos validation layer that every Vulkan test loads is not built for
         * ThreadSanitizer: its own locks and atomics are invisible, so the memory it hands
         * between the threads that record and submit at once, and the order of its internal
         * locks, are reported as races and inversions inside the layer. */
        "race:libVkLayer_khronos_validation.so\n"
        "deadlock:libVkLayer_khronos_validation.so\n"
        /* Lavapipe is not built for ThreadSanitizer either, and it hands its own mutexes between
         * its threads with futexes ThreadSanitizer cannot see: as a device is made, one of its
         * threads destroys a mutex that another of its threads locked, with none of our code on
         * either side. A suppression names single frames, so this one also hides a race between
         * our code and a driver call; such races are found by the window tests of the test
         * build and by the driver's own validation layer, which every Vulkan test loads. */
        "race:libvulkan_lvp.so\n";
}
