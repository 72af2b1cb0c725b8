#pragma once

// The ROM of the test game: a cartridge header with the big-endian magic and the name
// "PLIXO TEST", then a fixed byte pattern. The ROM writer and the test build of the program
// both build it here, so the digest the test entry expects is the digest of the stored file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace app_test {

inline constexpr const char* kTestGameId = "qx.test";
inline constexpr const char* kTestGameName = "PLIXO TEST";

inline std::vector<std::uint8_t> make_test_game_rom() {
    std::vector<std::uint8_t> rom(0x2000);
    for (std::size_t i = 0; i < rom.size(); i++) {
        rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), magic, sizeof(magic));
    std::memset(rom.data() + 0x20, ' ', 20);
    std::memcpy(rom.data() + 0x20, kTestGameName, std::strlen(kTestGameName));
    return rom;
}

} // namespace app_test
