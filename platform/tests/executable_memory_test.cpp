/*
 * Writes machine code through one mapping of a code block and runs it through a second mapping of
 * the same memory; on Windows it also asks the system for the protection of both.
 */
#include "platform/executable_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(CodeMemory, CodeWrittenThroughOneViewRunsFromTheOther) {
    const platform::CodeMemory memory = platform::allocate_code_memory(100);
    ASSERT_TRUE(memory.valid());
    EXPECT_GT(memory.size, 0u);
    EXPECT_NE(memory.writable, memory.executable);
    // mov eax, imm32; ret
    const std::uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    platform::populate_code_memory(memory, 0, sizeof(code));
    std::memcpy(memory.writable, code, sizeof(code));
    auto run = reinterpret_cast<int (*)()>(memory.executable);
    EXPECT_EQ(run(), 42);
    // Patching shows through at once: the views share their memory.
    memory.writable[1] = 0x07;
    // Byte 1 is the lowest byte of the little-endian immediate, so storing 7 over 0x2A changes the
    // returned value and leaves the opcode alone.
    EXPECT_EQ(run(), 7);
    platform::release_code_memory(memory);
}

#ifdef _WIN32
TEST(CodeMemory, NoViewIsWritableAndExecutable) {
    const platform::CodeMemory memory = platform::allocate_code_memory(3 * 4096 + 1);
    ASSERT_TRUE(memory.valid());
    // The request of 12289 bytes is one more than three 4096-byte pages, so it rounds up to four,
    // 16384.
    EXPECT_EQ(memory.size, 4u * 4096);
    MEMORY_BASIC_INFORMATION writable{};
    MEMORY_BASIC_INFORMATION executable{};
    ASSERT_NE(VirtualQuery(memory.writable, &writable, sizeof(writable)), 0u);
    ASSERT_NE(VirtualQuery(memory.executable, &executable, sizeof(executable)), 0u);
    EXPECT_EQ(writable.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(executable.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    platform::release_code_memory(memory);
}
#endif

} // namespace
