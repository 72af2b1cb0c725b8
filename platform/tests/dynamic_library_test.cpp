/*
 * Loads a small test module through the library wrapper, calls a function found in it, and checks
 * what failed lookups and failed opens report.
 */
#include "platform/dynamic_library.h"
#include "test_support/build_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DynamicLibrary, LoadsByAbsolutePathAndFindsSymbols) {
    std::string error;
    auto lib = platform::DynamicLibrary::open(test_support::build_path(PLATFORM_TEST_MODULE_PATH), &error);
    ASSERT_TRUE(lib.loaded()) << error;
    auto answer = reinterpret_cast<int (*)()>(lib.symbol("platform_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.symbol("no_such_symbol"), nullptr);
    lib.close();
    EXPECT_FALSE(lib.loaded());
    // A name that resolved while the library was loaded must give null after the close, not a
    // stale address.
    EXPECT_EQ(lib.symbol("platform_test_answer"), nullptr);
}

TEST(DynamicLibrary, RefusesRelativePathsAndReportsMissingFiles) {
    std::string error;
    EXPECT_FALSE(platform::DynamicLibrary::open("platform_test_module.so", &error).loaded());
    EXPECT_NE(error.find("absolute"), std::string::npos);
    // Emptied so that text found afterwards can only come from the second open.
    error.clear();
    EXPECT_FALSE(platform::DynamicLibrary::open("/nonexistent/lib.so", &error).loaded());
    EXPECT_FALSE(error.empty());
}

} // namespace
