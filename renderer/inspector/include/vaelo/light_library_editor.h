#pragma once

// Helpers of the light presets' editor (the light kind of PresetLibraryEditor): unique light
// names and the spot cones it draws into the 3D overlay.

#include <map>
#include <string>

#include "im3d.h"
#include "vaelo/preset_lights.h"

namespace Vaelo {

// A name no light of `lights` has, made from `base`. A base ending in a decimal digit counts up
// its run of trailing digits as text (point_09 gives point_10, 99 gives 100; the base itself
// is never returned); any other base, the empty one included, gets "_000", "_001", ... appended.
std::string makeUniqueLightName(const std::map<std::string, PresetLights::Light>& lights, const std::string& base);

// One spot cone of half-angle arccos(-cosine) into the 3D overlay, in the current colour:
// twenty circles about `direction` from the light to 2.85 x `direction`.
void drawSpotCone(const Im3d::Vec3& position, const Im3d::Vec3& direction, float cosine);

} // namespace Vaelo
