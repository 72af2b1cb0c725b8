#include "vaelo/dynamic_libraries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace {

using Vaelo::DynamicLibraryEntry;

struct Outcome {
    bool result = false;
    std::string errors;
};

Outcome load(std::span<const DynamicLibraryEntry> libraries) {
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.result = Vaelo::loadDynamicLibraries(libraries);
    outcome.errors = testing::internal::GetCapturedStderr();
    return outcome;
}

bool marked(const char* mark) {
    return std::getenv(mark) != nullptr;
}

TEST(DynamicLibraries, ThisPlatformLoadsNone) {
    EXPECT_TRUE(Vaelo::shaderCompilerLibraries().empty());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vaelo::loadDynamicLibraries());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The test libraries are built beside the test program, the module that holds the code.
TEST(DynamicLibraries, LoadsEachFromTheProgramFolderInOrder) {
    const DynamicLibraryEntry table[] = {{"vaelo_test_library_first.so", true},
                                         {"vaelo_test_library_optional_missing.so", false},
                                         {"vaelo_test_library_second.so", true}};
    const Outcome outcome = load(table);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(marked("VAELO_TEST_LIBRARY_first_LOADED"));
    EXPECT_TRUE(marked("VAELO_TEST_LIBRARY_second_LOADED"));
}

TEST(DynamicLibraries, AMissingRequiredLibraryStopsTheLoad) {
    const DynamicLibraryEntry table[] = {{"vaelo_test_library_missing.so", true},
                                         {"vaelo_test_library_third.so", true}};
    const Outcome outcome = load(table);
    EXPECT_FALSE(outcome.result);
    const std::string path = (platform::executable_path().parent_path() / "vaelo_test_library_missing.so").string();
    EXPECT_EQ(outcome.errors, "dlopen with path " + path + " failed: " + path +
                                  ": cannot open shared object file: No such file or directory\n");
    EXPECT_FALSE(marked("VAELO_TEST_LIBRARY_third_LOADED"));
}

} // namespace
