#include "data_folder.h"

#include <cstdio>
#include <filesystem>

#include "platform/exclusive_lock_file.h"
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

std::optional<std::string> lock_data_folder(platform::ExclusiveLockFile& lock) {
    const std::filesystem::path data = plixo::config_path();
    // Without a data folder the files lie in the current folder, the program's own.
    const std::string named =
        data.empty() ? std::string("in the program's folder") : "\"" + platform::path_to_utf8(data) + "\"";
    const platform::LockFileResult result = lock.take(data / kDataFolderLockName);
    switch (result.outcome) {
    case platform::LockFileOutcome::Taken:
        return std::nullopt;
    case platform::LockFileOutcome::HeldElsewhere:
        // Two programs would each write the settings, saves and mods they read at their start
        // over what the other wrote since.
        return "The program is already running with the data folder " + named +
               ". Only one copy of the program can use its data folder at a time, or the copies would "
               "overwrite each other's settings and saves: this copy ends. Go on in the copy that is "
               "running, or close it and start the program again.";
    case platform::LockFileOutcome::Failed:
        break;
    }
    std::fprintf(stderr,
                 "[WARN] The data folder %s cannot be locked (%s): a second copy of the program started on it "
                 "would not be stopped\n",
                 named.c_str(), result.error.message().c_str());
    return std::nullopt;
}

} // namespace app
