/*
 * Tests a mod's record: loading its native libraries, looking up its exports by name, and
 * redirecting translated functions with a jump written into their code. Code is translated first,
 * its handle yields plain function pointers, and the guest object runs them with arguments placed
 * in its registers, so most checks compare a returned number. Patching tests follow a strict
 * order: save the 16 bytes, patch, call, then restore from the saved bytes. The fixture carries
 * the mod context, the guest state and the text that a failed load leaves behind.
 */
#include "plixo/mod_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "mod_code_test_support.h"
#include <N64Plixo/code_blocks.h>

namespace {

using namespace plixo::mods;
using mod_code_test::GuestMemory;
using mod_code_test::make_mod;

// A function of the program itself, not of any translated block.
void host_function(std::uint8_t*, plixo_context*) {}

// GoogleTest builds a new fixture for each test, so registers and error text do not carry over.
// The mods are locals of the test bodies and are destroyed before the context_ they were made
// with.
class ModRecord : public testing::Test {
protected:
    // Loads the libraries in order; answers the first status that is not Good.
    CodeModLoadStatus load(ModHandle& mod, const std::vector<NativeLibraryManifest>& libraries) {
        // Cleared once for the whole list, so after a failure param_ holds what the failing
        // library reported and nothing from an earlier call. Libraries after the failing one are
        // not tried.
        param_.clear();
        for (const NativeLibraryManifest& library : libraries) {
            if (const CodeModLoadStatus status = mod.load_native_library(library, param_);
                status != CodeModLoadStatus::Good) {
                return status;
            }
        }
        return CodeModLoadStatus::Good;
    }

    // Calls the mod's export `name` with a0 = 5 and a1 = 3.
    std::uint64_t call_export(const ModHandle& mod, const std::string& name) {
        GenericFunction function;
        EXPECT_TRUE(mod.get_export_function(name, function)) << name;
        // Registers left by an earlier call are reset before the arguments go in, so the order of
        // these lines matters.
        guest_.reset_context();
        guest_.ctx.r4 = 5;
        guest_.ctx.r5 = 3;
        return guest_.call(translated_function(function));
    }

