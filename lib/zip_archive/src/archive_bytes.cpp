/*
 * Serves a read from memory or from the file, after one range check for both.
 */
#include "zip_archive/archive_bytes.h"

#include <cstring>

namespace zip_archive {

bool ArchiveBytes::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Written as a subtraction because offset + out.size() could wrap.
    if (offset > size_ || out.size() > size_ - offset) {
        return false;
    }
    if (read_bytes_ != nullptr) {
        read_bytes_->fetch_add(out.size(), std::memory_order_relaxed);
    }
    if (file_ != nullptr) {
        return file_->read_at(offset, out);
    }
    if (!out.empty()) {
        std::memcpy(out.data(), memory_.data() + offset, out.size());
    }
    return true;
}

} // namespace zip_archive
