/*
 * Checks the texts given for mod opening, mod loading and code loading statuses. One table drives
 * all three describe functions: small wrappers take a plain integer and cast it to the matching
 * enum, so rows for different enums share a type and can hold numbers that no status has.
 */
#include "plixo/mod_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plixo::mods;

struct TextCase {
    std::string (*describe)(std::int32_t);
    std::int32_t value;
    const char* text;
};

std::string open_text(std::int32_t value) {
    return describe_mod_open_status(static_cast<ModOpenStatus>(value));
}
std::string load_text(std::int32_t value) {
    return describe_mod_load_status(static_cast<ModLoadStatus>(value));
}
std::string code_text(std::int32_t value) {
    return describe_code_load_status(static_cast<CodeModLoadStatus>(value));
}

TEST(ModStatusText, NamesKnownCodesAndNumbersUnknownOnes) {
    // 18, 6 and 24 come right after the highest known code listed for their enum, so giving one of
    // them a text makes its row fail and need updating. The loading text has no colon before the
    // number, unlike the other two. INT32_MIN has no positive counterpart, so it also covers
    // printing the sign without negating the value.
    const TextCase cases[] = {
        {open_text, 0, "Good"},
        {open_text, 5, "Mod is missing a mod.json"},
        {open_text, 17, "Mod is for a different game"},
        {open_text, 18, "Unknown mod opening error: 18"},
        {open_text, -1, "Unknown mod opening error: -1"},
        {load_text, 0, "Good"},
        {load_text, 2, "Mod requires a newer version of this project"},
        {load_text, 5, "Failed to load mod code"},
        {load_text, 6, "Unknown mod loading error 6"},
        {load_text, -7, "Unknown mod loading error -7"},
        {code_text, 0, "Good"},
        {code_text, 1, "Code mod loading internal error"},
        {code_text, 9, "Failed to plixoile mod"},
        {code_text, 18, "Attempted to replace a function that's been patched by the base plixo"},
        {code_text, 23, "Mod DLL has an unsupported API version"},
        // An unknown code must never read as success.
        {code_text, 24, "Unknown code mod loading error: 24"},
        {code_text, -1, "Unknown code mod loading error: -1"},
        {code_text, INT32_MIN, "Unknown code mod loading error: -2147483648"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.describe(c.value), c.text) << c.value;
    }
}

} // namespace
