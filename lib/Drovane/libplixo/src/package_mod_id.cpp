#include "package_mod_id.h"

#include <cstdio>

#include "platform/utf_conversion.h"

namespace plixo::mods {

std::string package_mod_id(const std::filesystem::path& package) {
    const std::string name = package.stem().string();
    std::string id;
    id.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = platform::utf8_sequence_length(name.data() + at, name.size() - at);
        const auto byte = static_cast<unsigned char>(name[at]);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", byte);
            id += escaped;
            ++at;
        } else {
            id.append(name, at, length);
            at += length;
        }
    }
    return id;
}

} // namespace plixo::mods
