// Fuzz target: one candidate pack archive per call, opened, listed and read in full. Built as a
// libFuzzer program where the compiler has libFuzzer, otherwise driven by mutation_driver.cpp.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zip_pack_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file =
        std::filesystem::path(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                        : std::filesystem::temp_directory_path()) /
        ("vaelo_zip_pack_fuzz_" + std::to_string(getpid()) + ".vlz");
    static const int removeAtExit = std::atexit([] { std::filesystem::remove(file); });
    (void)removeAtExit;
    Vaelo::testing::exerciseZipPack(file, std::vector<uint8_t>(data, data + size));
    return 0;
}
