/*
 * Tests a save buffer in memory whose changes reach its file later, either through cycles the test
 * runs by hand or through the store's writer thread. make_store wires in a RecordingWriter, which
 * counts the file writes and can make them fail, so the tests can tell one gathered write from
 * several and see what stays pending after a failure. Stopping the writer and switching to another
 * file are both expected to put pending changes on disk first. Other tests cover folders that
 * cannot be created and accesses outside the buffer.
 */
#include "plixo/save_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"
#include "thalvix/error.h"
#include "waiting_error_box.h"

namespace plixo {
namespace {

using namespace std::chrono_literals;
using plixo_test::read_text;
using plixo_test::write_text;

constexpr std::uint32_t kSize = 2048;

// Records every file write and hands it to the safe write, unless told to fail.
class RecordingWriter {
public:
    // The function captures this, so the recorder must outlive a store that holds it; here it is a
    // fixture member and the stores are locals of the tests.
    SaveFileWriter writer() {
        return [this](const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
            // Held through the file write itself, so once writes() returns 1 on another thread,
            // that write has finished and the file can be read. The count goes up before the
            // write, but no reader can see it until the lock is released.
            std::lock_guard lock(mutex_);
            attempts_++;
            // A forced failure counts as an attempt but not as a write, and leaves the disk
            // untouched.
            if (failures_left_ > 0) {
                failures_left_--;
                return false;
            }
            writes_++;
            return write_save_file_safely(path, bytes);
        };
    }
    void fail_next(int count) {
        std::lock_guard lock(mutex_);
        failures_left_ = count;
    }
    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    int attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    std::mutex mutex_;
    int writes_ = 0;
    int attempts_ = 0;
    int failures_left_ = 0;
};

class SaveStoreTest : public testing::Test {
protected:
    std::unique_ptr<SaveStore> make_store(std::chrono::microseconds gather_wait = 2ms) {
        SaveWriterOptions options;
        options.gather_wait = gather_wait;
        options.write_file = recorder_.writer();
        auto store = std::make_unique<SaveStore>(std::move(options));
        store->set_path(save_path_);
        store->resize(kSize);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the store.
        EXPECT_TRUE(store->load());
        return store;
    }

    void write_at(SaveStore& store, std::uint32_t offset, std::string_view text) {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(store.write_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), offset,
                                      static_cast<std::uint32_t>(text.size())));
    }

    std::string file_range(const std::filesystem::path& path, std::size_t offset, std::size_t count) {
        return read_text(path).substr(offset, count);
    }

    plixo_test::ScratchFolder folder_;
    // Built from folder_, which must therefore be declared before it.
    std::filesystem::path save_path_ = folder_ / "saves" / "qx.n64.us.bin";
    RecordingWriter recorder_;
};

TEST_F(SaveStoreTest, AMissingFileReadsAsZerosAndNoFileAppearsBeforeTheFirstWrite) {
    auto store = make_store();
    EXPECT_TRUE(std::filesystem::is_directory(save_path_.parent_path()));
    std::vector<std::uint8_t> buffer(kSize, 0xEE);
    EXPECT_TRUE(store->write_bytes(buffer.data(), 0, 0)); // an empty write changes nothing on disk
    // A zero-length fill is no change either, so the cycle below finds nothing to write and does
    // not even attempt it.
    store->fill(0, 0, 1);
    store->run_writer_cycle();
    EXPECT_EQ(recorder_.attempts(), 0);
    EXPECT_FALSE(std::filesystem::exists(save_path_));

    write_at(*store, 10, "A");
    store->run_writer_cycle();
    const std::string file = read_text(save_path_);
    // One byte changed, yet the file holds the whole buffer: 10 zeros, the A and 2037 zeros make
    // 2048.
    ASSERT_EQ(file.size(), kSize);
    EXPECT_EQ(file, std::string(10, '\0') + "A" + std::string(kSize - 11, '\0'));
}

TEST_F(SaveStoreTest, ABurstOfWritesGivesOneFileWriteHoldingAllOfThem) {
    auto store = make_store();
    for (std::uint32_t i = 0; i < 8; i++) {
        write_at(*store, i * 8, std::string(1, static_cast<char>('a' + i)));
    }
    store->run_writer_cycle();
    EXPECT_EQ(recorder_.writes(), 1);
    for (std::uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(file_range(save_path_, i * 8, 1), std::string(1, static_cast<char>('a' + i)));
    }
    store->run_writer_cycle();
    EXPECT_EQ(recorder_.writes(), 1);
}

