/*
 * Loads a MIPS ELF into a reserved memory window, turns its function symbols into native code
 * once, then calls them by name. Construction fills two maps, name to address and address to
 * native code, which the calls read. A run places the segments, clears the stack, writes the
 * return stub and hands over to the call step, which sets up registers and jumps in. Generated
 * code reaches back through plain callbacks that find the active program in a thread-local pointer
 * and report trouble by throwing. The command-line entry turns those exceptions into a message and
 * an exit status.
 */
#include "guest_runner/guest_program.h"

#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <guest_context.h>
#include <platform/paths.h>
#include <plixo/rdram.h>

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace guest_runner {

namespace {

// The stack grows down from the top of the first 8 MiB; the return stub sits above it.
constexpr uint32_t kStackTop = 0x807FFF00;
// Segments must end at or below kStackTop - kStackBytes, which is 0x807BFF00, so loading can't
// overlap the stack.
constexpr uint32_t kStackBytes = 256 * 1024;
constexpr uint32_t kReturnStub = 0x807FFF80;
// 512 MiB is the whole KSEG0 span, 0x80000000 to 0x9FFFFFFF; it bounds what a dump may read, not
// where segments may go.
constexpr uint32_t kRdramBytes = 512u << 20;

// The program whose code is running on this thread, for the callbacks generated code makes.
thread_local GuestProgram* current_program = nullptr;

// Being noreturn lets callbacks with a result, such as the address translator, end in this call
// without a return statement.
[[noreturn]] void guest_failure(const std::string& message) {
    throw std::runtime_error(message);
}

void guest_switch_error(const char* function, uint32_t jump_vram, uint32_t table_vram) {
    guest_failure(fmt::format("Switch-case out of bounds in {} at 0x{:08X} for jump table at 0x{:08X}", function,
                              jump_vram, table_vram));
}

void guest_break(uint32_t vram) {
    guest_failure(fmt::format("Encountered break at original vram 0x{:08X}", vram));
}

void guest_pause(uint8_t*) {
    guest_failure("the guest waits in an idle loop, which nothing here ends");
}

void guest_event(uint8_t*, plixo_context*, uint32_t index) {
    guest_failure(fmt::format("the guest triggered event {}, which nothing here handles", index));
}

// XOR leaves a 1 for each bit the write would change, and the mask drops FR. The check comes
// before the write, so a refused value leaves the context's Status as it was.
void guest_status_write(plixo_context* ctx, uint32_t value) {
    // Only the FR bit is emulated; any other change is reported instead of ending the process.
    constexpr uint32_t fr_bit = 1u << PLIXO_STATUS_FR_BIT;
    if (((value ^ ctx->cop0_status) & ~fr_bit) != 0) {
        guest_failure(fmt::format("the guest changed Status bits that are not emulated: 0x{:08X}",
                                  (value ^ ctx->cop0_status) & ~fr_bit));
    }
    N64Plixo::cop0_status_write(ctx, value);
}

// KSEG1 is the uncached view of the same memory; nothing else is mapped.
uint64_t guest_address_translator(uint64_t vram) {
    // The address must be the sign-extended form of its low 32 bits and lie in KSEG1. For example,
    // 0xFFFFFFFFA0001000 becomes 0xFFFFFFFF80001000, while 0x00000000A0001000 fails the first test
    // and is reported as unmapped.
    const uint32_t address = static_cast<uint32_t>(vram);
    if (static_cast<uint64_t>(plixo::sign_extend_32(address)) == vram && address >= 0xA0000000u &&
        address < 0xC0000000u) {
        return plixo::sign_extend_32(address - 0x20000000u);
    }
    guest_failure(fmt::format("the guest accessed unmapped address 0x{:016X}", vram));
}

} // namespace

// Generated code passes only an address, so the program comes from current_program. That pointer
// is set only while GuestProgram::call is running; outside it this would dereference null.
plixo_func* lookup_function(uint32_t vram) {
    const auto found = current_program->functions_by_vram_.find(vram);
    if (found == current_program->functions_by_vram_.end() || found->second == nullptr) {
        guest_failure(fmt::format("the guest called 0x{:08X}, where no translated function starts", vram));
    }
    return found->second;
}

GuestProgram::GuestProgram(const std::filesystem::path& elf_path) : elf_(test_support::read_guest_elf(elf_path)) {
    for (const auto& segment : elf_.segments) {
        // The lower bound is tested first so the subtraction can't wrap, and the sum is 64-bit so
        // a huge size can't either. A segment at 0x80700000 of 0xC0000 bytes ends at offset
        // 0x7C0000, past the limit of 0x7BFF00, and is refused.
        if (segment.address < 0x80000000u ||
            segment.address - 0x80000000u + uint64_t{segment.memory_size} > kStackTop - kStackBytes - 0x80000000u) {
            throw std::runtime_error(fmt::format("{}: segment at 0x{:08X} is outside KSEG0 RAM below the stack",
                                                 elf_path.string(), segment.address));
        }
    }
    rdram_ = platform::RdramReservation::create();
    if (!rdram_.valid()) {
        throw std::runtime_error("could not reserve the RDRAM window");
    }
    const N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(elf_);
    // Filled in before the setup takes a pointer to the array. The array is a member, so it lives
    // as long as the generated code in module_.
    section_addresses_[0] = static_cast<int32_t>(context.sections[0].ram);

    N64Plixo::LiveGeneratorSetup setup;
    setup.cop0_status_write = &guest_status_write;
    setup.cop0_status_read = &N64Plixo::cop0_status_read;
    setup.switch_error = &guest_switch_error;
    setup.do_break = &guest_break;
    setup.get_function = &lookup_function;
    setup.pause_self = &guest_pause;
    setup.trigger_event = &guest_event;
    setup.section_addresses = section_addresses_.data();
    setup.address_translator = &guest_address_translator;
    setup.call_replaced_by_lookup = true;

    N64Plixo::LiveGenerator generator(context.functions.size(), setup);
    std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
    std::ostringstream text;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        if (!N64Plixo::translate_function_live(generator, context, i, text, static_funcs, false)) {
            throw std::runtime_error(fmt::format("translating {} failed", context.functions[i].name));
        }
    }
    generator.finish(module_);
    if (!module_.good) {
        throw std::runtime_error("code generation failed");
    }
    // Module entries follow the order of context.functions, so index i pairs each native function
    // with its address and name. Several names may share one address; if a name occurs twice, the
    // later one wins.
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        functions_by_vram_[context.functions[i].vram] = module_.functions[i];
        function_vrams_[context.functions[i].name] = context.functions[i].vram;
    }
}

