#include "glue/crash_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/executable_memory.h"
#include "platform/stack_walk.h"
#include "platform/virtual_memory.h"
#include "support/fake_game_code.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// The address [first argument + second argument]: rcx + rdx in the Windows convention, rdi + rsi
// in the System V one.
#ifdef _WIN32
constexpr std::uint8_t kArgumentsSib = 0x11;
#else
constexpr std::uint8_t kArgumentsSib = 0x37;
#endif

// The shape of a translated function: a 32-bit store to rdram + offset (the two arguments), as
// generated code stores a guest word, at offset 4. Elsewhere an rbp frame surrounds it, which the
// walk follows. On Windows translated code comes with unwind tables, and code without one is a
// leaf to the system's exception dispatch and to the walk; a frame there would send both through
// the caller's saved rbp as if it were a return address, so the stand-in is a leaf behind four
// bytes of no-ops.
#ifdef _WIN32
constexpr std::array<std::uint8_t, 12> kStoreWordCode = {
    0x90, 0x90, 0x90, 0x90,                            // nop x4
    0xC7, 0x04, kArgumentsSib, 0x00, 0x00, 0x00, 0x00, // mov dword [rdram + offset], 0   (offset 4)
    0xC3,                                              // ret
};
// The same with a load: mov eax, [rcx + rdx] at offset 4.
constexpr std::array<std::uint8_t, 8> kLoadWordCode = {0x90, 0x90, 0x90, 0x90, 0x8B, 0x04, kArgumentsSib, 0xC3};
#else
constexpr std::array<std::uint8_t, 14> kStoreWordCode = {
    0x55,                                              // push rbp
    0x48, 0x89, 0xE5,                                  // mov rbp, rsp
    0xC7, 0x04, kArgumentsSib, 0x00, 0x00, 0x00, 0x00, // mov dword [rdram + offset], 0   (offset 4)
    0x5D,                                              // pop rbp
    0xC3,                                              // ret
    0x90,
};
// The same with a load: mov eax, [rdi + rsi] at offset 4.
constexpr std::array<std::uint8_t, 10> kLoadWordCode = {
    0x55, 0x48, 0x89, 0xE5, 0x8B, 0x04, kArgumentsSib, 0x5D, 0xC3, 0x90,
};
#endif

using GuestFunction = void (*)(std::uint8_t* rdram, std::uint64_t offset);

// Places `code` in executable memory and names it as a game function.
template <std::size_t N> GuestFunction place_generated_code(const std::array<std::uint8_t, N>& code) {
    const platform::CodeMemory memory = platform::allocate_code_memory(code.size());
    if (!memory.valid()) {
        return nullptr;
    }
    std::memcpy(memory.writable, code.data(), code.size());
    // Left in place: the process ends in the crash.
    new glue_test::FakeGameCode(reinterpret_cast<std::uintptr_t>(memory.executable),
                                reinterpret_cast<std::uintptr_t>(memory.executable) + code.size());
    return reinterpret_cast<GuestFunction>(memory.executable);
}

enum class Access { Write, Read, Execute };

// Crashes the way translated code would: a store or load past the RDRAM window, or a jump
// into guest data (a corrupted function pointer).
[[noreturn]] void crash_guest_access(Access access) {
    if (!glue::install_crash_filter()) {
        std::abort();
    }
    platform::RdramReservation reservation = platform::RdramReservation::create();
    std::uint8_t* rdram = reservation.rdram();
    const std::uint64_t outside_window = platform::kRdramWindowSize + 0x100;
    switch (access) {
    case Access::Write:
        place_generated_code(kStoreWordCode)(rdram, outside_window);
        break;
    case Access::Read:
        place_generated_code(kLoadWordCode)(rdram, outside_window);
        break;
    case Access::Execute:
        reinterpret_cast<GuestFunction>(rdram + 0x1000)(rdram, 0);
        break;
    }
    std::abort(); // not reached
}

class CrashFilterDeath : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashFilterDeath, StoreOutsideTheWindowNamesTheGameFunction) {
    EXPECT_DEATH(crash_guest_access(Access::Write),
                 glue_test::output_with("\\[qx\\] CRASH: exception 0x" + std::string(glue_test::kAccessFaultCode) +
                                        " at 0x[0-9a-f]+ \\(exe\\+0x[0-9A-F]+\\) in \\?\\+0x[0-9A-F]+, "
                                        "writing address 0x[0-9a-f]+\n"
                                        "\\[qx\\]   at game code func_80012340\\+0x4\n"
                                        "\\[qx\\]   at "));
}

TEST_F(CrashFilterDeath, LoadOutsideTheWindowIsReading) {
    EXPECT_DEATH(crash_guest_access(Access::Read),
                 glue_test::output_with("CRASH: exception 0x" + std::string(glue_test::kAccessFaultCode) +
                                        " .*, reading address .*\n\\[qx\\]   at game code func_80012340\\+0x4\n"));
}

// The CPU reports a jump into data as an instruction fetch; such a fault must not read as a
// write (the data page is writable), and the faulting address is the jump target itself.
TEST_F(CrashFilterDeath, JumpIntoGuestDataIsExecuting) {
    EXPECT_DEATH(crash_guest_access(Access::Execute),
                 glue_test::output_with("CRASH: exception 0x" + std::string(glue_test::kAccessFaultCode) +
                                        " at 0x[0-9a-f]+ [^\n]*, executing address 0x[0-9a-f]+\n"));
}

TEST(CrashFilter, FaultOutsideAnyModuleUsesTheProgramBaseTwice) {
    platform::CrashContext context;
    context.signal = 11;
    context.pc = 0x1000; // nothing is loaded at the first pages
    const std::uintptr_t offset = context.pc - platform::executable_base();
    char hex[32];
    std::snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(offset));

    testing::internal::CaptureStderr();
    glue::crash_exception_filter(context);
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_THAT(output, HasSubstr("[qx] CRASH: exception 0x0000000B at 0x1000 (exe+0x" + std::string(hex) +
                                  ") in ?+0x" + std::string(hex) + "\n"));
    // Not a memory fault the CPU described: no access clause.
    EXPECT_THAT(output, Not(HasSubstr("address")));
}

} // namespace
