/*
 * Tests the EEPROM functions the way a game calls them: arguments in the registers of a context,
 * data in guest memory, the result in r2. The fixture gives each test its own guest memory and a
 * zeroed 16 Kbit save, and the tests check stored bytes by reading them back through save_read.
 * The save type and the store belong to the whole process, so a test that needs another size goes
 * through use_save_type again.
 */
#include "plixo/eep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "plixo/save.h"
#include "plixo/save_type.h"
#include "scratch_folder.h"

namespace plixo {
namespace {

constexpr std::uint32_t kBuffer = 0x80200000;

class EepromTest : public testing::Test {
protected:
    void SetUp() override {
        // This style runs the test binary anew for each death test instead of continuing in a
        // forked copy, so the child passes through this set-up as well.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        reservation_ = platform::RdramReservation::create();
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
        use_save_type(SaveType::Eep16k);
        plixo_context_init(&ctx_);
    }

    // The type outlives the fixture; resetting it keeps a later test from inheriting it.
    void TearDown() override { set_save_type(SaveType::None); }

    void use_save_type(SaveType type) {
        set_save_type(type);
        // A fresh save: no file, all zeros, nothing pending.
        process_saves().set_path(scratch_ / "save.bin");
        // Path and size come before the load, which reads from the one and fills the other. The
        // load also marks the buffer as stored, so has_pending_changes starts out false.
        process_saves().resize(save_buffer_size(type));
        ASSERT_TRUE(process_saves().load());
    }

    std::int64_t call(plixo_func* native, std::uint64_t block, std::uint32_t buffer, std::uint32_t length = 0) {
        ctx_.r4 = 0xFFFFFFFF80100000ull; // the SI queue, not used
        ctx_.r5 = block;
        // Guest addresses are held sign-extended in 64-bit registers: 0x80200000 becomes
        // 0xFFFFFFFF80200000.
        ctx_.r6 = sign_extend_32(buffer);
        ctx_.r7 = length;
        // A marker that no test expects, so a function that forgets to set its result is noticed.
        ctx_.r2 = 0xBAD;
        native(rdram_, &ctx_);
        return static_cast<std::int64_t>(ctx_.r2);
    }

    std::vector<std::uint8_t> save_bytes(std::uint32_t offset, std::uint32_t count) {
        std::vector<std::uint8_t> bytes(count);
        // The bytes take a detour through guest memory, 0x1000 past kBuffer, clear of the areas
        // the tests use for their own transfers.
        EXPECT_TRUE(save_read(rdram_, kBuffer + 0x1000, offset, count));
        copy_from_rdram(bytes.data(), rdram_, kBuffer + 0x1000, count);
        return bytes;
    }

    // Rising values make a shifted or swapped byte visible, which a constant fill would hide.
    void fill_guest(std::uint32_t address, std::uint32_t count, std::uint8_t first) {
        for (std::uint32_t i = 0; i < count; i++) {
            mem_u8(rdram_, address + i) = static_cast<std::uint8_t>(first + i);
        }
    }

