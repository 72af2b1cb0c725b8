#include "plixo/mod_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/guest_heap.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "plixo/save.h"
#include "thalvix/error.h"

namespace plixo::mods {
namespace {

constexpr const char* kSourcePath = "lib/Drovane/libplixo/src/mod_exports";
constexpr std::uint64_t kWindowSize = platform::kRdramWindowSize;
// No option id, file name or mod id comes near this; a longer text is a pointer gone astray.
constexpr std::uint64_t kMaxStringBytes = std::uint64_t{1} << 20;

// Who called an export, for the message that ends the program over a bad argument.
struct Caller {
    const char* export_name;
    std::optional<std::uint64_t> mod; // unknown for the plain exports
};

[[noreturn]] void reject_argument(const Caller& caller, const std::string& problem, int line) {
    std::string mod = "A mod";
    if (caller.mod) {
        const std::string id = get_mod_id(*caller.mod);
        mod = id.empty() ? fmt::format("Mod {}", *caller.mod) : fmt::format("Mod \"{}\"", id);
    }
    const std::string message = fmt::format("Fatal error in mod - {} passed {} {}", mod, caller.export_name, problem);
    thalvix::report_error(message.c_str());
    thalvix::fatal_exit(kSourcePath, line, caller.export_name, 1);
}

// The zero-terminated text at the guest address in `reg`.
std::string read_export_string(std::uint8_t* rdram, std::uint64_t reg, const Caller& caller) {
    const auto address = static_cast<std::uint32_t>(reg);
    const std::uint64_t offset = rdram_offset(address);
    if (offset < kWindowSize) {
        const std::uint64_t limit = std::min(kWindowSize - offset, kMaxStringBytes);
        std::string text;
        for (std::uint64_t i = 0; i < limit; ++i) {
            const char byte = static_cast<char>(rdram[(offset + i) ^ 3u]);
            if (byte == '\0') {
                return text;
            }
            text.push_back(byte);
        }
    }
    reject_argument(caller, fmt::format("a text at 0x{:08X} that does not end within guest memory", address), __LINE__);
}

// The guest word at the address in `reg`, which must be aligned and inside guest memory.
std::uint32_t& guest_word(std::uint8_t* rdram, std::uint64_t reg, const Caller& caller) {
    const auto address = static_cast<std::uint32_t>(reg);
    if ((address & 3u) != 0 || std::uint64_t{rdram_offset(address)} + 4 > kWindowSize) {
        reject_argument(
            caller, fmt::format("the word address 0x{:08X}, which is not an aligned address in guest memory", address),
            __LINE__);
    }
    return mem_u32(rdram, address);
}

// A copy of `text` on the guest heap in a block of its length rounded down to 16 plus 16
// bytes (room for the terminator), as a value for v0; 0 when the heap has no room.
std::uint64_t copy_to_guest(std::uint8_t* rdram, const std::string& text) {
    if (text.size() > kMaxStringBytes) {
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::uint32_t address = guest_alloc_address(rdram, (length & ~15u) + 16);
    if (address == 0) {
        return 0;
    }
    copy_to_rdram(rdram, address, reinterpret_cast<const std::uint8_t*>(text.data()), length);
    mem_u8(rdram, address + length) = 0;
    return sign_extend_32(address);
}

std::uint64_t copy_path_to_guest(std::uint8_t* rdram, const std::filesystem::path& path) {
    std::filesystem::path full = path;
    if (!path.empty()) {
        // A failure here is a system error that guest code cannot handle either; the path is
        // then handed over as the runtime holds it.
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (!error) {
            full = std::move(absolute);
        }
    }
    return copy_to_guest(rdram, platform::path_to_utf8(full));
}

// Truncates toward zero; values beyond the 32-bit range saturate and NaN gives 0, where a
// plain conversion would be undefined.
std::int32_t truncate_to_int32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

ConfigValue config_value(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod, const char* export_name) {
    return get_mod_config_value(mod, read_export_string(rdram, ctx->r4, {export_name, mod}));
}

void plixo_get_config_u32(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const ConfigValue value = config_value(rdram, ctx, mod, "plixo_get_config_u32");
    std::uint32_t result = 0;
    if (const auto* index = std::get_if<std::uint32_t>(&value)) {
        result = *index;
    } else if (const auto* number = std::get_if<double>(&value)) {
        result = static_cast<std::uint32_t>(truncate_to_int32(*number));
    }
    ctx->r2 = sign_extend_32(result);
}

void plixo_get_config_double(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const ConfigValue value = config_value(rdram, ctx, mod, "plixo_get_config_double");
    ctx->f0.u64 = 0;
    if (const auto* index = std::get_if<std::uint32_t>(&value)) {
        ctx->f0.d = static_cast<double>(*index);
    } else if (const auto* number = std::get_if<double>(&value)) {
        ctx->f0.d = *number;
    }
}

void plixo_get_config_string(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const ConfigValue value = config_value(rdram, ctx, mod, "plixo_get_config_string");
    const auto* text = std::get_if<std::string>(&value);
    ctx->r2 = text != nullptr ? copy_to_guest(rdram, *text) : 0;
}

void plixo_free_config_string(std::uint8_t* rdram, plixo_context* ctx) {
    guest_free_address(rdram, static_cast<std::uint32_t>(ctx->r4));
}

void plixo_get_mod_version(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const Caller caller{"plixo_get_mod_version", mod};
    std::uint32_t& major = guest_word(rdram, ctx->r4, caller);
    std::uint32_t& minor = guest_word(rdram, ctx->r5, caller);
    std::uint32_t& patch = guest_word(rdram, ctx->r6, caller);
    const ModVersion version = get_mod_version(mod);
    major = version.major;
    minor = version.minor;
    patch = version.patch;
}

void plixo_change_save_file(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const std::string name = read_export_string(rdram, ctx->r4, {"plixo_change_save_file", mod});
    // Each mod's files live in a folder named after it, so two mods never share one by name.
    switch_save_file(get_mod_id(mod), name);
}

void plixo_get_save_file_path(std::uint8_t* rdram, plixo_context* ctx) {
    ctx->r2 = copy_path_to_guest(rdram, save_file_path());
}

void plixo_get_mod_folder_path(std::uint8_t* rdram, plixo_context* ctx) {
    ctx->r2 = copy_path_to_guest(rdram, get_mods_folder());
}

void plixo_get_mod_file_path(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    ctx->r2 = copy_path_to_guest(rdram, get_mod_file_path(mod));
}

void plixo_is_dependency_met(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t mod) {
    const std::string id = read_export_string(rdram, ctx->r4, {"plixo_is_dependency_met", mod});
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(is_dependency_met(mod, id)));
}

} // namespace

void register_config_exports() {
    overlays::register_caller_aware_export("plixo_get_config_u32", plixo_get_config_u32);
    overlays::register_caller_aware_export("plixo_get_config_double", plixo_get_config_double);
    overlays::register_caller_aware_export("plixo_get_config_string", plixo_get_config_string);
    overlays::register_export("plixo_free_config_string", plixo_free_config_string);
    overlays::register_caller_aware_export("plixo_get_mod_version", plixo_get_mod_version);
    overlays::register_caller_aware_export("plixo_change_save_file", plixo_change_save_file);
    overlays::register_export("plixo_get_save_file_path", plixo_get_save_file_path);
    overlays::register_export("plixo_get_mod_folder_path", plixo_get_mod_folder_path);
    overlays::register_caller_aware_export("plixo_get_mod_file_path", plixo_get_mod_file_path);
    overlays::register_caller_aware_export("plixo_is_dependency_met", plixo_is_dependency_met);
}

} // namespace plixo::mods
