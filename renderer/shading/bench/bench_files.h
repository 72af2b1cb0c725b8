#pragma once

// What the pack benchmarks share: the process's memory as /proc tells it, and writing a file whole.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Vaelo::bench {

// Kibibytes of the process's memory as /proc reports them ("VmRSS:", "VmHWM:").
inline std::uint64_t procStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace Vaelo::bench
