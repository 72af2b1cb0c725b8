#pragma once

// Files for the preset tests: a folder of the test's own, removed afterwards, and whole-file
// reads and writes.

#include "platform/testing/scratch_folder.h"

namespace Vaelo::testing {

class PresetTestFolder : public platform::testing::ScratchFolder {
public:
    PresetTestFolder() : ScratchFolder("vaelo_presets") {}
};

inline std::string readFileText(const std::filesystem::path& path) {
    return platform::testing::read_text(path);
}

inline void writeFileText(const std::filesystem::path& path, std::string_view text) {
    platform::testing::write_text(path, text);
}

} // namespace Vaelo::testing
