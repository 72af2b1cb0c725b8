#pragma once

// The data folder, which start-up makes before anything is read from it or written to it.

#include <optional>
#include <string>

namespace app {

// Makes the data folder (the runtime's config path) with the folders the runtime keeps in it.
// Nothing when they exist or were made; otherwise the text that tells the player which folder
// could not be made and why.
std::optional<std::string> prepare_data_folder();

} // namespace app
