#pragma once

#include <map>
#include <string>

namespace Vaelo {

// The presets of one kind by name. Names are unique and ordered byte-wise (a prefix first):
// the order of the editor's list, of the saved file and of the draw-call matching.
template <typename Preset> struct PresetLibrary { std::map<std::string, Preset> presetMap; };

} // namespace Vaelo
