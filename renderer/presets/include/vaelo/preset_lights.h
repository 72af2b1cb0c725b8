#pragma once

#include "vaelo/preset_base.h"

namespace Vaelo {

// A named set of point and spot lights placed in the game's scenes. Its map of lights holds the
// renderer's 80-byte light record, which the frame pipeline's light estimate defines; the map
// joins the preset with the light presets' editor and file form.
struct PresetLights : PresetBase {};

} // namespace Vaelo
