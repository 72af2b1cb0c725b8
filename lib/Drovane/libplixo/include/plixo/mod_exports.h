#pragma once

// The runtime functions mod code imports by name from the dependency "*": its configuration
// values, its version, the save file and the mods folder, its own package, and whether a
// dependency was loaded. Those marked caller-aware learn the calling mod's index through the
// trampoline the mod loader binds them with.
//
//   plixo_get_config_u32      caller-aware  a0 option id -> v0 the value as a 32-bit integer
//   plixo_get_config_double   caller-aware  a0 option id -> f0 the value as a double
//   plixo_get_config_string   caller-aware  a0 option id -> v0 a copy of a String value, or 0
//   plixo_free_config_string  plain         a0 a string from these exports -> freed
//   plixo_get_mod_version     caller-aware  a0, a1, a2 word addresses <- major, minor, patch
//   plixo_change_save_file    caller-aware  a0 file name -> saves/<mod id>/<name>.bin is current
//   plixo_get_save_file_path  plain         v0 the current save file's absolute path
//   plixo_get_mod_folder_path plain         v0 the mods folder's absolute path
//   plixo_get_mod_file_path   caller-aware  v0 the calling mod's package's absolute path
//   plixo_is_dependency_met   caller-aware  a0 mod id -> v0 its DependencyStatus for the caller
//
// Returned texts are UTF-8 copies on the guest heap, 0 when the heap is full. Arguments are
// checked: a text must end within guest memory and 1 MiB, a word address must be aligned and
// inside guest memory; anything else ends the program naming the export and the mod.

namespace plixo::mods {

// Registers the ten exports; once, at runtime start, before mods are loaded.
void register_config_exports();

} // namespace plixo::mods