TEST_F(SaveStoreTest, TheWriterThreadGathersABurstAndWritesItOnce) {
    // The wait is long enough for all eight writes to fall inside it; the stop then ends it early
    // and what was gathered is written.
    auto store = make_store(300ms);
    store->start_writer();
    for (std::uint32_t i = 0; i < 8; i++) {
        write_at(*store, i, "x");
    }
    store->stop_writer();
    EXPECT_EQ(recorder_.writes(), 1);
    EXPECT_EQ(file_range(save_path_, 0, 9), std::string(8, 'x') + '\0');
}

TEST_F(SaveStoreTest, AWriteFollowedByQuietReachesTheDiskWithoutShutdown) {
    auto store = make_store(10ms);
    store->start_writer();
    write_at(*store, 0, "quiet");
    // Polling ends as soon as the write is seen, so only a writer that never writes uses up the
    // ten seconds. The checks come before stop_writer, which would get the change written itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recorder_.writes() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(file_range(save_path_, 0, 5), "quiet");
    EXPECT_FALSE(std::filesystem::exists(save_path_.string() + ".temp"));
    store->stop_writer();
}

TEST_F(SaveStoreTest, AWriteFollowedAtOnceByShutdownIsOnDisk) {
    // A gathering wait far longer than the test: only the stop can end the cycle.
    auto store = make_store(std::chrono::hours(1));
    std::atomic<bool> exit_flag{false};
    store->start_writer(&exit_flag);
    write_at(*store, 100, "last");
    exit_flag = true;
    store->stop_writer();
    EXPECT_EQ(file_range(save_path_, 100, 4), "last");
    EXPECT_FALSE(store->has_pending_changes());
}

TEST_F(SaveStoreTest, AFailedWriteStaysPendingAndIsRetriedNextCycle) {
    auto store = make_store();
    recorder_.fail_next(2);
    write_at(*store, 0, "keep");
    testing::internal::CaptureStderr();
    store->run_writer_cycle();
    store->run_writer_cycle(); // fails again without a new signal: no second report
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported, "Failed to write to the save file. Check your file permissions and whether the save folder "
                        "has been moved to Dropbox or similar, as this can cause issues.\n");
    EXPECT_TRUE(store->has_pending_changes());
    // The recorder refused before the safe write ran, so no file was created.
    EXPECT_FALSE(std::filesystem::exists(save_path_));

    store->run_writer_cycle();
    EXPECT_EQ(file_range(save_path_, 0, 4), "keep");
    EXPECT_FALSE(store->has_pending_changes());
    EXPECT_EQ(recorder_.attempts(), 3);
}

// A failure told while the game runs is shown in a box that nothing waits for: the writer goes on
// trying while it is open, and the writer's stop does not wait for the player; its own last
// tries fail too, which is told once more, for the end's last box (nothing tries after them).
TEST_F(SaveStoreTest, AFailureToldWhileRunningHoldsNeitherTheWriterNorItsStop) {
    const std::string failed = "Failed to write to the save file. Check your file permissions and whether the save "
                               "folder has been moved to Dropbox or similar, as this can cause issues.";
    auto store = make_store();
    (void)thalvix::take_errors_at_end();
    plixo_test::WaitingErrorBox box;
    // Far more failures than the test can use up, so the tries at the stop fail as well.
    recorder_.fail_next(1'000'000);
    testing::internal::CaptureStderr();
    store->start_writer();
    write_at(*store, 0, "keep");
    ASSERT_TRUE(box.wait_until_open());
    // Counted once the box is open, so an increase proves a try made while nobody has closed it.
    const int attempts = recorder_.attempts();
    write_at(*store, 4, "more");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder_.attempts() == attempts && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(recorder_.attempts(), attempts) << "the writer waited for the player";
    store->stop_writer();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed + "\n" + failed + "\n");
    EXPECT_EQ(box.open(), 1) << "the stop waited for the player";
    EXPECT_EQ(box.shown(), 1);
    // The text arrives without the newline; texts from before this test were taken and dropped at
    // its start.
    EXPECT_EQ(thalvix::take_errors_at_end(), failed);
    EXPECT_TRUE(store->has_pending_changes());
}

