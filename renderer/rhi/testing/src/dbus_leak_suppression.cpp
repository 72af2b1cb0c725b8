// SDL's video start-up opens a D-Bus connection whose allocations libdbus keeps for the life of
// the process; they are not ours to free. The leak checker of sanitised builds reads this list at
// start-up; nothing calls it by name, which is why the kit is an object library.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
