/*
 * Drives the PI natives as a game would, with arguments in registers, guest stack or an OSIoMesg
 * in guest RDRAM, then checks the bytes moved, the warnings printed and the completions queued. A
 * typical test obtains or builds a device handle, runs a transfer through the fixture on a
 * short-lived game thread, and compares guest memory with a host copy of the ROM pattern. The ROM
 * image, address translator, save type and save memory are process-wide, so the fixture sets them
 * up again before each test. Fatal paths run as death tests that match the exit code and the
 * message.
 */
#include "plixo/pi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/guest_range.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "plixo/save.h"
#include "plixo/save_type.h"
#include "scratch_folder.h"
#include "test_support/exact_output.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/ultra_types.h"

namespace plixo {
namespace {
// Names that other tests of this program also define.
namespace pi {

// Guest addresses of the shared structures must not overlap. The ring takes four 32-bit messages,
// 0x80100020 to 0x8010002F, and so ends before the request block at 0x80100040.
constexpr std::uint32_t kQueue = 0x80100000;
constexpr std::uint32_t kQueueRing = 0x80100020;
constexpr std::uint32_t kMesg = 0x80100040;
constexpr std::uint32_t kDest = 0x80200000;
constexpr std::uint32_t kRomSize = 0x4000;
constexpr std::uint32_t kDirRead = 0;
constexpr std::uint32_t kDirWrite = 1;

// ROM byte n holds a pattern that differs between neighbouring words and bytes.
std::vector<std::uint8_t> patterned_rom(std::uint32_t size) {
    // The i >> 8 term keeps 256-byte blocks apart: i * 7 alone repeats every 256 bytes, so a read
    // from the wrong block would pass unnoticed. Byte 0x1000 is 0x10, for example, while byte
    // 0x1100 is 0x11.
    std::vector<std::uint8_t> rom(size);
    for (std::uint32_t i = 0; i < size; i++) {
        rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    return rom;
}

// Owns the guest memory, the register context and the expected ROM contents for one test. ctx_
// carries over between calls within a test, so a register keeps its last value until a helper or
// the test overwrites it.
class PiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style starts the test program anew for each EXPECT_EXIT and runs the test
        // up to that statement, so this setup also runs in the child process. It suits tests whose
        // statements start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        reservation_ = platform::RdramReservation::create();
        // A failed reservation ends SetUp here and skips the test body, so no test runs with
        // rdram_ still null. TearDown runs even then.
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
        rom_ = patterned_rom(kRomSize);
        // Installs a copy, because rom_ stays behind as the reference that rom_bytes() slices.
        set_rom_image(std::vector<std::uint8_t>(rom_));
        set_address_translator(nullptr);
        set_save_type(SaveType::Sram);
        // A fresh save: no file, all zeros, nothing pending.
        process_saves().set_path(scratch_ / "save.bin");
        process_saves().resize(save_buffer_size(SaveType::Sram));
        ASSERT_TRUE(process_saves().load());
        // Four slots must hold every completion a test posts without receiving any. Tests that
        // would post more, or that count afresh, create the queue again.
        thalvix::create_mesg_queue(rdram_, kQueue, kQueueRing, 4);
        plixo_context_init(&ctx_);
    }

    void TearDown() override {
        set_address_translator(nullptr);
        set_save_type(SaveType::None);
    }

    // Natives run on game threads, which post to guest queues directly.
    void on_game_thread(const std::function<void()>& body) {
        // The mark is made inside the new thread, before the body runs. Joining at once keeps the
        // captured references alive and makes the transfer's effects visible to the checks that
        // follow.
        std::thread([&] {
            thalvix::mark_game_thread();
            body();
        }).join();
    }

    // Fills the request block in guest memory and passes it by address, with the handle in r4 and
    // the direction in r6. The block and the queue are reused by each call, so transfers run one
    // at a time.
    void start_dma(std::uint32_t handle, std::uint32_t dev, std::uint32_t dram, std::uint32_t size,
                   std::uint32_t direction) {
        OSIoMesg& mesg = thalvix::guest_struct<OSIoMesg>(rdram_, kMesg);
        mesg.retQueue = kQueue;
        mesg.dramAddr = dram;
        mesg.devAddr = dev;
        mesg.size = size;
        ctx_.r4 = sign_extend_32(handle);
        ctx_.r5 = sign_extend_32(kMesg);
        ctx_.r6 = direction;
        // Puts a non-zero value in the return register, so that a 0 found there later must have
        // been written by the call.
        ctx_.r2 = 0xBAD;
        on_game_thread([&] { osEPiStartDma_plixo(rdram_, &ctx_); });
    }

