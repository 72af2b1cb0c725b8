// The runtime's RSP task callbacks: microcode selection, the DMEM the microcode starts
// with, and the reciprocal ROM tables.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "plixo/rsp_tasks.h"
#include "thalvix/ultra_types.h"

namespace {

// Handed to the runtime in SetUp and read back by the tests. It is shared by the whole file, so
// each fixture run refills it.
std::array<std::uint32_t, plixo::kRspDmemWords> dmem;
std::int32_t microcode_result = plixo::kMicrocodeFinished;
int microcode_calls = 0;
std::uint32_t microcode_ucode = 0;

std::int32_t fake_microcode(std::uint8_t*, std::uint32_t ucode_address) {
    microcode_calls++;
    microcode_ucode = ucode_address;
    return microcode_result;
}

// Audio tasks only, as the application answers.
plixo::RspMicrocode audio_only(const OSTask* task) {
    return task->type == thalvix::kTaskTypeAudio ? fake_microcode : nullptr;
}

class RspTasks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.valid());
        plixo::set_rsp_callbacks(plixo::RspUcodeCallbacks{audio_only});
        plixo::set_rsp_dmem(dmem);
        // The fill marks untouched DMEM: a refused task must leave word 0 at 0xEEEEEEEE.
        dmem.fill(0xEEEEEEEE);
        microcode_result = plixo::kMicrocodeFinished;
        microcode_calls = 0;
        task.type = thalvix::kTaskTypeAudio;
        task.ucode = 0x80250000u;
    }

    std::uint8_t* rdram() { return memory.rdram(); }
    // DMEM is held as host words, so on a little-endian host the console's byte 0 is the top byte
    // of word 0, at host index 3. Address 5 is likewise found at 5 ^ 3 = 6.
    std::uint8_t dmem_byte(std::uint32_t address) { return reinterpret_cast<std::uint8_t*>(dmem.data())[address ^ 3]; }

    platform::RdramReservation memory = platform::RdramReservation::create();
    OSTask task{};
};

TEST_F(RspTasks, DmemHoldsTheDataSegmentAndTheTaskRecord) {
    for (std::uint32_t i = 0; i < 0x2000; i++) {
        // 7 * i alone repeats every 256 bytes. Adding i >> 8 shifts each following block, so
        // offset 0 holds 0 and offset 256 holds 1, and a copy taken from the wrong block shows up.
        plixo::mem_u8(rdram(), 0x80123000u + i) = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    task.ucode_data = 0x80123456u; // masked to the 8-aligned physical offset 0x123450
    task.flags = 0x11111111u;
    task.data_ptr = 0x80300000u;
    task.yield_data_size = 0x840u;

    ASSERT_TRUE(plixo::run_rsp_task(rdram(), &task));
    EXPECT_EQ(microcode_calls, 1);
    EXPECT_EQ(microcode_ucode, task.ucode);
    // The comparison stops at 0xF80, and the 16 words of the task record are looked for from 0xFC0
    // up to the end at 0x1000. The bytes between are not checked.
    for (std::uint32_t n = 0; n < 0xF80; n++) {
        ASSERT_EQ(dmem_byte(n), plixo::mem_u8(rdram(), 0x80123450u + n)) << n;
    }
    const auto* words = reinterpret_cast<const std::uint32_t*>(&task);
    for (std::uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(dmem[0xFC0 / 4 + i], words[i]) << i;
    }
}

TEST_F(RspTasks, AnUnknownTaskTypeRunsNothing) {
    task.type = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(plixo::run_rsp_task(rdram(), &task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No registered RSP ucode for 1 (returned `nullptr`)\n");
    EXPECT_EQ(microcode_calls, 0);
    EXPECT_EQ(dmem[0], 0xEEEEEEEEu);
}

TEST_F(RspTasks, AMicrocodeThatStopsEarlyFailsTheTask) {
    for (std::int32_t reason : {0, 4, -1}) {
        microcode_result = reason;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(plixo::run_rsp_task(rdram(), &task));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "RSP ucode 2 exited unexpectedly. exit_reason: " + std::to_string(reason) + "\n");
    }
}

TEST_F(RspTasks, TheRuntimeTableCarriesBothOperations) {
    const thalvix::RspCallbacks callbacks = plixo::runtime_rsp_callbacks();
    EXPECT_EQ(callbacks.init_rsp, &plixo::init_rsp);
    EXPECT_EQ(callbacks.run_rsp_task, &plixo::run_rsp_task);
}

TEST(RspRomTables, MatchTheConsolesReciprocalRoms) {
    plixo::init_rsp();
    const auto& reciprocal = plixo::rsp_reciprocal_table();
    EXPECT_EQ(reciprocal[0], 0xFFFF);
    EXPECT_EQ(reciprocal[1], 0xFF00);
    EXPECT_EQ(reciprocal[2], 0xFE01);
    EXPECT_EQ(reciprocal[511], 0x0040);

    // Against the definition, searched the slow way from its start for a spread of entries.
    const auto& inverse_sqrt = plixo::rsp_inverse_sqrt_table();
    // The stride is odd, so i alternates between even and odd and both ways of forming a are
    // covered.
    for (std::uint32_t i = 0; i < 512; i += 17) {
        const std::uint64_t a = i % 2 == 0 ? 512 + i : (512 + i) / 2;
        std::uint64_t k = 0x1FFFF;
        // For i = 0, a is 512 and the loop stops at the first k + 2 whose square reaches 2^35,
        // which is 185364. Then k is 185362, (k + 1) / 2 is 92681, and the cast drops bit 16 to
        // leave 0x6A09.
        while (a * (k + 2) * (k + 2) < (std::uint64_t{1} << 44)) {
            k++;
        }
        EXPECT_EQ(inverse_sqrt[i], static_cast<std::uint16_t>((k + 1) / 2)) << i;
    }
}

} // namespace
