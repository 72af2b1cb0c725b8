#include "data_folder.h"

#include <filesystem>

#include "platform/paths.h"
#include "plixo/config_path.h"
#include "plixo/runtime_services.h"

namespace app {

std::optional<std::string> prepare_data_folder() {
    // The runtime makes the same folders as it starts and cannot run without them; made here,
    // while nothing has started yet, a failure can still end the program in good order.
    try {
        plixo::prepare_mod_folders();
    } catch (const std::filesystem::filesystem_error& e) {
        const std::filesystem::path data = plixo::config_path();
        return "The folder \"" + platform::path_to_utf8(e.path1()) + "\" cannot be created: " + e.code().message() +
               ".\nThe program keeps its settings, saves and mods in its data folder" +
               (data.empty() ? std::string() : " \"" + platform::path_to_utf8(data) + "\"") +
               " and cannot start without it.";
    }
    return std::nullopt;
}

} // namespace app