    // Overwrites r2 and returns its low half: the register holds the sign-extended
    // 0xFFFFFFFF80800000, the handle address is 0x80800000.
    std::uint32_t cart_handle() {
        osCartRomInit_plixo(rdram_, &ctx_);
        return static_cast<std::uint32_t>(ctx_.r2);
    }

    std::int32_t queued() { return thalvix::guest_struct<OSMesgQueue>(rdram_, kQueue).validCount; }

    std::vector<std::uint8_t> guest_bytes(std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> bytes(size);
        copy_from_rdram(bytes.data(), rdram_, address, size);
        return bytes;
    }

    // Has no bounds check, so offset + size must not exceed kRomSize. Reads past the image need
    // their expected zeros checked separately.
    std::vector<std::uint8_t> rom_bytes(std::uint32_t offset, std::uint32_t size) {
        return {rom_.begin() + offset, rom_.begin() + offset + size};
    }

    plixo_test::ScratchFolder scratch_;
    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
    std::vector<std::uint8_t> rom_;
    plixo_context ctx_{};
};

TEST_F(PiTest, CartRomInitWritesTheCartridgeHandle) {
    EXPECT_EQ(cart_handle(), 0x80800000u);
    EXPECT_EQ(ctx_.r2, 0xFFFFFFFF80800000ull);
    EXPECT_EQ(mem_u8(rdram_, 0x80800004), 0);            // type
    EXPECT_EQ(mem_u8(rdram_, 0x80800009), 0);            // domain
    EXPECT_EQ(mem_u32(rdram_, 0x8080000C), 0xB0000000u); // baseAddress

    osDriveRomInit_plixo(rdram_, &ctx_);
    EXPECT_EQ(static_cast<std::uint32_t>(ctx_.r2), 0x8080005Cu);
    EXPECT_EQ(mem_u8(rdram_, 0x8080005C + 4), 1);
    EXPECT_EQ(mem_u32(rdram_, 0x8080005C + 0xC), 0xA6000000u);
}

TEST_F(PiTest, RomReadsCopyExactlyTheRequestedBytesAndPostCompletion) {
    struct Case {
        std::uint32_t dev;
        std::uint32_t dest;
        std::uint32_t size;
    };
    const Case cases[] = {
        {0x1000, kDest, 0x100},         // the common aligned case
        {0x1001, kDest + 0x1000, 0x13}, // odd source, length not a multiple of 4
        {0x1000, kDest + 0x2003, 0x21}, // odd destination
        {0x0800, kDest + 0x3000, 0},    // nothing to copy, but still a completion
    };
    const std::uint32_t handle = cart_handle();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dev 0x" << std::hex << c.dev << " dest 0x" << c.dest);
        // Resets the count, so each case expects exactly one completion, found in the first ring
        // slot.
        thalvix::create_mesg_queue(rdram_, kQueue, kQueueRing, 4);
        // Guard bytes around the destination show that nothing beyond the range changes.
        for (std::uint32_t i = 0; i < c.size + 8; i++) {
            mem_u8(rdram_, c.dest - 4 + i) = 0xEE;
        }
        start_dma(handle, c.dev, c.dest, c.size, kDirRead);
        EXPECT_EQ(ctx_.r2, 0u);
        EXPECT_EQ(guest_bytes(c.dest, c.size), rom_bytes(c.dev, c.size));
        EXPECT_THAT(guest_bytes(c.dest - 4, 4), ::testing::Each(0xEE));
        EXPECT_THAT(guest_bytes(c.dest + c.size, 4), ::testing::Each(0xEE));
        ASSERT_EQ(queued(), 1);
        EXPECT_EQ(mem_u32(rdram_, kQueueRing), 0u);
    }
}

TEST_F(PiTest, RomReadsPastTheImageEndReadZeros) {
    const std::uint32_t handle = cart_handle();
    for (std::uint32_t i = 0; i < 0x40; i++) {
        mem_u8(rdram_, kDest + i) = 0xEE;
    }
    // Starts at 0x3FF0, so 0x10 bytes come from the image and the other 0x20 must be zero-filled.
    // The byte at +0x30 shows that filling stops at the requested size.
    start_dma(handle, kRomSize - 0x10, kDest, 0x30, kDirRead);
    EXPECT_EQ(guest_bytes(kDest, 0x10), rom_bytes(kRomSize - 0x10, 0x10));
    EXPECT_THAT(guest_bytes(kDest + 0x10, 0x20), ::testing::Each(0));
    EXPECT_EQ(mem_u8(rdram_, kDest + 0x30), 0xEE);

    start_dma(handle, 0x0FFFFF00, kDest, 0x20, kDirRead); // far beyond the image
    EXPECT_THAT(guest_bytes(kDest, 0x20), ::testing::Each(0));
    EXPECT_EQ(queued(), 2);
}

TEST_F(PiTest, DestinationsGoThroughAddressTranslationAndMustLieInGuestMemory) {
    const std::uint32_t handle = cart_handle();
    // KSEG1 is the uncached view of the same memory.
    start_dma(handle, 0x1000, 0xA0200000, 0x20, kDirRead);
    EXPECT_EQ(guest_bytes(kDest, 0x20), rom_bytes(0x1000, 0x20));

    // Without the game's TLB nothing else is mapped; a mapping installed later is used.
    ::testing::internal::CaptureStderr();
    start_dma(handle, 0x1000, 0x00400000, 0x20, kDirRead);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA to RDRAM address 0x00400000 (0x20 bytes) outside guest memory, dropped\n");
    // The cast to a signed 32-bit value makes the result sign-extend into the 64-bit return type.
    // Guest address 0x10 becomes 0x80300010, where the next check looks for the data.
    set_address_translator(
        [](std::uint32_t address) -> std::int64_t { return static_cast<std::int32_t>(address + 0x80300000u); });
    start_dma(handle, 0x1100, 0x00000010, 0x20, kDirRead);
    EXPECT_EQ(guest_bytes(0x80300010, 0x20), rom_bytes(0x1100, 0x20));

    // Ranges that run past the RDRAM window are dropped before anything is written.
    const std::uint32_t window_end = kKseg0Base + static_cast<std::uint32_t>(platform::kRdramWindowSize);
    // Three completions are already waiting and two more would not fit in four slots. A new queue
    // also lets the final count cover just the two dropped requests.
    thalvix::create_mesg_queue(rdram_, kQueue, kQueueRing, 4);
    ::testing::internal::CaptureStderr();
    start_dma(handle, 0x1000, window_end - 0x10, 0x20, kDirRead);
    // The end of this range wraps in 32 bits: 0x9FFFFFF0 + 0xFFFFFFF0 gives 0x9FFFFFE0, which lies
    // below the window end. A check that compares only the wrapped end would accept it.
    start_dma(handle, 0x1000, 0x9FFFFFF0, 0xFFFFFFF0, kDirRead);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA to RDRAM address 0x9FFFFFF0 (0x20 bytes) outside guest memory, dropped\n"
              "[WARN] PI DMA to RDRAM address 0x9FFFFFF0 (0xFFFFFFF0 bytes) outside guest memory, dropped\n");
    EXPECT_EQ(queued(), 2); // dropped requests complete too
}

