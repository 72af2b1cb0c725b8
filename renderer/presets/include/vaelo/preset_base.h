#pragma once

namespace Vaelo {

// The base of every preset kind.
struct PresetBase {
    virtual ~PresetBase() = default;

    bool enabled = true;
};

} // namespace Vaelo
