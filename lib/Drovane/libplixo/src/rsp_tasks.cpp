#include "plixo/rsp_tasks.h"

#include <cmath>
#include <cstdio>

#include "plixo/rdram.h"
#include "thalvix/ultra_types.h"

namespace plixo {
namespace {

// The task record fills the last 64 bytes of DMEM; the microcode's data the 3968 before.
constexpr std::uint32_t kTaskRecordOffset = 0xFC0;
constexpr std::uint32_t kDataSegmentBytes = 0xF80;
// ucode_data as a physical RDRAM offset: 24 bits, 8-byte aligned.
constexpr std::uint32_t kPhysicalDataMask = 0xFFFFF8;

// Set once at runtime start, then only read on the SP Task Thread.
RspUcodeCallbacks application_callbacks;
std::uint32_t* dmem_words = nullptr;

// Filled once by init_rsp before any task; nothing reads them afterwards but tests.
std::array<std::uint16_t, kRspRomEntries> reciprocal_table;
std::array<std::uint16_t, kRspRomEntries> inverse_sqrt_table;

std::uint8_t& dmem_byte(std::uint32_t address) {
    return reinterpret_cast<std::uint8_t*>(dmem_words)[address ^ 3u];
}

std::uint16_t reciprocal_entry(std::uint32_t i) {
    if (i == 0) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>((((std::uint64_t{1} << 34) / (512 + i)) + 1) >> 8);
}

// (k + 1) / 2 for the smallest k from 0x1FFFF upward with a * (k + 2)^2 >= 2^44.
std::uint16_t inverse_sqrt_entry(std::uint32_t i) {
    const std::uint64_t a = (i % 2 == 0) ? 512 + i : (512 + i) / 2;
    constexpr std::uint64_t kTarget = std::uint64_t{1} << 44;
    const auto reaches = [a](std::uint64_t k) { return a * (k + 2) * (k + 2) >= kTarget; };
    // Start near the root and settle on the exact smallest k with integer steps.
    const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(kTarget) / static_cast<double>(a)));
    std::uint64_t k = root > 2 ? root - 2 : 0;
    k = std::max<std::uint64_t>(k, 0x1FFFF);
    while (k > 0x1FFFF && reaches(k - 1)) {
        k--;
    }
    while (!reaches(k)) {
        k++;
    }
    return static_cast<std::uint16_t>((k + 1) / 2);
}

} // namespace

void set_rsp_callbacks(const RspUcodeCallbacks& callbacks) {
    application_callbacks = callbacks;
}

void set_rsp_dmem(std::span<std::uint32_t, kRspDmemWords> dmem) {
    dmem_words = dmem.data();
}

thalvix::RspCallbacks runtime_rsp_callbacks() {
    return thalvix::RspCallbacks{init_rsp, run_rsp_task};
}

void init_rsp() {
    for (std::uint32_t i = 0; i < kRspRomEntries; i++) {
        reciprocal_table[i] = reciprocal_entry(i);
        inverse_sqrt_table[i] = inverse_sqrt_entry(i);
    }
}

bool run_rsp_task(std::uint8_t* rdram, const OSTask* task) {
    const RspMicrocode microcode =
        application_callbacks.get_rsp_microcode != nullptr ? application_callbacks.get_rsp_microcode(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }
    if (dmem_words == nullptr) {
        std::fprintf(stderr, "No RSP data memory registered for task type %u\n", task->type);
        return false;
    }

    // Word for word: the task record's words keep their values, as the boot microcode's
    // DMA from RDRAM would leave them.
    const auto* task_words = reinterpret_cast<const std::uint32_t*>(task);
    for (std::uint32_t i = 0; i < sizeof(OSTask) / 4; i++) {
        dmem_words[kTaskRecordOffset / 4 + i] = task_words[i];
    }
    // Byte n of DMEM is byte d + n of RDRAM on both sides of the XOR rule, whatever d's
    // alignment within a word.
    const std::uint32_t data = task->ucode_data & kPhysicalDataMask;
    for (std::uint32_t n = 0; n < kDataSegmentBytes; n++) {
        dmem_byte(n) = rdram[(data + n) ^ 3u];
    }

    const std::int32_t exit_reason = microcode(rdram, task->ucode);
    if (exit_reason == kMicrocodeFinished) {
        return true;
    }
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
    return false;
}

const std::array<std::uint16_t, kRspRomEntries>& rsp_reciprocal_table() {
    return reciprocal_table;
}

const std::array<std::uint16_t, kRspRomEntries>& rsp_inverse_sqrt_table() {
    return inverse_sqrt_table;
}

} // namespace plixo