TEST_F(PiTest, UnknownRegionsWarnAndStillComplete) {
    const std::uint32_t handle = 0x80100080;
    // With a base of 0 the device address alone decides the physical address, as the warnings
    // show.
    thalvix::guest_struct<OSPiHandle>(rdram_, handle).baseAddress = 0;
    ::testing::internal::CaptureStderr();
    start_dma(handle, 0x05000000, kDest, 0x10, kDirRead);
    start_dma(handle, 0x05000004, kDest, 0x10, kDirWrite);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA read from unknown region, phys address 0x05000000\n"
              "[WARN] PI DMA write to unknown region, phys address 0x05000004\n");
    EXPECT_EQ(queued(), 2);
}

TEST_F(PiTest, SramTransfersUseTheSaveMemory) {
    const std::uint32_t handle = 0x80100080;
    thalvix::guest_struct<OSPiHandle>(rdram_, handle).baseAddress = 0xA8000000;
    const std::uint8_t written[] = {1, 2, 3, 4, 5, 6, 7};
    copy_to_rdram(rdram_, kDest, written, sizeof(written));
    start_dma(handle, 0x10, kDest, sizeof(written), kDirWrite);
    EXPECT_TRUE(process_saves().has_pending_changes());

    // Reads 11 bytes from 0x0E to 0x18, around the 7 written at 0x10 to 0x16. The two zeros on
    // each side rely on the blank save from SetUp and show that the write stayed within its range.
    start_dma(handle, 0x0E, kDest + 0x100, 0x0B, kDirRead);
    EXPECT_EQ(guest_bytes(kDest + 0x100, 0x0B), (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0}));
    EXPECT_EQ(queued(), 2);
}

TEST_F(PiTest, SramRangesOutsideTheSaveMemoryAreRejected) {
    const std::uint32_t handle = 0x80100080;
    thalvix::guest_struct<OSPiHandle>(rdram_, handle).baseAddress = 0xA8000000;
    for (std::uint32_t i = 0; i < 0x10; i++) {
        mem_u8(rdram_, kDest + i) = 0xEE;
    }
    ::testing::internal::CaptureStderr();
    // Offset 0x7FF8 + 0x10 is 0x8008, past the 0x8000 bytes of save memory. Unlike a ROM read past
    // the image, the request is refused whole: even the 8 bytes in range leave the destination at
    // 0xEE.
    start_dma(handle, 0x7FF8, kDest, 0x10, kDirRead);      // straddles the end of 32 KiB
    start_dma(handle, 0x07FFFFF0, kDest, 0x10, kDirWrite); // the far end of the window
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Save memory access out of range: offset 0x7FF8, 16 bytes, save memory of 32768 bytes\n"
              "[WARN] Save memory access out of range: offset 0x7FFFFF0, 16 bytes, save memory of 32768 bytes\n");
    EXPECT_THAT(guest_bytes(kDest, 0x10), ::testing::Each(0xEE));
    EXPECT_FALSE(process_saves().has_pending_changes());
    EXPECT_EQ(queued(), 2);
}

