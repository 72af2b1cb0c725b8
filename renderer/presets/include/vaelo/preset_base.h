#pragma once

#include <nlohmann/json.hpp>

#include "vaelo/preset_json.h"

namespace Vaelo {

// The base of every preset kind. Each kind reads and writes its own keys after the base's.
struct PresetBase {
    virtual ~PresetBase() = default;

    // "enabled", false when absent. A value that is not a boolean, or a preset that is not a
    // JSON object, raises PresetFormatError. False from a kind's override skips the entry.
    virtual bool readJson(const nlohmann::json& json) {
        enabled = readPresetMember(json, "enabled", false);
        return true;
    }

    virtual bool writeJson(nlohmann::json& json) const {
        json["enabled"] = enabled;
        return true;
    }

    bool enabled = true;
};

} // namespace Vaelo
