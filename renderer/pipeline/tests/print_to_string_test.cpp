#include "vaelo/print_to_string.h"

#include <gtest/gtest.h>

namespace {

using Vaelo::printToString;

TEST(PrintToStringTest, FormatsMessagesOfAnyLength) {
    std::string out = "previous contents that must go";
    printToString(out,
                  "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than "
                  "the right coordinate. Only one column of pixels can be used.",
                  6u);
    EXPECT_EQ(out,
              "Texture tile #6: The tile uses horizontal clamp, but the left coordinate is a higher value than the "
              "right coordinate. Only one column of pixels can be used.");

    const std::string big(5000, 'x');
    EXPECT_EQ(printToString(out, "[%s|%d]", big.c_str(), -12), "[" + big + "|-12]");
    EXPECT_EQ(out.size(), big.size() + 6);
}

TEST(PrintToStringTest, EmptyOrFailedFormattingGivesAnEmptyString) {
    std::string out = "stale";
    EXPECT_TRUE(printToString(out, "%s", "").empty());
#ifndef _WIN32
    out = "stale";
    // A wide character the C locale cannot encode makes the C library report failure (Windows'
    // C library writes a stand-in for it instead).
    EXPECT_TRUE(printToString(out, "%ls", L"\u00e9").empty());
#endif
}

} // namespace
