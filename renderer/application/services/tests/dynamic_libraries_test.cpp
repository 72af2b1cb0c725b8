#include "vaelo/dynamic_libraries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dynamic_library.h"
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

// A test library's file name on this system.
std::string libraryFile(const char* base) {
    return std::string(base) + platform::kDynamicLibraryExtension;
}

// What the loader prints for a required library it could not load from the program's folder.
std::string missingLibraryMessage(const std::string& fileName) {
    const std::string path = (platform::executable_path().parent_path() / fileName).string();
#ifdef _WIN32
    // ERROR_MOD_NOT_FOUND
    return "LoadLibraryW with path " + path + " failed with error code 0x7E\n";
#else
    return "dlopen with path " + path + " failed: " + path +
           ": cannot open shared object file: No such file or directory\n";
#endif
}

#ifdef _WIN32
// The shader compiler's libraries in order, the first required one missing (no test program
// has it beside itself) ending the load.
TEST(DynamicLibraries, ThisPlatformLoadsTheShaderCompilerWhoseFirstLibraryIsMissingHere) {
    const auto table = Vaelo::shaderCompilerLibraries();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_STREQ(table[0].fileName, "dxil.dll");
    EXPECT_STREQ(table[1].fileName, "dxcompiler.dll");
    EXPECT_TRUE(table[0].required && table[1].required);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vaelo::loadDynamicLibraries());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missingLibraryMessage("dxil.dll"));
}
#else
TEST(DynamicLibraries, ThisPlatformLoadsNone) {
    EXPECT_TRUE(Vaelo::shaderCompilerLibraries().empty());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vaelo::loadDynamicLibraries());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
#endif

// The test libraries are built beside the test program, the module that holds the code.
TEST(DynamicLibraries, LoadsEachFromTheProgramFolderInOrder) {
    const std::string first = libraryFile("vaelo_test_library_first");
    const std::string missing = libraryFile("vaelo_test_library_optional_missing");
    const std::string second = libraryFile("vaelo_test_library_second");
    const DynamicLibraryEntry table[] = {{first.c_str(), true}, {missing.c_str(), false}, {second.c_str(), true}};
    const Outcome outcome = load(table);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(marked("VAELO_TEST_LIBRARY_first_LOADED"));
    EXPECT_TRUE(marked("VAELO_TEST_LIBRARY_second_LOADED"));
}

TEST(DynamicLibraries, AMissingRequiredLibraryStopsTheLoad) {
    const std::string missing = libraryFile("vaelo_test_library_missing");
    const std::string third = libraryFile("vaelo_test_library_third");
    const DynamicLibraryEntry table[] = {{missing.c_str(), true}, {third.c_str(), true}};
    const Outcome outcome = load(table);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors, missingLibraryMessage(missing));
    EXPECT_FALSE(marked("VAELO_TEST_LIBRARY_third_LOADED"));
}

} // namespace
