#include "platform/open_folder.h"

#include "platform/helper_program.h"

namespace platform {

bool open_folder(const std::filesystem::path& folder) {
    // An argument vector, no shell: the folder's name cannot change what runs.
    return start_helper_program({folder_opener_program(), folder.string()});
}

const char* folder_opener_program() {
    return "xdg-open";
}

} // namespace platform
