#pragma once

#include <nlohmann/json.hpp>

namespace Vaelo {

// The base of every preset kind. Each kind reads and writes its own keys after the base's.
struct PresetBase {
    virtual ~PresetBase() = default;

    // "enabled", false when absent. A value of the wrong type raises the JSON library's error.
    virtual bool readJson(const nlohmann::json& json) {
        enabled = json.value("enabled", false);
        return true;
    }

    virtual bool writeJson(nlohmann::json& json) const {
        json["enabled"] = enabled;
        return true;
    }

    bool enabled = true;
};

} // namespace Vaelo
