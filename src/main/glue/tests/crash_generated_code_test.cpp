// Crash reports for code the native generator produced from guest MIPS functions: the fault
// is taken inside translated code, and the report names the guest function it came from.

#include <N64Plixo/live_code_module.h>
#include <N64Plixo/live_generator.h>
#include <gtest/gtest.h>
#include <guest_context.h>
#include <test_support/guest_elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "glue/crash_filter.h"
#include "glue/crash_report.h"
#include "platform/virtual_memory.h"
#include "plixo/plixo_context.h"
#include "plixo/rdram.h"
#include "test_support/build_path.h"

namespace {

constexpr std::uint32_t kKseg0 = 0x80000000u;
constexpr std::uint32_t kStackTop = 0x80100000u;
// Past the window's 512 MiB, inside the rest of the 4 GiB reservation: without a TLB the
// generated code adds a guest address to the RDRAM base as it is, so a stray pointer lands
// there and faults.
constexpr std::uint32_t kOutsideWindow = kKseg0 + 0x40000100u;
// Guest data that a corrupted function pointer names.
constexpr std::uint32_t kGuestData = kKseg0 + 0x10000u;

std::uint8_t* guest_rdram = nullptr;

// A function lookup that answers every guest pointer with the host address of the guest
// memory it points to, as a corrupted function table would.
plixo_func* host_address_of(std::uint32_t vram) {
    return reinterpret_cast<plixo_func*>(guest_rdram + (vram - kKseg0));
}

// The translated guest program and the crash reports' names for its native code. Built in
// the death test's child and never destroyed: the process ends in the crash.
struct TranslatedGuest {
    struct Entry {
        std::uintptr_t address;
        std::string name;
    };
    N64Plixo::LiveCodeModule module;
    std::vector<Entry> entries; // sorted by address
    std::uintptr_t code_end = 0;

    plixo_func* function(std::string_view name) const {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name == name) {
                return reinterpret_cast<plixo_func*>(entries[i].address);
            }
        }
        std::abort();
    }
};

const TranslatedGuest* translated_guest = nullptr;

// Runs inside the crash handler: reads the finished table only.
const char* find_generated_function(std::uintptr_t address, std::uint64_t* offset) {
    const TranslatedGuest* guest = translated_guest;
    if (guest == nullptr || address >= guest->code_end) {
        return nullptr;
    }
    const TranslatedGuest::Entry* found = nullptr;
    for (const TranslatedGuest::Entry& entry : guest->entries) {
        if (entry.address <= address) {
            found = &entry;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    if (offset != nullptr) {
        *offset = address - found->address;
    }
    return found->name.c_str();
}

// Translates every function of the guest program into one batch of native code and names
// the batch for crash reports.
const TranslatedGuest& translate_guest_program() {
    const test_support::GuestElf elf = test_support::read_guest_elf(test_support::build_path(GLUE_CRASH_GUEST_ELF));
    const N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(elf);
    N64Plixo::LiveGeneratorSetup setup;
    setup.get_function = &host_address_of;
    N64Plixo::LiveGenerator generator(context.functions.size(), setup);
    std::vector<std::vector<std::uint32_t>> static_functions(context.sections.size());
    std::ostringstream text;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        if (!N64Plixo::translate_function_live(generator, context, i, text, static_functions, false)) {
            std::abort();
        }
    }
    auto* guest = new TranslatedGuest;
    generator.finish(guest->module);
    if (!guest->module.good) {
        std::abort();
    }
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        guest->entries.push_back(
            {reinterpret_cast<std::uintptr_t>(guest->module.functions[i]), context.functions[i].name});
    }
    std::sort(guest->entries.begin(), guest->entries.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    guest->code_end = reinterpret_cast<std::uintptr_t>(guest->module.code) + guest->module.code_size;
    translated_guest = guest;
    glue::set_game_function_lookup(&find_generated_function);
    return *guest;
}

// Calls guest function `name` with a0 = `pointer`, a1 = 0x1234, after installing the crash
// filter; every case faults inside the generated code.
[[noreturn]] void crash_in_generated_code(const char* name, std::uint32_t pointer) {
    if (!glue::install_crash_filter()) {
        std::abort();
    }
    const TranslatedGuest& guest = translate_guest_program();
    auto* reservation = new platform::RdramReservation(platform::RdramReservation::create());
    guest_rdram = reservation->rdram();
    if (guest_rdram == nullptr) {
        std::abort();
    }
    plixo_context context;
    plixo_context_init(&context);
    context.r4 = plixo::sign_extend_32(pointer);
    context.r5 = 0x1234;
    context.r29 = plixo::sign_extend_32(kStackTop);
    guest.function(name)(guest_rdram, &context);
    std::abort(); // not reached
}

class GeneratedCodeCrash : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GeneratedCodeCrash, StoreOutsideTheWindowNamesTheGuestFunctions) {
    EXPECT_DEATH(crash_in_generated_code("calls_store_word", kOutsideWindow),
                 glue_test::output_with("\\[qx\\] CRASH: exception 0x" + std::string(glue_test::kAccessFaultCode) +
                                        " at 0x[0-9a-f]+ \\(exe\\+0x[0-9A-F]+\\) in \\?\\+0x[0-9A-F]+, "
                                        "writing address 0x[0-9a-f]+100\n"
                                        "\\[qx\\]   at game code store_word\\+0x[0-9A-F]+\n"
                                        "\\[qx\\]   at game code calls_store_word\\+0x[0-9A-F]+\n"));
}

// A call through a pointer into guest data jumps to memory that is not executable: the CPU
// reports an instruction fetch, the report says "executing" at the jump target and names the
// guest function that made the call.
TEST_F(GeneratedCodeCrash, CallIntoGuestDataIsExecuting) {
    EXPECT_DEATH(crash_in_generated_code("calls_through_pointer", kGuestData),
                 glue_test::output_with("\\[qx\\] CRASH: exception 0x" + std::string(glue_test::kAccessFaultCode) +
                                        " at 0x[0-9a-f]+000 [^\n]*, executing address 0x[0-9a-f]+000\n"
                                        "\\[qx\\]   at \\?\\+0x[0-9A-F]+\n"
                                        "\\[qx\\]   at game code calls_through_pointer\\+0x[0-9A-F]+\n"));
}

} // namespace
