#include "plixo/mod_context.h"

namespace plixo {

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
