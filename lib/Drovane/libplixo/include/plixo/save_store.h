#pragma once

// Cartridge save memory (EEPROM, SRAM or flash) held in one host byte buffer, and the writer
// thread that keeps the save file in step with it.
//
// Game threads read and write the buffer synchronously; a write only copies into memory
// and signals the writer, which gathers a burst of writes and then rewrites the whole file
// through the safe write. Every change bumps a generation under the save mutex and the file
// records the generation it last stored, so whatever is newer than the file is written
// eventually: by the next cycle after a failed write, when the writer stops, before a
// fatal exit, and before the store switches to another file.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "thalvix/lightweight_semaphore.h"
#include "thalvix/write_retry.h"

namespace plixo {

// Replaces the file at `path` with `bytes`; true when the new contents are in place.
using SaveFileWriter = std::function<bool(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)>;

// The safe write: stage into ".temp", keep the old file as ".bak", commit.
bool write_save_file_safely(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

struct SaveWriterOptions {
    // A gathering cycle ends at the first wait for a write signal that runs this long
    // without one, so a burst of writes closer together than this gives one file write.
    std::chrono::microseconds gather_wait{10000};
    // ... or after the wait that follows this many signals, so a game that writes without
    // pause still reaches the disk.
    int gather_limit = 128;
    SaveFileWriter write_file = write_save_file_safely;
};

class SaveStore {
public:
    explicit SaveStore(SaveWriterOptions options = {});
    // Stops the writer (which writes what is pending).
    ~SaveStore();
    SaveStore(const SaveStore&) = delete;
    SaveStore& operator=(const SaveStore&) = delete;

    // Sizes the buffer; bytes past the old size are 0.
    void resize(std::size_t size);
    std::size_t size() const;

    void set_path(std::filesystem::path path);
    std::filesystem::path path() const;

    // Fills the buffer from the file at the current path (or its ".bak"): bytes the file
    // does not cover become 0. Creates the file's folders first. False, with the error
    // reported, when the folders cannot be created; the buffer is then all zeros.
    bool load();

    // Game-thread accesses. `guest` is a KSEG0 address whose range the caller has checked
    // against the RDRAM window. A range outside the buffer is rejected with one warning
    // line and false, copying nothing.
    bool read(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count);
    bool write(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count);
    bool write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count);
    bool fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value);

    // Writes what is pending to the current file, then makes `path` the current file and
    // loads it. False, with the error reported, when the new file's folders cannot be
    // created; the store then keeps its current file and contents.
    bool switch_file(const std::filesystem::path& path);

    // Writes the buffer to the current file when it holds changes the file lacks. True when
    // the file is up to date afterwards. A failure is reported once until a write succeeds
    // again, and the changes stay pending. `at_end`: the program is ending (its last write, or
    // the forced end's), so the report must not wait for the player (report_error_at_end).
    bool write_file(bool at_end = false);
    bool has_pending_changes() const;

    // Starts the writer thread. It ends when stop_writer is called or, when `exit_flag` is
    // given, once that flag is set (checked at the start of every cycle).
    void start_writer(const std::atomic<bool>* exit_flag = nullptr);
    // Ends the writer thread after its current cycle and writes what is pending.
    void stop_writer();
    bool writer_running() const;

    // One gathering cycle of the writer thread: takes write signals until the line goes
    // quiet (or the limit is reached), then writes the file if anything is pending.
    void run_writer_cycle();

private:
    bool range_ok(std::uint32_t offset, std::uint32_t count) const;
    void changed_locked(std::uint32_t count);
    void signal_write();
    enum class WriteResult { UpToDate, Failed, FirstFailure };
    // With the file lock held and `save_lock` owning the save mutex: writes the buffer when
    // it holds changes the file lacks. The save mutex is released during the disk write
    // unless `hold_buffer` is set; it is held again on return. `at_end`: the last try, whose
    // failure is reported even when the run it belongs to was reported before.
    WriteResult write_pending(std::unique_lock<std::mutex>& save_lock, bool hold_buffer, bool at_end = false);
    static void report(WriteResult result, bool at_end);
    void install_contents_locked(const std::vector<std::uint8_t>& contents);
    bool read_file_into(const std::filesystem::path& path, std::vector<std::uint8_t>& contents) const;
    bool stop_requested() const;
    void writer_thread_proc();

    SaveWriterOptions options_;

    // The save mutex: guards the buffer, the path and the generations against the writer.
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> buffer_;
    std::filesystem::path path_;
    // Bumped by every change of the buffer; `stored_generation_` is the generation the file
    // holds. They differ exactly while a change is not yet on disk.
    std::uint64_t generation_ = 0;
    std::uint64_t stored_generation_ = 0;

    // Serialises whole file writes (the writer thread, the pre-exit flush, a file switch),
    // which all stage through the same ".temp" name. Taken before the save mutex; guards
    // the two members after it.
    std::mutex file_mutex_;
    std::vector<std::uint8_t> snapshot_;
    thalvix::WriteRetry write_retry_;

    thalvix::LightweightSemaphore write_signals_;
    std::thread writer_;
    std::atomic<bool> stop_{false};
    const std::atomic<bool>* exit_flag_ = nullptr;
};

} // namespace plixo
