#pragma once

// The running game's save memory: one save store per process, its file under the data
// folder at "saves"/[subfolder/]<name>.bin, holding the raw save memory and nothing else.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "plixo/save_store.h"
#include "plixo/save_type.h"

namespace plixo {

// Bytes of save memory a cartridge of the type carries (0 for types it does not know).
std::size_t save_buffer_size(SaveType type);

// The process's save store.
SaveStore& process_saves();

// At game start, before the game's entry runs: the save file of `game_id` becomes current,
// the buffer is sized for the current save type and loaded, and the writer starts (ending
// once the runtime's exit flag is set). A fatal exit from then on writes pending changes
// before the process ends.
void init_saves(std::string_view game_id);

// Makes "saves"/[subfolder/]<name>.bin under the data folder the current save path and
// returns it.
std::filesystem::path save_path_for(std::string_view subfolder, std::string_view name);
std::filesystem::path save_file_path();
// Reloads the buffer from the current save file (see SaveStore::load).
bool load_save_file();

// Whether a mod-supplied name is usable as a file or folder name under "saves": letters,
// digits, '.', '_' and '-' only, not empty, and without "..".
bool is_plain_save_name(std::string_view name);

// A mod's request for another save file: `subfolder` is the mod's id, `name` the file's
// name without ".bin". Pending changes go to the current file first; then the new file
// becomes current and is loaded. A name or mod id that is not plain is rejected with one
// warning line and false, leaving the current file in place.
bool switch_save_file(std::string_view subfolder, std::string_view name);

// Game-thread accesses to the save buffer (see SaveStore); `guest` is a checked KSEG0
// address.
bool save_read(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count);
bool save_write(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count);
bool save_write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count);
bool save_fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value);

// Writes pending changes to the save file now.
bool write_save_file();

// At shutdown, after the exit flag is set: ends the writer, which writes what is pending.
void stop_save_writer();

} // namespace plixo