TEST_F(PiTest, PiStartDmaTakesItsArgumentsFromRegistersAndStack) {
    const std::uint32_t sp = 0x80180000;
    ctx_.r29 = sign_extend_32(sp);
    ctx_.r6 = kDirRead;
    ctx_.r7 = 0xB0002000; // only the ROM offset counts
    // The first four arguments travel in r4 to r7. The rest follow the 16 bytes reserved for those
    // on the stack, so destination, size and queue sit at sp + 16, + 20 and + 24.
    mem_u32(rdram_, sp + 16) = kDest;
    mem_u32(rdram_, sp + 20) = 0x18;
    mem_u32(rdram_, sp + 24) = kQueue;
    on_game_thread([&] { osPiStartDma_plixo(rdram_, &ctx_); });
    EXPECT_EQ(ctx_.r2, 0u);
    EXPECT_EQ(guest_bytes(kDest, 0x18), rom_bytes(0x2000, 0x18));
    EXPECT_EQ(queued(), 1);
}

TEST_F(PiTest, ReadIoReturnsTheBigEndianRomWord) {
    ctx_.r4 = sign_extend_32(cart_handle());
    ctx_.r5 = 0;
    ctx_.r6 = sign_extend_32(kDest);
    osEPiReadIo_plixo(rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 0u);
    // The pattern starts 0x00, 0x07, 0x0E, 0x15, so the expected word is 0x00070E15, first ROM
    // byte on top.
    const std::uint32_t expected = (std::uint32_t{rom_[0]} << 24) | (rom_[1] << 16) | (rom_[2] << 8) | rom_[3];
    EXPECT_EQ(mem_u32(rdram_, kDest), expected);
}

TEST_F(PiTest, RomWritesEndThroughTheErrorPath) {
    const std::uint32_t handle = cart_handle();
    EXPECT_EXIT(
        start_dma(handle, 0x1000, kDest, 4, kDirWrite), testing::ExitedWithCode(1),
        test_support::matches_whole("ROM DMA write unimplemented\nExiting with exit status '1'\\. Function do_dma, at "
                                    "file lib/Drovane/libplixo/src/pi:[0-9]+\n"));
}

TEST_F(PiTest, SramAccessWithAnotherSaveTypeIsFatal) {
    const std::uint32_t handle = 0x80100080;
    thalvix::guest_struct<OSPiHandle>(rdram_, handle).baseAddress = 0xA8000000;
    // Replaces the Sram type from SetUp, so the same handle that works in the SRAM tests now ends
    // the process. Reads and writes exit at different places, hence the two expectations, and the
    // reported line numbers are matched literally.
    set_save_type(SaveType::Eep4k);
    EXPECT_EXIT(start_dma(handle, 0x10, kDest, 4, kDirRead), ::testing::ExitedWithCode(1),
                "^Attempted to use SRAM saving with other save type\nExiting with exit status '1'\\. Function "
                "do_dma, at file lib/Drovane/libplixo/src/pi:282\n$");
    EXPECT_EXIT(start_dma(handle, 0x10, kDest, 4, kDirWrite), ::testing::ExitedWithCode(1),
                "lib/Drovane/libplixo/src/pi:299\n$");
}

TEST_F(PiTest, RawDmaStubsAreFatal) {
    // Runs without a game thread or prepared arguments, since the stub exits whatever the
    // registers hold. The (.|\n)* part skips the middle of the message, newlines included.
    EXPECT_EXIT(
        osEPiRawStartDma_plixo(rdram_, &ctx_), testing::ExitedWithCode(1),
        test_support::matches_whole(
            "Stub `osEPiRawStartDma_plixo` function called!\nMost games do not call this function directly, "
            "(.|\n)*bye and good luck!\nExiting with exit status '1'\\. Function osEPiRawStartDma_plixo, at file "
            "lib/Drovane/libplixo/src/pi:398\n"));
    EXPECT_EXIT(osPiRawStartDma_plixo(rdram_, &ctx_), testing::ExitedWithCode(1),
                "Function osPiRawStartDma_plixo, at file lib/Drovane/libplixo/src/pi:381\n$");
}

} // namespace pi
} // namespace
} // namespace plixo