GuestProgram::~GuestProgram() = default;

RunResult GuestProgram::run(std::string_view function, std::span<const uint32_t> args) {
    uint8_t* rdram = rdram_.rdram();
    test_support::place_in_rdram(elf_, rdram);
    // Clears 0x40100 bytes from offset 0x7BFF00 up to exactly 8 MiB. That range includes the
    // return stub, so the stub has to be written afterwards.
    std::memset(rdram + (kStackTop - kStackBytes - 0x80000000u), 0, kStackBytes + 0x100);
    plixo::mem_u32(rdram, kReturnStub) = 0x03E00008; // jr ra
    plixo::mem_u32(rdram, kReturnStub + 4) = 0;      // nop
    // An unknown name is only noticed here, after guest memory has already been reset.
    return call(function, args);
}

RunResult GuestProgram::call(std::string_view function, std::span<const uint32_t> args) {
    const auto vram = function_vrams_.find(std::string(function));
    if (vram == function_vrams_.end()) {
        throw std::runtime_error(fmt::format("no function named {} in the program", function));
    }
    uint8_t* rdram = rdram_.rdram();

    plixo_context ctx;
    plixo_context_init(&ctx);
    uint64_t* const a_regs[] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
    // Arguments past the fourth are ignored; none are passed on the stack.
    for (std::size_t i = 0; i < 4; ++i) {
        *a_regs[i] = plixo::sign_extend_32(i < args.size() ? args[i] : 0);
    }
    ctx.r29 = plixo::sign_extend_32(kStackTop);
    ctx.r31 = plixo::sign_extend_32(kReturnStub);

    // The guest's rounding mode is this thread's; every run starts in, and leaves, the
    // console's reset mode (nearest).
    struct RoundingModeReset {
        RoundingModeReset() { N64Plixo::set_cop1_cs(0); }
        ~RoundingModeReset() { N64Plixo::set_cop1_cs(0); }
    } reset;
    // Restores the previous pointer rather than null, so a call nested inside another on the same
    // thread hands the outer program back, also when a guest failure unwinds through here.
    struct CurrentProgram {
        explicit CurrentProgram(GuestProgram* p) : previous(current_program) { current_program = p; }
        ~CurrentProgram() { current_program = previous; }
        GuestProgram* previous;
    } current(this);

    // The constructor fills both maps together, so an address found by name is also a key here.
    functions_by_vram_.at(vram->second)(rdram, &ctx);
    return {ctx.r2, ctx.r3};
}

