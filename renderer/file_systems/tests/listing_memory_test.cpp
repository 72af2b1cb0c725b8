// What listing a pack folder allocates, read through the program's own operator new: deep
// folders with long names must cost memory per entry, not per entry times the depth.

#if defined(__GLIBC__)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pack_fixtures.h"
#include "vaelo/file_system_directory.h"

namespace {

// While metering, what the program allocates beyond what it held when metering began, at most;
// an allocation past `meterCap` throws, so that a listing that grows without bound fails the
// test long before it claims the machine.
std::atomic<bool> metering = false;
std::atomic<std::int64_t> meterHeld = 0;
std::atomic<std::int64_t> meterPeak = 0;
std::int64_t meterCap = 0;

void* countedNew(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (metering.load(std::memory_order_relaxed)) {
        const auto bytes = static_cast<std::int64_t>(malloc_usable_size(block));
        const std::int64_t held = meterHeld.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (held > meterCap) {
            meterHeld.fetch_sub(bytes, std::memory_order_relaxed);
            std::free(block);
            throw std::bad_alloc();
        }
        for (std::int64_t peak = meterPeak.load(std::memory_order_relaxed);
             held > peak && !meterPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed);) {
        }
    }
    return block;
}

void countedDelete(void* block) noexcept {
    if (block != nullptr && metering.load(std::memory_order_relaxed)) {
        meterHeld.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    }
    std::free(block);
}

} // namespace

// The other plain forms of the library are built on these.
void* operator new(std::size_t size) {
    return countedNew(size);
}
void operator delete(void* block) noexcept {
    countedDelete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    countedDelete(block);
}

namespace Vaelo::testing {
namespace {

// The most that `run` allocated at once, beyond what was allocated before it.
template <typename Run> std::int64_t peakAllocation(std::int64_t cap, Run run) {
    meterCap = cap;
    meterHeld = 0;
    meterPeak = 0;
    metering = true;
    try {
        run();
    } catch (...) {
        metering = false;
        throw;
    }
    metering = false;
    return meterPeak;
}

// `levels` folders of `nameLength`-byte names one inside the other below `top`, holding
// `files` empty files: its paths are far longer than the system takes in one call, so it is
// made and removed from open folders.
class DeepWideFolder {
public:
    DeepWideFolder(const std::filesystem::path& top, int levels, std::size_t nameLength, int files)
        : top_(top), levels_(levels), folderName_(nameLength, 'f'), files_(files) {
        int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < levels && folder >= 0; ++level) {
            EXPECT_EQ(::mkdirat(folder, folderName_.c_str(), 0700), 0);
            const int next = ::openat(folder, folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        EXPECT_GE(folder, 0);
        for (int file = 0; file < files && folder >= 0; ++file) {
            const int created = ::openat(folder, std::to_string(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_GE(created, 0);
            ::close(created);
        }
        ::close(folder);
    }
    ~DeepWideFolder() {
        int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < levels_; ++level) {
            const int next = ::openat(folder, folderName_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        for (int file = 0; file < files_; ++file) {
            ::unlinkat(folder, std::to_string(file).c_str(), 0);
        }
        for (int level = levels_; level > 0; --level) {
            const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            EXPECT_EQ(::unlinkat(parent, folderName_.c_str(), AT_REMOVEDIR), 0);
            folder = parent;
        }
        ::close(folder);
    }

    std::string pathOf(int file) const {
        std::string path;
        for (int level = 0; level < levels_; ++level) {
            path += folderName_ + std::string(1, std::filesystem::path::preferred_separator);
        }
        return path + std::to_string(file);
    }

private:
    std::filesystem::path top_;
    int levels_;
    std::string folderName_;
    int files_;
};

// 4,000 empty files under 63 folders of 255-byte names: every path is 16 KB long, so a listing
// that kept each entry's path would hold 64 MB. Names are kept once each: well under a kilobyte
// an entry.
TEST(PackFolderListing, MemoryGrowsWithTheEntriesNotWithTheirDepth) {
    constexpr int files = 4000;
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "pack");
    DeepWideFolder folder(scratch / "pack", 63, 255, files);
    FileSystemDirectory pack(scratch / "pack");

    constexpr std::int64_t bound = std::int64_t{files} * 1024;
    int listed = 0;
    bool lastFound = false;
    const std::int64_t peak = peakAllocation(4 * bound, [&] {
        const auto end = pack.end();
        for (auto it = pack.begin(); !it->equals(*end); it->increment()) {
            lastFound = lastFound || it->value() == folder.pathOf(files - 1);
            ++listed;
        }
    });
    EXPECT_EQ(listed, files);
    EXPECT_TRUE(lastFound);
    EXPECT_LT(peak, bound);
    // The listing still answers for the names it holds.
    EXPECT_TRUE(pack.exists(folder.pathOf(7)));
}

} // namespace
} // namespace Vaelo::testing

#endif