    plixo_test::ScratchFolder scratch_;
    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
    plixo_context ctx_{};
};

TEST_F(EepromTest, ProbeReportsTheEepromOfTheSaveType) {
    const std::pair<SaveType, std::int64_t> cases[] = {
        {SaveType::None, 0},     {SaveType::Eep4k, 1},    {SaveType::Eep16k, 2},         {SaveType::Sram, 0},
        {SaveType::Flashram, 0}, {SaveType::AllowAll, 2}, {static_cast<SaveType>(9), 0},
    };
    for (const auto& [type, expected] : cases) {
        set_save_type(type);
        osEepromProbe_plixo(rdram_, &ctx_);
        EXPECT_EQ(static_cast<std::int64_t>(ctx_.r2), expected) << static_cast<int>(type);
    }
}

TEST_F(EepromTest, BlocksAreEightBytesAndTakeTheLowEightBitsOfTheBlockNumber) {
    fill_guest(kBuffer, 8, 0x10);
    EXPECT_EQ(call(osEepromWrite_plixo, 3, kBuffer), 0);
    // Block 3 starts at 3 * 8 = 24. The blocks on either side, at 16 and 32, must stay zero.
    EXPECT_EQ(save_bytes(24, 8), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_THAT(save_bytes(16, 8), testing::Each(0));
    EXPECT_THAT(save_bytes(32, 8), testing::Each(0));

    fill_guest(kBuffer, 8, 0x40);
    // 0x103 keeps only its low eight bits, 3. Unmasked, it would mean offset 259 * 8 = 2072, past
    // the 2048 bytes of the save.
    EXPECT_EQ(call(osEepromWrite_plixo, 0x103, kBuffer), 0); // block 3 again
    EXPECT_EQ(save_bytes(24, 1), std::vector<std::uint8_t>{0x40});

    EXPECT_EQ(call(osEepromRead_plixo, 0xFFFFFFFFFFFFFF03ull, kBuffer + 0x100), 0);
    EXPECT_EQ(mem_u8(rdram_, kBuffer + 0x100), 0x40);
    EXPECT_EQ(mem_u8(rdram_, kBuffer + 0x107), 0x47);
}

TEST_F(EepromTest, LongTransfersSpanBlocks) {
    fill_guest(kBuffer, 20, 0x80);
    // Starts at 255 * 8 = 2040 and ends exactly at 2048, so the last byte, 2047, receives 0x87.
    EXPECT_EQ(call(osEepromLongWrite_plixo, 255, kBuffer, 8), 0); // the last block of 16 Kbit
    EXPECT_EQ(save_bytes(2047, 1), std::vector<std::uint8_t>{0x87});
    // A length that is no multiple of eight: bytes 8 to 27, which are blocks 1 and 2 and half of
    // block 3.
    EXPECT_EQ(call(osEepromLongWrite_plixo, 1, kBuffer, 20), 0);
    std::vector<std::uint8_t> expected(20);
    for (std::uint32_t i = 0; i < 20; i++) {
        expected[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    EXPECT_EQ(save_bytes(8, 20), expected);
    EXPECT_EQ(call(osEepromLongRead_plixo, 1, kBuffer + 0x200, 20), 0);
    std::vector<std::uint8_t> read(20);
    copy_from_rdram(read.data(), rdram_, kBuffer + 0x200, 20);
    EXPECT_EQ(read, expected);
}

TEST_F(EepromTest, RangesOutsideTheSaveMemoryOrGuestMemoryAreRejected) {
    use_save_type(SaveType::Eep4k); // 64 blocks
    fill_guest(kBuffer, 16, 1);
    testing::internal::CaptureStderr();
    // Block 64 starts at 512, the first byte past the end.
    EXPECT_EQ(call(osEepromWrite_plixo, 64, kBuffer), -1);
    // Starts inside, at 504, but would end at 520, so the whole transfer is refused.
    EXPECT_EQ(call(osEepromLongWrite_plixo, 63, kBuffer, 16), -1);
    // The save range is valid here; the guest buffer is what fails, as its eight bytes run on to
    // 0xA0000003.
    EXPECT_EQ(call(osEepromLongRead_plixo, 0, 0x9FFFFFFC, 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Save memory access out of range: offset 0x200, 8 bytes, save memory of 512 bytes\n"
              "[WARN] Save memory access out of range: offset 0x1F8, 16 bytes, save memory of 512 bytes\n"
              "[WARN] EEPROM buffer at 0x9FFFFFFC (0x8 bytes) outside guest memory, dropped\n");
    // Refused transfers must not count as changes, or the writer would store a file for nothing.
    EXPECT_FALSE(process_saves().has_pending_changes());
    EXPECT_EQ(call(osEepromLongWrite_plixo, 63, kBuffer, 8), 0);
}

TEST_F(EepromTest, TransfersWithAnotherSaveTypeAreFatal) {
    set_save_type(SaveType::Sram);
    const std::pair<plixo_func*, const char*> cases[] = {
        {osEepromWrite_plixo, "osEepromWrite_plixo, at file lib/Drovane/libplixo/src/eep:29"},
        {osEepromLongWrite_plixo, "osEepromLongWrite_plixo, at file lib/Drovane/libplixo/src/eep:44"},
        {osEepromRead_plixo, "osEepromRead_plixo, at file lib/Drovane/libplixo/src/eep:61"},
        {osEepromLongRead_plixo, "osEepromLongRead_plixo, at file lib/Drovane/libplixo/src/eep:76"},
    };
    // Each call runs in a child process that must exit with code 1. StrEq compares its whole error
    // output, including the number after "eep:", so these texts have to follow any change to the
    // reported positions.
    for (const auto& [native, where] : cases) {
        EXPECT_EXIT(call(native, 0, kBuffer, 8), testing::ExitedWithCode(1),
                    testing::StrEq(std::string("Attempted to use EEPROM saving with other save type\n"
                                               "Exiting with exit status '1'. Function ") +
                                   where + "\n"));
    }
}

} // namespace
} // namespace plixo
