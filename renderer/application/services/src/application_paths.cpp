/*
 * Builds the paths of the per-user data folder and of the two files kept in it.
 */
#include "vaelo/application_paths.h"

#include "platform/paths.h"

namespace Vaelo {
namespace {

const std::filesystem::path kConfigurationFileName = "vaelo.json";
const std::filesystem::path kImguiFileName = "vaelo-imgui.ini";

} // namespace

std::filesystem::path ApplicationPaths::localAppDataPath(std::string_view appId) {
    const auto folder = platform::local_app_data_folder();
    // Empty when the platform names no such folder.
    return folder ? *folder / std::filesystem::path(appId) : std::filesystem::path();
}

void ApplicationPaths::setDataPath(const std::filesystem::path& folder) {
    dataPath = folder;
    // An empty folder leaves both file paths as they were.
    if (!dataPath.empty()) {
        configurationPath = dataPath / kConfigurationFileName;
        imguiPath = dataPath / kImguiFileName;
    }
}

} // namespace Vaelo
