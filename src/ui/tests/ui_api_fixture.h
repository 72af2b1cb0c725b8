#pragma once

// The mod UI API as a mod meets it: the exports registered, a UI context made and open on the
// test thread (ElementTest), guest memory (the whole RDRAM window, since translated addresses
// may land anywhere in it) with a guest heap, and a register context whose stack pointer lies in
// KSEG0. Exports are called by name with a0-a3 and the stack words from sp + 16.

#include "../elements/tests/element_fixture.h"
#include "glue/tlb.h"
#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/guest_heap.h"
#include "plixo/plixo_context.h"
#include "plixo/rdram.h"
#include "plixoui/ui_api.h"

#include <test_support/exact_output.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plixoui_test {

inline std::uint8_t* guest_rdram() {
    static platform::RdramReservation reservation = platform::RdramReservation::create();
    return reservation.rdram();
}

inline std::uint32_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

class ModUiApiTest : public ElementTest {
protected:
    static constexpr std::uint32_t kStackPointer = 0x80100000;
    // Guest data the tests write.
    static constexpr std::uint32_t kData = 0x80200000;
    static constexpr std::uint32_t kHeapStart = 0x80400000;

    void SetUp() override {
        ElementTest::SetUp();
        plixoui::register_mod_ui_api();
        plixo::register_heap_exports();
        rdram = guest_rdram();
        ASSERT_NE(rdram, nullptr);
        plixo::setup_guest_heap(rdram, kHeapStart);
        plixo_context_init(&ctx);
        ctx.r29 = plixo::sign_extend_32(kStackPointer);
    }

    // Calls the export with the arguments a0, a1, ... (the fifth and later on the stack); v0.
    std::uint64_t call(const char* name, std::initializer_list<std::uint32_t> args = {}) {
        plixo_func* function = plixo::overlays::find_export(name);
        if (function == nullptr) {
            ADD_FAILURE() << name << " is not registered";
            return 0;
        }
        unsigned index = 0;
        for (std::uint32_t arg : args) {
            if (index < 4) {
                plixo::gpr_ref(ctx, 4 + index) = plixo::sign_extend_32(arg);
            } else {
                plixo::mem_u32(rdram, kStackPointer + 16 + 4 * (index - 4)) = arg;
            }
            ++index;
        }
        function(rdram, &ctx);
        return ctx.r2;
    }
    std::uint32_t call32(const char* name, std::initializer_list<std::uint32_t> args = {}) {
        return static_cast<std::uint32_t>(call(name, args));
    }

    // Bytes at a guest address in guest memory order, and a text with its zero byte.
    void put_bytes(std::uint32_t address, std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            plixo::mem_u8(rdram, glue::resolve_guest_address(address + static_cast<std::uint32_t>(i))) =
                static_cast<std::uint8_t>(bytes[i]);
        }
    }
    void put_string(std::uint32_t address, std::string_view text) {
        put_bytes(address, text);
        put_bytes(address + static_cast<std::uint32_t>(text.size()), std::string_view("\0", 1));
    }
    // A guest word (an aligned KSEG0 address).
    void put_word(std::uint32_t address, std::uint32_t word) { plixo::mem_u32(rdram, address) = word; }

    template <typename T = plixoui::Style> T* resource(std::uint32_t id) {
        return dynamic_cast<T*>(plixoui::get_resource(id));
    }

    std::uint8_t* rdram = nullptr;
    plixo_context ctx{};
};

// What the error stream shows when an export ends the program: the message (the test error box
// prints it), then the exit line naming the function and the module, any line.
inline std::string export_failure(const std::string& message, const std::string& function,
                                  const std::string& source = "src/ui/ui_api") {
    const auto body = [](const std::string& text) {
        const std::string anchored = test_support::exactly(text);
        return anchored.substr(1, anchored.size() - 2);
    };
    return "^" + body(message + "\nExiting with exit status '1'. Function " + function + ", at file " + source + ":") +
           "[0-9]+\n$";
}

// The same for a context error.
inline std::string context_failure(const std::string& message) {
    return test_support::exactly("Fatal error in mod - " + message +
                                 ".\nExiting with exit status '1'. Function context_error, at file "
                                 "src/ui/core/ui_context:167\n");
}

} // namespace plixoui_test