    ModContext context_;
    std::string param_;
    GuestMemory guest_;
};

TEST_F(ModRecord, NativeLibrariesLoadFromThePackagesFolderAndShareOneExportTable) {
    ModHandle mod = make_mod(context_, "natives");
    mod.code_handle = mod_code_test::translate(*mod.translator_context);
    ASSERT_EQ(load(mod, {{"native_tools", {"native_add", "native_answer"}}, {"native_more", {"native_extra"}}}),
              CodeModLoadStatus::Good)
        << param_;
    EXPECT_EQ(param_, "");
    EXPECT_EQ(mod.native_library_handles.size(), 2u);
    // 5 + 3, from the arguments call_export always passes. The other two exports return fixed
    // numbers.
    EXPECT_EQ(call_export(mod, "native_add"), 8u);
    // native_answer asks a library beside native_tools, found through its run path.
    EXPECT_EQ(call_export(mod, "native_answer"), 42u);
    EXPECT_EQ(call_export(mod, "native_extra"), 7u);
    GenericFunction function;
    EXPECT_FALSE(mod.get_export_function("native_missing", function));
}

// For failures tied to a file, param_ is the library's file name, followed where needed by a colon
// and the detail, such as the missing export or the version 3. A duplicate is reported by the
// export name alone.
TEST_F(ModRecord, NativeLibraryFailuresNameTheFileTheVersionOrTheExport) {
    struct Case {
        std::vector<NativeLibraryManifest> libraries;
        CodeModLoadStatus status;
        std::string param;
    };
    const Case cases[] = {
        {{{"native_tools", {"native_add", "native_add"}}}, CodeModLoadStatus::DuplicateExport, "native_add"},
        // Exports are one table for all of a mod's libraries.
        {{{"native_tools", {"native_add"}}, {"native_more", {"native_add"}}},
         CodeModLoadStatus::DuplicateExport,
         "native_add"},
        {{{"native_tools", {"native_missing"}}},
         CodeModLoadStatus::FailedToFindNativeExport,
         mod_code_test::library_file("native_tools") + ":native_missing"},
        {{{"native_api_version_3", {"native_add"}}},
         CodeModLoadStatus::UnsupportedApiVersion,
         mod_code_test::library_file("native_api_version_3") + ":3"},
        {{{"code_without_api_version", {}}}, CodeModLoadStatus::NoSpecifiedApiVersion,
         mod_code_test::library_file("code_without_api_version")},
        {{{"absent_library", {}}}, CodeModLoadStatus::FailedToLoadNativeLibrary, mod_code_test::library_file("absent_library")},
    };
    for (const Case& c : cases) {
        // The record must be new for each case: an export left in its table by an earlier one
        // would turn the next native_add into a duplicate.
        ModHandle mod = make_mod(context_, "natives");
        EXPECT_EQ(load(mod, c.libraries), c.status) << c.param;
        EXPECT_EQ(param_, c.param);
        // A library that failed stays with the record until it is destroyed.
        EXPECT_EQ(mod.native_library_handles.size(), c.libraries.size()) << c.param;
    }
}

TEST_F(ModRecord, ANameExportedByTheCodeAndALibraryIsTheCodes) {
    ModHandle mod = make_mod(context_, "exports");
    // A reference into the mod's own context, so the functions, the new name and the export list
    // set below all become part of the mod.
    N64Plixo::Context& code = *mod.translator_context;
    code = mod_code_test::mod_functions_context();
    const std::size_t two = mod_code_test::function_index(code, "return_two");
    code.functions[two].name = "native_add";
    code.exported_functions = {two, mod_code_test::function_index(code, "add_one")};
    // Runs after the export list is filled in, and before the library brings the same name, so the
    // code's claim to native_add is already there when the library loads.
    mod.populate_exports();
    mod.code_handle = mod_code_test::translate(code);
    ASSERT_TRUE(mod.code_handle->good());
    // A clash between code and library is not an error, unlike one between two libraries, which
    // gives DuplicateExport.
    ASSERT_EQ(load(mod, {{"native_tools", {"native_add"}}}), CodeModLoadStatus::Good);

    EXPECT_EQ(mod.num_exports(), 2u);
    // The result tells the two apart: return_two gives 2, while the library's function would give
    // 5 + 3 = 8. add_one then gives 5 + 1 = 6.
    EXPECT_EQ(call_export(mod, "native_add"), 2u);
    EXPECT_EQ(call_export(mod, "add_one"), 6u);
    GenericFunction function;
    EXPECT_FALSE(mod.get_export_function("return_one", function)) << "not exported";
}

TEST_F(ModRecord, APatchedEntryJumpsToTheTargetUntilItsBytesAreRestored) {
    N64Plixo::Context code = mod_code_test::mod_functions_context();
    const auto handle = mod_code_test::translate(code);
    ASSERT_TRUE(handle->good());
    plixo_func* const one =
        translated_function(handle->get_function_handle(mod_code_test::function_index(code, "return_one")));
    plixo_func* const two =
        translated_function(handle->get_function_handle(mod_code_test::function_index(code, "return_two")));
    ASSERT_EQ(guest_.call(one), 1u);

    // The patch goes where the function's body starts, which its own entry reaches too.
    const std::uintptr_t body = N64Plixo::body_entry_of(reinterpret_cast<std::uintptr_t>(one));
    ASSERT_NE(body, 0u);
    std::array<std::uint8_t, 16> before;
    // Given the entry address, saving copies from the body, as the comparison below shows.
    // Patching and restoring take the same entry address, so callers never work out the body
    // themselves.
    ASSERT_EQ(ModHandle::save_function_bytes(one, before), CodeModLoadStatus::Good);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(body), before.data(), 16), 0);
    std::array<std::uint8_t, 16> entry_before;
    std::memcpy(entry_before.data(), reinterpret_cast<const void*>(one), entry_before.size());
    ASSERT_EQ(ModHandle::patch_function_with_jump(one, two), CodeModLoadStatus::Good);
    // The patch takes 12 bytes: two opcode bytes, the eight-byte target and two more opcode bytes.
    // The remaining 4 of the saved 16 must stay as they were, so they are copied from before.
    std::uint8_t expected[16] = {0x48, 0xB8};
    // The jump does not go to the start of two but to the adapter for entering at a body, because
    // the patched code is reached past the normal entry of one.
    const auto target = reinterpret_cast<std::uint64_t>(N64Plixo::body_entry_adapter(two));
    std::memcpy(expected + 2, &target, 8);
    expected[10] = 0xFF;
    expected[11] = 0xE0;
    std::memcpy(expected + 12, before.data() + 12, 4);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(body), expected, 16), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(one), entry_before.data(), 16), 0) << "outside the patch";
    EXPECT_EQ(guest_.call(one), 2u);

    ASSERT_EQ(ModHandle::restore_function_bytes(one, before), CodeModLoadStatus::Good);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(body), before.data(), 16), 0);
    EXPECT_EQ(guest_.call(one), 1u);
}

