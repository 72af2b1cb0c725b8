/*
 * Holds the save memory as a byte buffer and moves it between the game and its file. mutex_ guards
 * the buffer, the path and the generations; file_mutex_ keeps whole file operations apart and is
 * taken first wherever both are needed, which rules out a deadlock. Each non-empty change raises
 * generation_, and a difference from stored_generation_ means that changes are pending. The game's
 * writes only alter the buffer and signal; the writer thread stores them later.
 */
#include "plixo/save_store.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "platform/safe_file.h"
#include "plixo/rdram.h"
#include "thalvix/error.h"

namespace plixo {

SaveStore::SaveStore(SaveWriterOptions options) : options_(std::move(options)) {}

// Joins the writer, since destroying a joinable std::thread ends the program, and stores what is
// still pending.
SaveStore::~SaveStore() {
    stop_writer();
}

// Growing adds zeros and shrinking drops the tail. The generation stays as it is, so a new size
// alone causes no file write.
void SaveStore::resize(std::size_t size) {
    std::lock_guard lock(mutex_);
    buffer_.resize(size, 0);
}

std::size_t SaveStore::size() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

void SaveStore::set_path(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

std::filesystem::path SaveStore::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// Fails only when the folder cannot be created. A missing file returns true and leaves the
// contents as the caller filled them, and a longer file is read only up to their size.
bool SaveStore::read_file_into(const std::filesystem::path& path, std::vector<std::uint8_t>& contents) const {
    std::error_code ec;
    if (!path.parent_path().empty()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    if (ec) {
        const std::string message = "Failed to create the save folder " + path.parent_path().string() + ": " +
                                    ec.message() + ". Check your file permissions.";
        thalvix::report_error(message.c_str());
        return false;
    }
    platform::InputFile in = platform::open_input_with_fallback(path);
    if (in.is_open()) {
        in.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    }
    return true;
}

// The caller holds mutex_. With 512 bytes of contents and a buffer of 2048, bytes 0 to 511 are
// copied and 512 to 2047 become zero.
void SaveStore::install_contents_locked(const std::vector<std::uint8_t>& contents) {
    const std::size_t copied = std::min(contents.size(), buffer_.size());
    std::copy_n(contents.begin(), copied, buffer_.begin());
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(copied), buffer_.end(), 0);
    // The buffer now matches the file (or, for a missing file, a fresh save that needs no
    // file until the game writes to it).
    stored_generation_ = generation_;
}

bool SaveStore::load() {
    std::lock_guard file_lock(file_mutex_);
    // size() and path() lock mutex_ themselves, so it must not be held yet: std::mutex is not
    // recursive. This also keeps the game from waiting for the disk read.
    std::vector<std::uint8_t> contents(size(), 0);
    const bool ok = read_file_into(path(), contents);
    std::lock_guard lock(mutex_);
    install_contents_locked(contents);
    return ok;
}

bool SaveStore::switch_file(const std::filesystem::path& path) {
    WriteResult result;
    {
        std::lock_guard file_lock(file_mutex_);
        std::vector<std::uint8_t> contents(size(), 0);
        // The new file is read before the old one is touched, so a failure here leaves path and
        // buffer as they were.
        if (!read_file_into(path, contents)) {
            return false;
        }
        // The old file gets every change made so far, and the save mutex stays held from
        // that write until the new contents are in, so no write can fall between the two
        // and be replaced unsaved.
        std::unique_lock lock(mutex_);
        result = write_pending(lock, true);
        path_ = path;
        // A file shorter than the buffer leaves zeros after it, not the old save's tail.
        install_contents_locked(contents);
    }
    // Reported after both locks are released, so that telling the player holds up no save access.
    report(result, false);
    return true;
}

bool SaveStore::range_ok(std::uint32_t offset, std::uint32_t count) const {
    // The sum is taken in 64 bits: offset 0xFFFFFFFF with count 2 gives 0x100000001, where 32 bits
    // would wrap to 1 and pass. An end equal to the size is allowed. The caller holds mutex_.
    if (std::uint64_t{offset} + count <= buffer_.size()) {
        return true;
    }
    std::fprintf(stderr, "[WARN] Save memory access out of range: offset 0x%X, %u bytes, save memory of %zu bytes\n",
                 offset, count, buffer_.size());
    return false;
}

void SaveStore::changed_locked(std::uint32_t count) {
    // An empty transfer changes nothing and must not create a file.
    if (count != 0) {
        generation_++;
    }
}

void SaveStore::signal_write() {
    write_signals_.signal();
}

bool SaveStore::read(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    if (!range_ok(offset, count)) {
        return false;
    }
    copy_to_rdram(rdram, guest, buffer_.data() + offset, count);
    return true;
}

bool SaveStore::write(std::uint8_t* rdram, std::uint32_t guest, std::uint32_t offset, std::uint32_t count) {
    {
        std::lock_guard lock(mutex_);
        if (!range_ok(offset, count)) {
            return false;
        }
        copy_from_rdram(buffer_.data() + offset, rdram, guest, count);
        changed_locked(count);
    }
    // Sent once the lock is free, so the woken writer does not run straight into it. An empty
    // transfer signals too, but then adds no pending change.
    signal_write();
    return true;
}

bool SaveStore::write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count) {
    {
        std::lock_guard lock(mutex_);
        if (!range_ok(offset, count)) {
            return false;
        }
        std::copy_n(bytes, count, buffer_.begin() + offset);
        changed_locked(count);
    }
    signal_write();
    return true;
}

// Counts as a change even if the bytes already had this value, since the contents are not
// compared.
bool SaveStore::fill(std::uint32_t offset, std::uint32_t count, std::uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        if (!range_ok(offset, count)) {
            return false;
        }
        std::fill_n(buffer_.begin() + offset, count, value);
        changed_locked(count);
    }
    signal_write();
    return true;
}

bool SaveStore::has_pending_changes() const {
    std::lock_guard lock(mutex_);
    return generation_ != stored_generation_;
}

} // namespace plixo