std::string GuestProgram::dump(const Dump& dump) const {
    const auto address = elf_.address_of(dump.symbol);
    if (!address) {
        throw std::runtime_error(fmt::format("no symbol named {} in the program", dump.symbol));
    }
    // The 64-bit sum keeps a large length from wrapping past the check. A KSEG1 symbol has an
    // offset of at least 0x20000000, so any non-empty dump of it is refused.
    if (*address < 0x80000000u || uint64_t{*address - 0x80000000u} + dump.length > kRdramBytes) {
        throw std::runtime_error(fmt::format("{}:{} lies outside RDRAM", dump.symbol, dump.length));
    }
    std::string text;
    text.reserve(2 * dump.length);
    for (uint32_t i = 0; i < dump.length; ++i) {
        text += fmt::format("{:02x}", plixo::mem_u8(rdram_.rdram(), *address + i));
    }
    return text;
}

std::string GuestProgram::run_and_format(std::string_view function, std::span<const uint32_t> args,
                                         std::span<const Dump> dumps) {
    const RunResult result = run(function, args);
    std::string text = fmt::format("v0=0x{:016x} v1=0x{:016x}\n", result.v0, result.v1);
    for (const Dump& d : dumps) {
        text += fmt::format("{}={}\n", d.symbol, dump(d));
    }
    return text;
}

// "-1" gives 0xFFFFFFFF and "-2147483648" gives 0x80000000, the lowest value accepted. Hex takes
// no minus sign.
std::optional<uint32_t> parse_word(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch, so it is read as decimal, stops at the "x" and is
    // refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (negative) {
            return std::nullopt;
        }
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it can't use, so the end test rejects trailing text
    // such as "12ab". For an unsigned type it accepts no sign, which rules out "--5" and "+5".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (negative) {
        if (value > 0x80000000u) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(value));
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Returns 2 for a malformed command line and 1 when loading, translating or running fails. Options
// may stand anywhere among the positional arguments.
int run_command_line(std::span<const std::string_view> args, std::string& out, std::string& err) {
    static constexpr std::string_view usage =
        "usage: guest-runner [--dump=SYMBOL:LEN]... ELF FUNCTION [A0 [A1 [A2 [A3]]]]\n";
    std::vector<Dump> dumps;
    std::vector<std::string_view> positional;
    for (const std::string_view arg : args) {
        if (arg.starts_with("--dump=")) {
            const std::string_view spec = arg.substr(7);
            // Splitting at the last colon lets the symbol contain colons itself: "a::b:16" means
            // symbol "a::b", 16 bytes.
            const auto colon = spec.rfind(':');
            const auto length = colon == std::string_view::npos ? std::nullopt : parse_word(spec.substr(colon + 1));
            // parse_word accepts negatives, so "-1" would become a length of 0xFFFFFFFF without
            // the test for a leading minus.
            if (colon == 0 || !length || *length == 0 || spec.substr(colon + 1).starts_with('-')) {
                err = fmt::format("guest-runner: invalid dump '{}': expected SYMBOL:LEN with LEN > 0\n", spec);
                return 2;
            }
            dumps.push_back({std::string(spec.substr(0, colon)), *length});
        } else if (arg.starts_with("--")) {
            err = fmt::format("guest-runner: unknown option '{}'\n{}", arg, usage);
            return 2;
        } else {
            // A single leading dash lands here, which is how negative guest arguments get through.
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2 || positional.size() > 6) {
        err = std::string(usage);
        return 2;
    }
    // Words are parsed before the ELF is opened, so a mistyped argument is reported without
    // translating anything.
    std::vector<uint32_t> words;
    for (std::size_t i = 2; i < positional.size(); ++i) {
        const auto word = parse_word(positional[i]);
        if (!word) {
            err = fmt::format("guest-runner: invalid argument '{}': expected a 32-bit decimal or 0x-hex number\n",
                              positional[i]);
            return 2;
        }
        words.push_back(*word);
    }
    try {
        GuestProgram program{platform::path_from_utf8(positional[0])};
        // Assigned only once the run and every dump have succeeded, so a failing dump prints no
        // partial result.
        out = program.run_and_format(positional[1], words, dumps);
    } catch (const std::exception& e) {
        err = fmt::format("guest-runner: {}\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace guest_runner
