#pragma once

// The mod id of a package that has no manifest (a texture pack): its file name without the
// extension. An id is a key of the registry, of "mods.json" (JSON text) and of
// mod_config/<id>.json, so it must be well-formed UTF-8 and printable, whatever bytes the file
// name holds, and two names must never share one. A name that is well-formed UTF-8 without
// control characters is its own id (stored files name packages by it). In any other name each
// byte that is not part of a well-formed UTF-8 sequence, each control character and each byte of
// a U+FFFD becomes U+FFFD followed by the byte's value in two capital hexadecimal digits; a name
// that holds such a sequence itself is escaped in full, so an escaped id is never a name's own.
// The opener and the installer both name packages through this, so one package name gives one
// id everywhere and at every start.

#include <filesystem>
#include <string>

namespace plixo::mods {

std::string package_mod_id(const std::filesystem::path& package);

} // namespace plixo::mods
