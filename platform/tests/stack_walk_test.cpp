/*
 * Checks the pieces a stack trace is built from: reading memory that may be inaccessible,
 * following saved frame pointers, mapping an address to a module and symbol, and turning paths and
 * symbols into readable text. The memory and frame cases build their own input, so the expected
 * results are exact. The lookup case instead loads a real shared library and compares what is
 * reported with the address obtained from the library itself.
 */
#include "platform/stack_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/virtual_memory.h"
#include "test_support/build_path.h"

namespace {

TEST(StackWalk, ReadMemoryStopsAtTheFirstUnreadablePage) {
    const std::size_t page = platform::page_size();
    auto* memory = static_cast<std::uint8_t*>(platform::reserve_address_space(2 * page));
    ASSERT_NE(memory, nullptr);
    // Only the first of the two reserved pages is opened, so the boundary between readable and
    // unreadable memory falls exactly at memory + page.
    ASSERT_TRUE(platform::protect_read_write(memory, page));
    for (std::size_t i = 0; i < page; ++i) {
        memory[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The filler byte shows whether the read touched the second half of the buffer.
    std::vector<std::uint8_t> copy(2 * page, 0xEE);
    const auto address = reinterpret_cast<std::uintptr_t>(memory);

    EXPECT_EQ(platform::read_memory(address, copy.data(), 2 * page), page);
    EXPECT_EQ(std::memcmp(copy.data(), memory, page), 0);
    EXPECT_EQ(copy[page], 0xEE) << "nothing is written past what could be read";
    // Starting 24 bytes before the boundary, a 64-byte request is cut to 24 rather than refused as
    // a whole.
    EXPECT_EQ(platform::read_memory(address + page - 24, copy.data(), 64), 24u);
    EXPECT_EQ(platform::read_memory(address + page, copy.data(), 8), 0u);
    EXPECT_EQ(platform::read_memory(address, copy.data(), 0), 0u);
    EXPECT_TRUE(platform::release_address_space(memory, 2 * page));
}

// An rbp chain laid out by hand: the walk follows it while each frame lies above the last and
// stops at the first frame that does not.
TEST(StackWalk, FrameChainEndsAtAFrameThatDoesNotLieAbove) {
    alignas(16) std::uintptr_t stack[8] = {};
    const auto at = [&](int i) { return reinterpret_cast<std::uintptr_t>(&stack[i]); };
    // Each frame is a pair: the address of the caller's frame, then the return address.
    stack[0] = at(2), stack[1] = 0x1111; // innermost frame
    stack[2] = at(4), stack[3] = 0x2222;
    stack[4] = at(0), stack[5] = 0x3333; // points back down: no frame chain beyond
    std::uintptr_t out[8] = {};
    // The walk visits at(0), at(2) and at(4). The third return address still counts, because the
    // frame holding it lies above the last; it is the link from there back to at(0) that ends the
    // walk.
    ASSERT_EQ(platform::walk_return_addresses(at(0), out, 8), 3u);
    EXPECT_EQ(out[0], 0x1111u);
    EXPECT_EQ(out[1], 0x2222u);
    EXPECT_EQ(out[2], 0x3333u);
    EXPECT_EQ(platform::walk_return_addresses(at(0), out, 2), 2u) << "the limit holds";
    EXPECT_EQ(platform::walk_return_addresses(at(0) + 4, out, 8), 0u) << "misaligned";
    EXPECT_EQ(platform::walk_return_addresses(0, out, 8), 0u);
}

TEST(StackWalk, LocateCodeNamesTheModuleAndItsExportedSymbol) {
    std::string error;
    const std::filesystem::path module_path = test_support::build_path(PLATFORM_TEST_MODULE_PATH);
    auto module = platform::DynamicLibrary::open(module_path, &error);
    ASSERT_TRUE(module.loaded()) << error;
    const auto answer = reinterpret_cast<std::uintptr_t>(module.symbol("platform_test_answer"));
    ASSERT_NE(answer, 0u);

    platform::CodeLocation location;
    // One byte past the entry point, as a return address lies inside a function and not at its
    // start. The lookup must still report the start as symbol_address.
    ASSERT_TRUE(platform::locate_code(answer + 1, location));
    ASSERT_NE(location.module_path, nullptr);
    EXPECT_EQ(std::filesystem::path(location.module_path).filename(), module_path.filename());
    EXPECT_NE(location.module_base, platform::executable_base());
    EXPECT_LE(location.module_base, answer);
    ASSERT_NE(location.symbol, nullptr);
    EXPECT_STREQ(location.symbol, "platform_test_answer");
    EXPECT_EQ(location.symbol_address, answer);

    // The program's own code lies in the executable; the heap in no module at all.
    ASSERT_TRUE(platform::locate_code(reinterpret_cast<std::uintptr_t>(&platform::executable_base), location));
    EXPECT_EQ(location.module_base, platform::executable_base());
    const auto heap = std::make_unique<int>(0);
    EXPECT_FALSE(platform::locate_code(reinterpret_cast<std::uintptr_t>(heap.get()), location));
}

TEST(StackWalk, ModuleFileNameIsWhatFollowsTheLastSeparatorOfEitherKind) {
    // In the mixed case the last separator is a slash that follows a backslash, so searching for
    // one kind alone is not enough. A path ending in a separator leaves an empty name, which
    // becomes "?" just like an empty or null path.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", "libc.so.6"},
        {"C:\\Games\\Plixo\\plixo.exe", "plixo.exe"},
        {"C:/Games\\mixed/plixo.exe", "plixo.exe"},
        {"\\\\?\\C:\\long path\\mod.dll", "mod.dll"},
        {"plixo.exe", "plixo.exe"},
        {"C:\\Games\\", "?"},
        {"", "?"},
        {nullptr, "?"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_STREQ(platform::module_file_name(path), name) << (path != nullptr ? path : "(null)");
    }
}

TEST(StackWalk, ReadableSymbolNamesDemangleCxxNames) {
    // In the mangled form each name follows its length, 8 for platform and 15 for executable_base,
    // and the final v means no parameters.
    EXPECT_EQ(platform::readable_symbol_name("_ZN8platform15executable_baseEv"), "platform::executable_base()");
    // An extern "C" name is not mangled, so it comes back unchanged.
    EXPECT_EQ(platform::readable_symbol_name("platform_test_answer"), "platform_test_answer");
    EXPECT_EQ(platform::readable_symbol_name(nullptr), "");
}

} // namespace
