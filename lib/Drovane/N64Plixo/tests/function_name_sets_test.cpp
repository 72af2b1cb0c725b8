/*
 * Pins three sets of function names, native, ignored and library, by their sizes, by sample
 * lookups and by how they overlap.
 */
#include <N64Plixo/function_name_sets.h>

#include <gtest/gtest.h>

#include <string_view>

namespace N64Plixo {
namespace {

// A name added to or dropped from a set fails here even when no sample below mentions it, so a
// deliberate change to a list must update its count too.
TEST(FunctionNameSets, Sizes) {
    EXPECT_EQ(native_function_names.size(), 114u);
    EXPECT_EQ(ignored_function_names.size(), 355u);
    EXPECT_EQ(library_function_names.size(), 80u);
}

TEST(FunctionNameSets, Membership) {
    struct Case {
        std::string_view name;
        bool native, ignored, library;
    };
    // Flags are in the order native, ignored, library. The near misses expect false three times
    // because a lookup takes the whole name exactly: a prefix such as qx_ is not stripped.
    const Case cases[] = {
        {"osCreateThread", true, true, false},
        {"__osEnqueueThread", false, true, false},
        {"osPiReadIo", true, false, false},
        {"qx_osVirtualToPhysical", false, false, false},
        {"osVirtualToPhysical", true, true, false},
        // Letter case matters.
        {"oscreatethread", false, false, false},
        {"OSCREATETHREAD", false, false, false},
        {"__OSENQUEUETHREAD", false, false, false},
        // Double-underscore names are distinct from their single- or no-underscore look-alikes.
        {"__ull_div", true, true, false},
        {"_ull_div", false, false, false},
        {"ull_div", false, false, false},
        {"__ll_lshift", false, true, false},
        {"__osSetFpcCsr", true, true, false},
        {"osSetFpcCsr", false, false, false},
        {"__rmon", false, true, false},
        {"__rmonInit", false, true, false},
        {"__muldi3", false, false, true},
        {"_matherr", false, false, true},
        {"inflate", false, false, true},
        {"sinf", false, false, true},
        // Kept exactly as listed.
        {"longjmpfunc_8025C29C", false, true, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(native_function_names.contains(c.name), c.native) << c.name;
        EXPECT_EQ(ignored_function_names.contains(c.name), c.ignored) << c.name;
        EXPECT_EQ(library_function_names.contains(c.name), c.library) << c.name;
    }
}

// With the sizes above, 114 - 1 = 113 native names are also ignored, and the three sets hold 355 +
// 1 + 80 = 436 distinct names.
TEST(FunctionNameSets, OnlyOsPiReadIoIsNativeWithoutBeingIgnored) {
    std::size_t native_only = 0;
    for (const std::string& name : native_function_names) {
        if (!ignored_function_names.contains(name)) {
            ++native_only;
            EXPECT_EQ(name, "osPiReadIo");
        }
        EXPECT_FALSE(library_function_names.contains(name)) << name;
    }
    // The loop alone would also pass if osPiReadIo became ignored or left the native set; the
    // count rules that out.
    EXPECT_EQ(native_only, 1u);
    for (const std::string& name : library_function_names) {
        EXPECT_FALSE(ignored_function_names.contains(name)) << name;
    }
}

} // namespace
} // namespace N64Plixo