TEST_F(SaveStoreTest, SwitchingWritesPendingChangesToTheOldFileAndLoadsTheNewOne) {
    auto store = make_store();
    store->fill(0, kSize, 0x55);
    const auto other = folder_ / "saves" / "mod.id" / "slot2.bin";

    // A target that does not exist yet: its folder appears, the buffer becomes zeros.
    ASSERT_TRUE(store->switch_file(other));
    EXPECT_EQ(read_text(save_path_), std::string(kSize, '\x55'));
    EXPECT_TRUE(std::filesystem::is_directory(other.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(store->path(), other);
    EXPECT_FALSE(store->has_pending_changes());

    // A shorter file fills its length; the rest of the buffer is zeros, not the old save.
    store->fill(0, kSize, 0x77);
    write_text(save_path_, "short");
    ASSERT_TRUE(store->switch_file(save_path_));
    // The fill was still pending at the switch, so it belongs to the file being left.
    EXPECT_EQ(read_text(other), std::string(kSize, '\x77'));
    store->fill(kSize - 1, 1, 0x01); // marks the buffer dirty so the whole of it is written
    store->write_file();
    const std::string reloaded = read_text(save_path_);
    // 5 bytes of text, 2042 zeros and the marker make 2048. Any 0x77 in between would be the
    // previous file's data left in the buffer.
    EXPECT_EQ(reloaded, "short" + std::string(kSize - 6, '\0') + '\x01');
}

TEST_F(SaveStoreTest, AWriteJustBeforeASwitchReachesTheOldFileWhateverTheWriterIsDoing) {
    // The writer runs short cycles, so the switches land in every phase of them: while it
    // gathers, while it writes, and between the two.
    auto store = make_store(100us);
    store->start_writer();
    const std::filesystem::path files[] = {save_path_, folder_ / "saves" / "other.bin"};
    for (int round = 0; round < 20; round++) {
        const char mark = static_cast<char>('A' + round % 26);
        // Each round has its own offset, so a mark from an earlier round cannot pass for this one.
        // Round 0 puts A at offset 0 of save_path_, round 1 puts B at offset 1 of other.bin.
        write_at(*store, static_cast<std::uint32_t>(round), std::string(1, mark));
        const auto& old_file = files[round % 2];
        ASSERT_TRUE(store->switch_file(files[(round + 1) % 2]));
        // Read without waiting: the change must be on disk by the time switch_file returns.
        ASSERT_EQ(file_range(old_file, static_cast<std::uint32_t>(round), 1), std::string(1, mark)) << round;
    }
    store->stop_writer();
}

TEST_F(SaveStoreTest, SaveFoldersThatCannotBeCreatedAreReported) {
    write_text(folder_ / "blocker", "a file where a folder should be");
    SaveWriterOptions options;
    options.write_file = recorder_.writer();
    SaveStore store(std::move(options));
    store.set_path(folder_ / "blocker" / "saves" / "x.bin");
    store.resize(16);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.load());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("Failed to create the save folder "));

    // The same store is usable after a failed load once it has a path whose folder can be created.
    store.set_path(save_path_);
    ASSERT_TRUE(store.load());
    store.fill(0, 16, 9);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.switch_file(folder_ / "blocker" / "y.bin"));
    // Ends the capture and drops the text, which this case does not check.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.path(), save_path_);
    EXPECT_TRUE(store.has_pending_changes()); // still the current file's change
}

TEST_F(SaveStoreTest, AccessesOutsideTheBufferAreRejected) {
    auto store = make_store();
    const std::uint8_t byte = 1;
    testing::internal::CaptureStderr();
    // The first offset past the end; the last valid one is 2047, used at the end of the test.
    EXPECT_FALSE(store->write_bytes(&byte, kSize, 1));
    EXPECT_FALSE(store->fill(kSize - 1, 2, 0));
    // In 32 bits 0xFFFFFFFF + 2 is 1, which a plain comparison of the end with the size would
    // accept.
    EXPECT_FALSE(store->fill(0xFFFFFFFF, 2, 0)); // no wrap-around
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN] Save memory access out of range: offset 0x800, 1 bytes, save memory of 2048 bytes\n"
              "[WARN] Save memory access out of range: offset 0x7FF, 2 bytes, save memory of 2048 bytes\n"
              "[WARN] Save memory access out of range: offset 0xFFFFFFFF, 2 bytes, save memory of 2048 bytes\n");
    EXPECT_FALSE(store->has_pending_changes());
    EXPECT_TRUE(store->write_bytes(&byte, kSize - 1, 1));
}

} // namespace
} // namespace plixo
