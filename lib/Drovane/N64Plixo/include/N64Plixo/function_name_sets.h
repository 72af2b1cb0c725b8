// Fixed sets of game function names that decide which functions stay untranslated.
// Membership is by exact, case-sensitive name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace N64Plixo {

struct FunctionNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

using FunctionNameSet = std::unordered_set<std::string, FunctionNameHash, std::equal_to<>>;

// Implemented natively by the runtime: such a game function is marked native and ignored.
extern const FunctionNameSet native_function_names;
// Not translated (when not native): library internals that only native functions use.
extern const FunctionNameSet ignored_function_names;
// C-library, decompression and compiler support routines; nothing consults it.
extern const FunctionNameSet library_function_names;

} // namespace N64Plixo
