#pragma once

// Reading one JSON value from a file the program keeps (the settings files, "mods.json", the
// mods' configuration files), as every reader of them parses it.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/safe_file.h"

namespace plixo {

// Parses one JSON value from an opened file, which the call takes over. Comments are not JSON
// here; once a complete value has been read, what follows it is not examined. False when the
// file did not open or holds no JSON value; `error`, when given, then says why.
bool parse_json_stream(platform::InputFile stream, nlohmann::json& out, std::string* error = nullptr);

} // namespace plixo
