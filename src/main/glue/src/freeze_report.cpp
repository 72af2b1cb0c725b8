/*
 * Writes a report on standard error when graphics tasks stop arriving: the renderer's last
 * finished step, then one line for each registered game thread with the queue it waits on. The
 * profiler supplies guest memory and the thread list through with_game_threads, and the first
 * report that has guest memory also tries to save a copy of it to disk.
 */
#include "glue/freeze_report.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "glue/profiling.h"
#include "thalvix/ultra_types.h"

namespace glue {
namespace {

// Set by one thread and read by the reporting one; the release store pairs with the acquire load,
// so whatever was written before the reader was installed is visible when it is called.
std::atomic<RendererStepReader> renderer_step_reader{nullptr};

const char* renderer_last_step() {
    RendererStepReader reader = renderer_step_reader.load(std::memory_order_acquire);
    // No reader installed and a reader that returns null both end up as "idle".
    const char* step = reader != nullptr ? reader() : nullptr;
    return step != nullptr ? step : "idle";
}

void print_game_thread(std::uint8_t* rdram, std::uint32_t thread) {
    // Masking turns a guest pointer into an RDRAM offset: 0x80123450 becomes 0x00123450.
    const std::uint32_t offset = thread & 0x1FFFFFFFu;
    const std::uint32_t queue = read_guest_word(rdram, offset + offsetof(OSThread, receive_queue));
    // A thread that waits on no queue has a null pointer here, so its count is given as 0 without
    // reading memory.
    const std::uint32_t count =
        queue != 0 ? read_guest_word(rdram, (queue & 0x1FFFFFFFu) + offsetof(OSMesgQueue, validCount)) : 0;
    std::fprintf(stderr, "[prof]   thread %d @%08X pri %d blocked on mq %08X (count %d)\n",
                 static_cast<std::int32_t>(read_guest_word(rdram, offset + offsetof(OSThread, id))), thread,
                 static_cast<std::int32_t>(read_guest_word(rdram, offset + offsetof(OSThread, priority))), queue,
                 static_cast<std::int32_t>(count));
}

void write_rdram_file(const std::uint8_t* rdram) {
    const std::filesystem::path path = freeze_rdram_path();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return;
    }
    file.write(reinterpret_cast<const char*>(rdram), kFreezeRdramBytes);
    // Closing flushes the last buffered bytes, so the test after it also catches a write that
    // fails only at that point.
    file.close();
    if (file) {
        std::fprintf(stderr, "[prof] game memory saved to %s\n", path.string().c_str());
    }
}

} // namespace

void set_renderer_step_reader(RendererStepReader reader) {
    renderer_step_reader.store(reader, std::memory_order_release);
}

std::filesystem::path freeze_rdram_path() {
    if (const char* log = std::getenv("QX_LOG")) {
        // With QX_LOG set to run.log the copy goes to run.log.rdram.bin; without it, to the
        // working directory.
        return std::string(log) + ".rdram.bin";
    }
    return "freeze_rdram.bin";
}

void report_freeze(Profiler& profiler, double gap_ms) {
    profiler.with_game_threads([&profiler, gap_ms](std::uint8_t* rdram, const std::vector<std::uint32_t>& threads) {
        std::fprintf(stderr, "[prof] FREEZE? no gfx task for %.0f ms. Renderer last finished step: %s. Game threads:\n",
                     gap_ms, renderer_last_step());
        if (rdram != nullptr) {
            for (std::uint32_t thread : threads) {
                print_game_thread(rdram, thread);
            }
            // One copy per process, even when this attempt fails: a folder that cannot take
            // the file now will not take it later either.
            if (profiler.claim_rdram_dump()) {
                write_rdram_file(rdram);
            }
        }
        std::fflush(stderr);
    });
}

void report_freeze(double gap_ms) {
    report_freeze(process_profiler(), gap_ms);
}

} // namespace glue
