#pragma once

// The renderer's data folder and the files it keeps there.

#include <filesystem>
#include <string_view>

namespace Vaelo {

struct ApplicationPaths {
    // The renderer's data folder; empty when there is none.
    std::filesystem::path dataPath;
    // "vaelo.json" in the data folder: the renderer's user configuration.
    std::filesystem::path configurationPath;
    // "vaelo-imgui.ini" in the data folder: the inspector's window layout.
    std::filesystem::path imguiPath;

    // The user's local application-data folder joined with `appId`; empty when the system
    // names no such folder.
    static std::filesystem::path localAppDataPath(std::string_view appId);

    // Takes `folder` as the data folder. The file paths follow a non-empty folder; an empty
    // one leaves them as they were.
    void setDataPath(const std::filesystem::path& folder);
    bool isEmpty() const { return dataPath.empty(); }
};

} // namespace Vaelo
