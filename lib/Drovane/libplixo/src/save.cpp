/*
 * Gives the rest of the program free functions over one process-wide SaveStore: they choose its
 * file, size it for the game's save type, and hand reads, writes and fills on to it. Every path is
 * built as the saves folder, an optional subfolder, then the name with ".bin". init_saves reads
 * the save type, so the type has to be set before it runs. switch_save_file checks its names
 * before it lets the store change files.
 */
#include "plixo/save.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/printable_text.h"
#include "plixo/config_path.h"
#include "thalvix/error.h"
#include "thalvix/exit_flag.h"

namespace plixo {
namespace {

// Spelled-out ranges keep the answer independent of the locale, and a byte of a UTF-8 sequence
// simply matches none of them.
bool is_plain_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The name as it may appear in a log line: its start, control characters escaped.
std::string printable(std::string_view text) {
    return platform::printable_text(text, platform::Escaped::Controls, 128);
}

bool lies_under(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

std::filesystem::path saves_folder() {
    return config_path() / "saves";
}

std::filesystem::path compose_save_path(std::string_view subfolder, std::string_view name) {
    std::filesystem::path path = saves_folder();
    if (!subfolder.empty()) {
        path /= subfolder;
    }
    // The ending is appended, not substituted: "game.v2" becomes "game.v2.bin".
    return path / (std::string(name) + ".bin");
}

} // namespace

std::size_t save_buffer_size(SaveType type) {
    switch (type) {
    case SaveType::None:
        return 0;
    case SaveType::Eep4k:
        return 512;
    case SaveType::Eep16k:
        return 2048;
    case SaveType::Sram:
        return 32768;
    case SaveType::Flashram:
    // Shares the largest size, so offsets that are valid for any single type fit as well.
    case SaveType::AllowAll:
        return 131072;
    }
    return 0;
}

SaveStore& process_saves() {
    // Never destroyed: a fatal exit may flush it while static objects are torn down.
    static auto* const store = new SaveStore;
    return *store;
}

void init_saves(std::string_view game_id) {
    // Called for its side effect. The path must be set before load_save_file reads from it, and
    // the size before that too, because a load takes in no more bytes than the buffer holds.
    save_path_for({}, game_id);
    process_saves().resize(save_buffer_size(get_save_type()));
    load_save_file();
    // A repeated call finds the writer running, so the exit flush is registered once per started
    // writer.
    if (!process_saves().writer_running()) {
        process_saves().start_writer(&thalvix::exit_flag());
        thalvix::register_pre_exit_flush([] { process_saves().write_file(true); });
    }
}

// Also points the store at the path. The buffer keeps its contents until a load follows.
std::filesystem::path save_path_for(std::string_view subfolder, std::string_view name) {
    std::filesystem::path path = compose_save_path(subfolder, name);
    process_saves().set_path(path);
    return path;
}

std::filesystem::path save_file_path() {
    return process_saves().path();
}

bool load_save_file() {
    return process_saves().load();
}

bool is_plain_save_name(std::string_view name) {
    return !name.empty() && name.find("..") == std::string_view::npos &&
           std::all_of(name.begin(), name.end(), is_plain_name_char);
}

bool switch_save_file(std::string_view subfolder, std::string_view name) {
    // An empty subfolder is valid and means the saves folder itself; an empty name is not.
    const bool plain = is_plain_save_name(name) && (subfolder.empty() || is_plain_save_name(subfolder));
    const std::filesystem::path path = compose_save_path(subfolder, name);
    if (!plain || !lies_under(saves_folder(), path)) {
        std::fprintf(stderr,
                     "[WARN] Rejected save file \"%s\" of mod \"%s\": names may hold only letters, digits, '.', '_' "
                     "and '-'\n",
                     printable(name).c_str(), printable(subfolder).c_str());
        return false;
    }
    // "CON" would become CON.bin, which Windows opens as the console: the saves would be lost.
    if (platform::is_device_name(std::string(name) + ".bin") || platform::is_device_name(subfolder)) {
        std::fprintf(stderr, "[WARN] Rejected save file \"%s\" of mod \"%s\": Windows reserves the name for a device\n",
                     printable(name).c_str(), printable(subfolder).c_str());
        return false;
    }
    return process_saves().switch_file(path);
}

bool save_read(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count) {
    return process_saves().read(rdram, guest, offset, count);
}

bool save_write(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count) {
    return process_saves().write(rdram, guest, offset, count);
}

bool save_write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count) {
    return process_saves().write_bytes(bytes, offset, count);
}

bool save_fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value) {
    return process_saves().fill(offset, count, value);
}

// True also when nothing was pending, in which case the file is not touched.
bool write_save_file() {
    return process_saves().write_file();
}

void stop_save_writer() {
    process_saves().stop_writer();
}

} // namespace plixo
