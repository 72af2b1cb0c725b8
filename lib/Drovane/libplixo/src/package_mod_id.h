#pragma once

// The mod id of a package that has no manifest (a texture pack): its file name without the
// extension. An id is a key of the registry, of "mods.json" (JSON text) and of
// mod_config/<id>.json, so it must be well-formed UTF-8 and printable, whatever bytes the file
// name holds: each byte that is not part of a well-formed UTF-8 sequence, and each control
// character, becomes "%XX" (its value in hexadecimal). The opener and the installer both name
// packages through this, so one package name gives one id everywhere and at every start.

#include <filesystem>
#include <string>

namespace plixo::mods {

std::string package_mod_id(const std::filesystem::path& package);

} // namespace plixo::mods
