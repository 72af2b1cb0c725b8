// Suppressions that ThreadSanitizer reads from the test program itself, so the threading
// suites run clean without any environment set up.
//
// The queue library keys its implicit producers by thread id. A console thread's host
// thread enqueues itself for clean-up as its last act; a host thread started after that one
// was joined may get the same id and take over its producer. The C library hands the id
// (and the thread's stack) over under its own lock, which ThreadSanitizer cannot see, so
// it reports the take-over as a race.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:moodycamel::ConcurrentQueue*::get_or_add_implicit_producer\n"
           "race:moodycamel::ConcurrentQueue*::ImplicitProducer::enqueue\n";
}
