#pragma once

// "graphics.json": the fields of thalvix::renderer::GraphicsConfig under their own names.
// The values live in the console OS services' current configuration, read and replaced as a
// whole through the settings hooks.
//
// Keys (default when absent): res_option ("Auto"), wm_option ("Windowed"), hr_option
// ("Clamp16x9"), api_option ("D3D12"), ds_option (1, limited to 1..32), ar_option ("Expand"),
// msaa_option ("MSAA2X"), rr_option ("Original"), hpfb_option ("Auto"), rr_manual_value (60,
// limited to 10..1000), developer_mode (false), shader_option ("Off").

#include <filesystem>

#include <nlohmann/json.hpp>

#include "thalvix/graphics_config.h"

namespace plixo {

// What a reset stores. It differs from the read defaults only in the API, which is "Auto":
// the renderer then picks, and the next start reads "Auto" as "D3D12".
thalvix::renderer::GraphicsConfig default_graphics_config();

// Every field by name: the nine options as words, the two numbers as integers and
// developer_mode as a boolean.
void graphics_config_to_json(nlohmann::json& out, const thalvix::renderer::GraphicsConfig& config);
// Every field from `config`, or its default when absent or unusable.
void graphics_config_from_json(const nlohmann::json& config, thalvix::renderer::GraphicsConfig& out);

// The current configuration, as the file holds it.
nlohmann::json graphics_config_json();
// Writes graphics_config_json(). The result of the write.
bool save_graphics_config(const std::filesystem::path& path);
// Reads the file (or its backup) and stores the configuration it holds, with the API limited
// to the two back ends ("D3D12" unless the file says "Vulkan"). False, storing nothing, when
// neither file parses.
bool load_graphics_config(const std::filesystem::path& path);
// Stores default_graphics_config().
void reset_graphics_config();

} // namespace plixo
