#include "plixo/save_store.h"

#include <algorithm>

#include "platform/safe_file.h"
#include "thalvix/error.h"

namespace plixo {
namespace {

constexpr const char* kSaveWriteFailed =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been moved "
    "to Dropbox or similar, as this can cause issues.";

} // namespace

bool write_save_file_safely(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return platform::write_staged_output(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) &&
           platform::commit_staged_output(path);
}

SaveStore::WriteResult SaveStore::write_pending(std::unique_lock<std::mutex>& save_lock, bool hold_buffer,
                                                bool at_end) {
    if (generation_ == stored_generation_) {
        return WriteResult::UpToDate;
    }
    // The game keeps writing while the disk is busy: it only waits for this copy.
    snapshot_.assign(buffer_.begin(), buffer_.end());
    const std::uint64_t generation = generation_;
    const std::filesystem::path path = path_;
    if (!hold_buffer) {
        save_lock.unlock();
    }
    const bool ok = options_.write_file(path, snapshot_);
    if (!save_lock.owns_lock()) {
        save_lock.lock();
    }
    if (ok) {
        stored_generation_ = std::max(stored_generation_, generation);
    }
    // The changes stay pending and every later cycle tries again; one report per run of
    // failures keeps a full or read-only disk from burying the player in messages. A write at the
    // end is the last try: its failure is told whatever was told before.
    const bool first_failure = at_end ? write_retry_.record_last(ok) : write_retry_.record(ok);
    if (ok) {
        return WriteResult::UpToDate;
    }
    return first_failure ? WriteResult::FirstFailure : WriteResult::Failed;
}

void SaveStore::report(WriteResult result, bool at_end) {
    // Neither the game nor the writer waits for the player to read the box, and the program's
    // end does not either: there the text is kept for the end's own last box.
    if (result == WriteResult::FirstFailure) {
        if (at_end) {
            thalvix::report_error_at_end(kSaveWriteFailed);
        } else {
            thalvix::report_error_in_background(kSaveWriteFailed);
        }
    }
}

bool SaveStore::write_file(bool at_end) {
    WriteResult result;
    {
        std::lock_guard file_lock(file_mutex_);
        std::unique_lock lock(mutex_);
        result = write_pending(lock, false, at_end);
    }
    report(result, at_end);
    return result == WriteResult::UpToDate;
}

void SaveStore::run_writer_cycle() {
    int taken = 0;
    while (write_signals_.wait_for(options_.gather_wait)) {
        if (++taken > options_.gather_limit || stop_.load()) {
            break;
        }
    }
    if (has_pending_changes()) {
        write_file();
    }
}

bool SaveStore::stop_requested() const {
    return stop_.load() || (exit_flag_ != nullptr && exit_flag_->load());
}

void SaveStore::writer_thread_proc() {
    while (!stop_requested()) {
        run_writer_cycle();
    }
    // A write the game made during the last cycle (or after it) still reaches the file.
    write_file(true);
}

void SaveStore::start_writer(const std::atomic<bool>* exit_flag) {
    if (writer_.joinable()) {
        return;
    }
    exit_flag_ = exit_flag;
    stop_.store(false);
    writer_ = std::thread([this] { writer_thread_proc(); });
}

void SaveStore::stop_writer() {
    stop_.store(true);
    // Cuts the gathering wait short; the signal carries no change of its own.
    write_signals_.signal();
    if (writer_.joinable()) {
        writer_.join();
    }
    write_file(true);
}

bool SaveStore::writer_running() const {
    return writer_.joinable();
}

} // namespace plixo
