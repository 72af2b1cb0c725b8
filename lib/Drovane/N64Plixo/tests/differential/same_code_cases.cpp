// The code a function gets does not depend on what its batch translated before it: each
// function of a guest program translated alone is, byte for byte, its code in the batch of all
// of them. The records the generator keeps from one function to the next (the planner's, the
// known values', the label table's) must carry nothing over.
//
// Calls go through the function lookup (a direct call's displacement depends on where its
// callee lies), and there is no address translator (its checks call stubs shared by the
// batch, placed after all functions); functions with jump tables hold their table's address
// and are left out.
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <N64Plixo/translate.h>
#include <guest_context.h>
#include <recording_generator.h>
#include <test_support/build_path.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace N64Plixo::differential {
namespace {

plixo_func* no_lookup(uint32_t) {
    return nullptr; // the code is compared, never run
}

void no_switch_error(const char*, uint32_t, uint32_t) {}

LiveGeneratorSetup setup_without_translator() {
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &no_switch_error;
    setup.do_break = &do_break;
    setup.get_function = &no_lookup;
    static const int32_t section_addresses[1] = {static_cast<int32_t>(0x80000400)};
    setup.section_addresses = section_addresses;
    return setup;
}

bool has_jump_table(const Context& context, std::size_t index) {
    test::RecordingGenerator recorder;
    std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
    std::ostringstream text;
    translate_function(recorder, context, index, text, static_funcs, false);
    return std::ranges::any_of(recorder.calls, [](const std::string& call) { return call.starts_with("switch"); });
}

// Translates the functions in `order` as one batch; the code of each, by function index (empty
// for the others). Functions are laid out in the order translated, each up to the next.
std::vector<std::vector<uint8_t>> translate_batch(const Context& context, std::span<const std::size_t> order,
                                                  LiveCodeModule& module) {
    LiveGenerator generator(context.functions.size(), setup_without_translator());
    std::vector<std::vector<uint32_t>> static_funcs(context.sections.size());
    std::ostringstream text;
    for (const std::size_t index : order) {
        EXPECT_TRUE(translate_function_live(generator, context, index, text, static_funcs, false))
            << context.functions[index].name;
    }
    generator.finish(module);
    std::vector<std::vector<uint8_t>> code(context.functions.size());
    if (!module.good) {
        ADD_FAILURE() << "code generation failed";
        return code;
    }
    const auto* start = static_cast<const uint8_t*>(module.code);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto* from = reinterpret_cast<const uint8_t*>(module.functions[order[k]]);
        const auto* to = k + 1 < order.size() ? reinterpret_cast<const uint8_t*>(module.functions[order[k + 1]])
                                              : start + module.code_size;
        code[order[k]].assign(from, to);
    }
    return code;
}

void expect_same_code_alone(const std::filesystem::path& elf_path) {
    SCOPED_TRACE(elf_path.string());
    Context context = test::context_from_guest_elf(test_support::read_guest_elf(elf_path));
    context.all_calls_by_lookup = true;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        if (!has_jump_table(context, i)) {
            order.push_back(i);
        }
    }
    ASSERT_GT(order.size(), 10u);
    LiveCodeModule batch_module;
    const std::vector<std::vector<uint8_t>> in_batch = translate_batch(context, order, batch_module);
    for (const std::size_t index : order) {
        LiveCodeModule alone_module;
        const std::size_t alone[] = {index};
        EXPECT_EQ(translate_batch(context, alone, alone_module)[index], in_batch[index])
            << context.functions[index].name;
    }
}

TEST(SameCode, FunctionsTranslatedAloneGetTheirCodeInTheBatch) {
    expect_same_code_alone(test_support::build_path(N64PLIXO_DIFF_O32_ELF));
    expect_same_code_alone(test_support::build_path(N64PLIXO_DIFF_N32_ELF));
    const std::filesystem::path programs = test_support::build_path(N64PLIXO_RANDOM_PROGRAMS);
    for (const char* name : {"int_5036_O1", "int_5001_O2", "float_1005009_O1", "int_5100_O0", "float_1005110_Os"}) {
        expect_same_code_alone(programs / (std::string(name) + ".elf"));
    }
}

} // namespace
} // namespace N64Plixo::differential
