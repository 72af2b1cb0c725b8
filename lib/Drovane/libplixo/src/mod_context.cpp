#include "plixo/mod_context.h"

#include <array>
#include <string_view>

namespace plixo {
namespace {

constexpr std::array<std::string_view, 18> kOpenStatusTexts = {
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum plixo version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
};

constexpr std::array<std::string_view, 6> kLoadStatusTexts = {
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
};

template <std::size_t N>
std::string describe(const std::array<std::string_view, N>& texts, std::int32_t value, std::string_view unknown) {
    if (value >= 0 && static_cast<std::size_t>(value) < N) {
        return std::string(texts[static_cast<std::size_t>(value)]);
    }
    return std::string(unknown) + std::to_string(value);
}

} // namespace

std::string describe_mod_open_status(ModOpenStatus status) {
    return describe(kOpenStatusTexts, static_cast<std::int32_t>(status), "Unknown mod opening error: ");
}

std::string describe_mod_load_status(ModLoadStatus status) {
    return describe(kLoadStatusTexts, static_cast<std::int32_t>(status), "Unknown mod loading error ");
}

ModContext::ModContext() {
    // Packages of code mods.
    container_types_.emplace("pxm", ModContainerType{{}, true});
}

std::uint64_t ModContext::register_content_type(ModContentType type) {
    content_types_.push_back(std::move(type));
    return content_types_.size() - 1;
}

bool ModContext::register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                                         bool code_container) {
    if (extension.find('.') != std::string_view::npos) {
        return false;
    }
    for (const std::uint64_t id : content_types) {
        if (id >= content_types_.size()) {
            return false;
        }
    }
    container_types_.insert_or_assign(std::string(extension),
                                      ModContainerType{std::move(content_types), code_container});
    return true;
}

const ModContainerType* ModContext::find_container_type(std::string_view extension) const {
    const auto it = container_types_.find(extension);
    return it != container_types_.end() ? &it->second : nullptr;
}

std::vector<ModOpenError> ModContext::scan_mod_folder(const std::filesystem::path& /*mods_folder*/) {
    // No package kind can be opened yet, so there is nothing to refuse either.
    return {};
}

void ModContext::load_mods_config() {}

std::vector<ModLoadFailure> ModContext::load_mods(const GameEntry& /*entry*/, std::uint8_t* /*rdram*/,
                                                  std::uint32_t /*load_address*/, std::uint32_t& used) {
    // No mod is open, so none is enabled and none takes guest memory.
    used = 0;
    return {};
}

} // namespace plixo