// A replacement that writes t0, which the function it replaces left alone.
void add_two_writing_t0(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = ctx->r4 + 2;
    // Differs from 6 and 77, the t0 values expected below, so a write that leaks through to the
    // caller is noticed.
    ctx->r8 = 0xBAD;
}

TEST_F(ModRecord, AReplacementKeepsTheRegistersDirectCallersKeepAcrossTheCall) {
    N64Plixo::Context code = mod_code_test::mod_functions_context();
    const auto handle = mod_code_test::translate(code);
    ASSERT_TRUE(handle->good());
    plixo_func* const add_one =
        translated_function(handle->get_function_handle(mod_code_test::function_index(code, "add_one")));
    plixo_func* const caller =
        translated_function(handle->get_function_handle(mod_code_test::function_index(code, "keep_t0_across_call")));
    // Bit n of the mask stands for register rn, so bit 8 is r8, which is t0.
    ASSERT_NE(N64Plixo::registers_kept_for_callers(reinterpret_cast<std::uintptr_t>(add_one)) & (1u << 8), 0u)
        << "the caller keeps t0 in a host register across its call of add_one";
    EXPECT_EQ(N64Plixo::registers_kept_for_callers(reinterpret_cast<std::uintptr_t>(caller)), 0u)
        << "nothing calls the caller";
    guest_.ctx.r4 = 10;
    guest_.ctx.r5 = 3;
    // The first term is what add_one returns for 10. After the patch it becomes 10 + 2 = 12, while
    // the second term must stay 12; a damaged t0 in the caller would break the sum.
    ASSERT_EQ(guest_.call(caller), 11u + 12u);

    std::array<std::uint8_t, 16> before;
    ASSERT_EQ(ModHandle::save_function_bytes(add_one, before), CodeModLoadStatus::Good);
    ASSERT_EQ(ModHandle::patch_function_with_jump(add_one, &add_two_writing_t0), CodeModLoadStatus::Good);
    guest_.reset_context();
    guest_.ctx.r4 = 10;
    guest_.ctx.r5 = 3;
    // The caller went on with its own t0; the context agrees with it.
    EXPECT_EQ(guest_.call(caller), 12u + 12u);
    EXPECT_EQ(guest_.ctx.r8, 6u);
    // Called on its own, the replacement is entered through the same stub.
    guest_.ctx.r8 = 77;
    // a0 is not set again and still holds 10, hence 12. t0 must come back as 77, so the stub
    // protects it even when no translated caller is involved.
    EXPECT_EQ(guest_.call(add_one), 12u);
    EXPECT_EQ(guest_.ctx.r8, 77u);

    ASSERT_EQ(ModHandle::restore_function_bytes(add_one, before), CodeModLoadStatus::Good);
    guest_.reset_context();
    guest_.ctx.r4 = 10;
    guest_.ctx.r5 = 3;
    EXPECT_EQ(guest_.call(caller), 11u + 12u);
}

TEST_F(ModRecord, EntryPatchesOutsideATranslatedFunctionWriteNothing) {
    N64Plixo::Context code = mod_code_test::mod_functions_context();
    const auto handle = mod_code_test::translate(code);
    ASSERT_TRUE(handle->good());
    auto* const one = reinterpret_cast<std::uint8_t*>(translated_function(handle->get_function_handle(0)));
    auto* const two = reinterpret_cast<std::uint8_t*>(translated_function(handle->get_function_handle(1)));
    // 16 bytes from 8 before the later entry reach into that function.
    std::uint8_t* const straddling = std::max(one, two) - 8;
    std::array<std::uint8_t, 16> before;
    std::memcpy(before.data(), straddling, before.size());

    // Two kinds of bad address are tried: one inside translated code that crosses a function
    // boundary, and one outside it altogether. Patching and restoring must both refuse each of
    // them.
    for (plixo_func* code_address : {reinterpret_cast<plixo_func*>(straddling), &host_function}) {
        EXPECT_EQ(ModHandle::patch_function_with_jump(code_address, reinterpret_cast<plixo_func*>(two)),
                  CodeModLoadStatus::InternalError);
        EXPECT_EQ(ModHandle::restore_function_bytes(code_address, {}), CodeModLoadStatus::InternalError);
    }
    // Compared after all the calls, so a partial write made before a refusal would also be caught.
    EXPECT_EQ(std::memcmp(straddling, before.data(), before.size()), 0);
}

} // namespace
