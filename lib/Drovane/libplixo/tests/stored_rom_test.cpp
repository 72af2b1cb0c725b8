/*
 * Tests how a ROM the user picks becomes the stored copy of a registered game, and how that copy
 * is checked and loaded later. An import brings the file into big-endian order, pads it, compares
 * its digest with the registered one and writes it as the game's .z64 file in the data folder; the
 * tests then read that file back. Others damage, block or replace the stored file and look at what
 * the start-up check and the load do with it. The images come from make_rom, so a test knows which
 * bytes to expect.
 */
#include "plixo/stored_rom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xxhash.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plixo/config_path.h"
#include "plixo/file_bytes.h"
#include "plixo/rom_byte_order.h"
#include "plixo/rom_image.h"
#include "platform/testing/system.h"
#include "scratch_folder.h"

namespace {

using plixo::ImportResult;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kGameName = "TESTGAME";

// A small cartridge image in big-endian order: the byte-order magic, the game's name in
// the header at 0x20 and a body that differs from byte to byte, so any misplaced byte shows.
Bytes make_rom(std::size_t size = 0x1000, const char* name = kGameName) {
    // size must be at least 4, as the magic is copied over the first four bytes without a check;
    // the name is cut off at the end of a short image.
    Bytes rom(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The 7 gives 256 different bytes in a row and i >> 8 shifts the next block by one: byte 1
        // is 7 and byte 257 is 8.
        rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    for (std::size_t i = 0; name[i] != '\0' && 0x20 + i < size; ++i) {
        rom[0x20 + i] = static_cast<std::uint8_t>(name[i]);
    }
    return rom;
}

// The tests register this digest as the game's rom_hash, so it must be taken over the bytes the
// import hashes: big-endian and padded.
std::uint64_t digest(const Bytes& rom) {
    return XXH3_64bits(rom.data(), rom.size());
}

// Works on a copy. Since the pattern is XORed into positions, applying it twice restores the
// image, so the same call makes a v64 or n64 file from big-endian bytes: pattern 1 turns 80 37 12
// 40 into 37 80 40 12.
Bytes in_order(Bytes rom, unsigned pattern) {
    plixo::swap_rom_bytes(rom, pattern);
    return rom;
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::filesystem::path& path) {
    return plixo::read_file_bytes(path);
}

// Each test registers its own game (the registry keeps entries for the whole process) and
// points the data folder at a scratch folder.
class StoredRomTest : public ::testing::Test {
protected:
    StoredRomTest() {
        // The test's own name goes into the id, so entries left in the registry by earlier tests
        // cannot match this one.
        game_id_ = std::string("test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        plixo::set_config_path(data_.path());
    }

    // The suffix lets one test register several games; the same suffix in stored_path gives that
    // game's file.
    plixo::GameEntry register_game(std::uint64_t hash, const std::string& name = kGameName,
                                   const std::string& suffix = "") {
        plixo::GameEntry entry;
        entry.rom_hash = hash;
        entry.internal_name = name;
        entry.game_id = game_id_ + suffix;
        entry.save_type = plixo::SaveType::Eep16k;
        plixo::register_game_entry(entry);
        return entry;
    }

    std::filesystem::path stored_path(const std::string& suffix = "") const {
        return data_ / (game_id_ + suffix + ".z64");
    }

    plixo_test::ScratchFolder data_;
    std::string game_id_;
};

TEST_F(StoredRomTest, AllThreeByteOrdersStoreTheSameBigEndianFile) {
    const Bytes rom = make_rom();
    register_game(digest(rom));
    struct OrderCase {
        const char* name;
        unsigned pattern;
        std::uint8_t first_bytes[4];
    };
    const OrderCase orders[] = {
        {"z64", 0, {0x80, 0x37, 0x12, 0x40}},
        {"v64", 1, {0x37, 0x80, 0x40, 0x12}},
        {"n64", 3, {0x40, 0x12, 0x37, 0x80}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        const Bytes source = in_order(rom, order.pattern);
        // Checks the test's own input first, so a wrong swap is not hidden by an import that swaps
        // back the same way.
        ASSERT_TRUE(std::equal(std::begin(order.first_bytes), std::end(order.first_bytes), source.begin()));
        const auto source_path = data_ / (std::string("user.") + order.name);
        write_bytes(source_path, source);

        // Without this the second and third order could pass on the file stored by the one before.
        std::filesystem::remove(stored_path());
        EXPECT_EQ(plixo::import_rom(source_path, game_id_), ImportResult::Success);
        EXPECT_EQ(read_bytes(stored_path()), rom);
        // Importing the right ROM again overwrites the stored copy and succeeds.
        EXPECT_EQ(plixo::import_rom(source_path, game_id_), ImportResult::Success);
        EXPECT_EQ(read_bytes(stored_path()), rom);
        EXPECT_FALSE(std::filesystem::exists(data_ / (game_id_ + ".z64.temp")));
    }
    EXPECT_STREQ(plixo::import_result_message(ImportResult::Success), "");
}

TEST_F(StoredRomTest, OddSizedRomIsPaddedBeforeHashing) {
    const Bytes rom = make_rom(0x1002);
    // 0x1002 is 4098, two bytes past a multiple of four, so two zeros are added to make 4100. The
    // registered digest covers them, and the stored file holds them too.
    Bytes padded = rom;
    padded.resize(0x1004, 0);
    register_game(digest(padded));
    write_bytes(data_ / "user.z64", rom);

    EXPECT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::Success);
    EXPECT_EQ(read_bytes(stored_path()), padded);
}

TEST_F(StoredRomTest, RejectedFilesGiveTheirResultAndMessageAndStoreNothing) {
    const Bytes right = make_rom();
    register_game(digest(right));
    // Same digest but no name, so a mismatch for this game cannot be told from a different game.
    register_game(digest(right), "", ".noname");

    struct RejectCase {
        const char* what;
        Bytes contents; // written unless `missing`
        bool missing;
        std::string suffix; // selects the registered game
        ImportResult expected;
        const char* message;
    };
    // Files that differ from the registered ROM are judged at a real cartridge's size; the
    // registered ROM itself is small, which a matching digest accepts.
    const std::size_t cartridge = plixo::kMinimumRomSize;
    // Carries the right name in the header but is larger than the registered image, so the digest
    // differs.
    const Bytes other_release = make_rom(cartridge);
    Bytes cut_short = other_release;
    cut_short.resize(cartridge - 4);
    Bytes first_4k = make_rom(0x1000);
    // With this bit unflipped the image would be the registered ROM itself and would be accepted
    // despite its size.
    first_4k[0x800] ^= 1;
    const char* wrong_version =
        "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the "
        "game.";
    const char* too_small = "This file is too small to be a whole ROM; it may be cut short.";
    // The cases also fix the order of the checks. A header with the wrong name in 0x40 bytes gives
    // TooSmall, so size is judged before the name. Pattern 2 makes the first word 12 40 80 37,
    // which is no known order, at full size, so only the byte order can refuse it. Without a
    // registered name the result falls back to IncorrectVersion, and an unregistered id gives
    // UnknownGame even for the right bytes.
    const RejectCase cases[] = {
        {"missing file", {}, true, "", ImportResult::FileError, "Failed to open ROM file."},
        {"empty file", {}, false, "", ImportResult::EmptyFile, "This file is empty; it is not a ROM."},
        {"three bytes", {0x80, 0x37, 0x12}, false, "", ImportResult::InvalidRom, "This is not a valid ROM file."},
        {"unknown byte order", in_order(other_release, 2), false, "", ImportResult::InvalidRom,
         "This is not a valid ROM file."},
        {"4 KiB with the game's header", first_4k, false, "", ImportResult::TooSmall, too_small},
        {"one word short of a cartridge", cut_short, false, "", ImportResult::TooSmall, too_small},
        {"header only, another game", make_rom(0x40, "OTHERGAM"), false, "", ImportResult::TooSmall, too_small},
        {"other game", make_rom(cartridge, "OTHERGAM"), false, "", ImportResult::IncorrectRom,
         "This ROM is not the correct game."},
        {"other release", other_release, false, "", ImportResult::IncorrectVersion, wrong_version},
        {"other release, byte-swapped", in_order(other_release, 1), false, "", ImportResult::IncorrectVersion,
         wrong_version},
        {"entry without a name", make_rom(cartridge, "OTHERGAM"), false, ".noname", ImportResult::IncorrectVersion,
         wrong_version},
        {"unregistered game", right, false, ".unregistered", ImportResult::UnknownGame,
         "An unknown error has occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = data_ / "user.rom";
        std::filesystem::remove(source);
        if (!c.missing) {
            write_bytes(source, c.contents);
        }
        const ImportResult result = plixo::import_rom(source, game_id_ + c.suffix);
        EXPECT_EQ(result, c.expected);
        EXPECT_STREQ(plixo::import_result_message(result), c.message);
        EXPECT_FALSE(std::filesystem::exists(stored_path(c.suffix)));
    }
    EXPECT_STREQ(plixo::import_result_message(ImportResult::NotYetSupported), "This game isn't supported yet.");
}

// A FIFO chosen as the ROM has no writer: opening it to read would wait for ever. Windows has
// devices in its place.
TEST_F(StoredRomTest, ImportingAFifoOrAFolderFailsAtOnce) {
    register_game(digest(make_rom()));
#ifdef _WIN32
    // An absolute path, so joining it to data_ below yields the device itself.
    const char* const device = "\\\\.\\NUL";
#else
    const char* const device = "fifo.z64";
    ASSERT_EQ(mkfifo((data_ / device).c_str(), 0600), 0);
#endif
    std::filesystem::create_directory(data_ / "folder.z64");
    for (const char* name : {device, "folder.z64"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plixo::import_rom(data_ / name, game_id_), ImportResult::FileError);
        EXPECT_FALSE(std::filesystem::exists(stored_path()));
    }
}

TEST_F(StoredRomTest, WrongReleaseLeavesTheStoredRomUntouched) {
    const Bytes right = make_rom();
    register_game(digest(right));
    write_bytes(data_ / "user.z64", right);
    ASSERT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::Success);

    write_bytes(data_ / "user.z64", make_rom(plixo::kMinimumRomSize));
    EXPECT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::IncorrectVersion);
    EXPECT_EQ(read_bytes(stored_path()), right);
}

TEST_F(StoredRomTest, FailedStoreIsReportedAndKeepsTheOldCopy) {
    const Bytes right = make_rom();
    register_game(digest(right));
    write_bytes(data_ / "user.z64", right);
    ASSERT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::Success);

#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device on which every write fails";
#endif
    // Every write to the staging file fails on flush (no space left), which only shows once
    // the stream is flushed and closed.
    std::filesystem::create_symlink("/dev/full", data_ / (game_id_ + ".z64.temp"));
    const Bytes before = read_bytes(stored_path());
    EXPECT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::StoreFailed);
    EXPECT_EQ(read_bytes(stored_path()), before);
    EXPECT_STREQ(plixo::import_result_message(ImportResult::StoreFailed),
                 "Failed to store the ROM in the data folder.");
}

TEST_F(StoredRomTest, DataFolderThatCannotHoldFilesFailsTheStore) {
    const Bytes right = make_rom();
    register_game(digest(right));
    write_bytes(data_ / "user.z64", right);
    // The data folder's name is taken by a plain file.
    write_bytes(data_ / "not_a_folder", {1});
    // No folder can be created below a plain file. The source stays readable in data_, so only the
    // store can fail.
    plixo::set_config_path(data_ / "not_a_folder");
    EXPECT_EQ(plixo::import_rom(data_ / "user.z64", game_id_), ImportResult::StoreFailed);
}

TEST_F(StoredRomTest, ReadOnlyDataFolderFailsTheStore) {
    const Bytes right = make_rom();
    register_game(digest(right));
    // The source lies outside the locked folder, so that reading it still works and the failure
    // comes from the store.
    const auto source = data_ / "user.z64";
    write_bytes(source, right);
    const auto locked = data_ / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A user such as root is not held back by the permission bits; for one the import would
    // succeed, so the test is skipped.
    if (std::ofstream(locked / "probe").is_open()) {
        GTEST_SKIP() << "this user may write into read-only folders";
    }
    plixo::set_config_path(locked);
    EXPECT_EQ(plixo::import_rom(source, game_id_), ImportResult::StoreFailed);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST_F(StoredRomTest, StartUpCheckKeepsValidDeletesWrongAndIgnoresMissing) {
    const Bytes right = make_rom();
    const auto valid = register_game(digest(right), kGameName, ".valid");
    const auto wrong = register_game(digest(right), kGameName, ".wrong");
    const auto missing = register_game(digest(right), kGameName, ".missing");
    const auto empty = register_game(digest(right), kGameName, ".empty");
    write_bytes(stored_path(".valid"), right);
    Bytes damaged = right;
    damaged.pop_back();
    write_bytes(stored_path(".wrong"), damaged);
    write_bytes(stored_path(".empty"), {});

    ::testing::internal::CaptureStderr();
    plixo::mark_valid_stored_roms();
    // Deleting a wrong or empty file and finding none are ordinary results here, so nothing is
    // logged; compare the tests below, where a failed deletion or read is.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE(plixo::has_valid_rom(valid.game_id));
    EXPECT_FALSE(plixo::has_valid_rom(wrong.game_id));
    EXPECT_FALSE(plixo::has_valid_rom(missing.game_id));
    EXPECT_FALSE(plixo::has_valid_rom(empty.game_id));
    EXPECT_FALSE(plixo::has_valid_rom("never.registered"));
    EXPECT_TRUE(std::filesystem::exists(stored_path(".valid")));
    EXPECT_FALSE(std::filesystem::exists(stored_path(".wrong")));
    EXPECT_FALSE(std::filesystem::exists(stored_path(".empty")));
    EXPECT_FALSE(std::filesystem::exists(stored_path(".missing")));
}

#ifdef __linux__
// Sets or clears the file system's immutable attribute, which even root must lift before a
// file can be deleted; false where the file system or the process does not have it.
bool set_immutable(const std::filesystem::path& path, bool on) {
    // The attribute is changed through a read-only descriptor. O_NONBLOCK keeps the open from
    // waiting should the path be a FIFO, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first, because the set call replaces them all and would clear
    // other attributes of the file.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
#else
bool set_immutable(const std::filesystem::path&, bool) {
    return false;
}
#endif

TEST_F(StoredRomTest, WrongStoredRomThatCannotBeDeletedIsReportedAndStartUpGoesOn) {
    const Bytes right = make_rom();
    const auto entry = register_game(digest(right));
    Bytes wrong = right;
    wrong[0x400] ^= 0x10;
    write_bytes(stored_path(), wrong);
    const auto expect_refused_and_reported = [&](const std::string& reason) {
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(plixo::mark_valid_stored_roms());
        EXPECT_NO_THROW(EXPECT_FALSE(plixo::load_stored_rom(entry.game_id)));
        // The start-up check and the load each try the deletion and report its failure, hence the
        // same line twice.
        const std::string line =
            "Could not delete the stored ROM " + stored_path().string() + ", which is not the supported ROM: " + reason;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n" + line + "\n");
        EXPECT_FALSE(plixo::has_valid_rom(entry.game_id));
        EXPECT_TRUE(std::filesystem::exists(stored_path()));
    };

    plixo::set_stored_rom_remover([](const std::filesystem::path&, std::error_code& error) {
        error = std::make_error_code(std::errc::operation_not_permitted);
        return false;
    });
    expect_refused_and_reported(std::make_error_code(std::errc::operation_not_permitted).message());
    // nullptr brings back the real deletion, which the rest of the test uses.
    plixo::set_stored_rom_remover(nullptr);

    // The real deletion against an immutable file, where this file system and process allow one.
    if (set_immutable(stored_path(), true)) {
        // Its destructor clears the attribute at the end of this block, also when an exception
        // leaves it. The check after the block could not delete the file otherwise, and the
        // scratch folder could not be removed.
        struct Mutable {
            std::filesystem::path path;
            ~Mutable() { set_immutable(path, false); }
        } restore{stored_path()};
        expect_refused_and_reported(std::make_error_code(std::errc::operation_not_permitted).message());
    }
    plixo::mark_valid_stored_roms();
    EXPECT_FALSE(std::filesystem::exists(stored_path())) << "deleted once it may be";
}

TEST_F(StoredRomTest, UnreadableStoredRomIsKeptAndLogged) {
    const auto entry = register_game(digest(make_rom()));
    // Neither a link to itself nor a folder can be read as a file; unlike a wrong digest, that
    // proves nothing about the ROM the user imported.
    // Each returns false where the system cannot make that case.
    const std::function<bool()> unreadable[] = {
        [&] { return platform::testing::make_symbolic_link(game_id_ + ".z64", stored_path()); },
        [&] {
            std::filesystem::create_directory(stored_path());
            write_bytes(stored_path() / "inside", {1});
            return true;
        },
    };
    for (const auto& make_unreadable : unreadable) {
        // remove_all, because the previous case may have left a folder with a file in it.
        std::filesystem::remove_all(stored_path());
        if (!make_unreadable()) {
            continue;
        }

        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(plixo::check_stored_rom(entry));
        EXPECT_FALSE(plixo::load_stored_rom(entry.game_id));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, ::testing::HasSubstr("Could not read the stored ROM"));
        // symlink_status looks at the link itself. Following a link that leads to itself ends in
        // an error, and exists would throw instead of answering.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(stored_path())));
    }
}

TEST_F(StoredRomTest, LoadInstallsAVerifiedRomImageOnly) {
    const Bytes right = make_rom();
    register_game(digest(right));
    // Stored from a byte-swapped source, so the image compared below also proves that the load
    // sees big-endian bytes.
    write_bytes(data_ / "user.v64", in_order(right, 1));
    ASSERT_EQ(plixo::import_rom(data_ / "user.v64", game_id_), ImportResult::Success);

    ASSERT_TRUE(plixo::load_stored_rom(game_id_));
    ASSERT_TRUE(plixo::is_rom_loaded());
    EXPECT_EQ(Bytes(plixo::rom_image().begin(), plixo::rom_image().end()), right);

    EXPECT_FALSE(plixo::load_stored_rom("never.registered"));

    Bytes tampered = right;
    // The file is altered after a successful import, so this shows that the load checks the digest
    // again and does not rely on the import.
    tampered[0x400] ^= 0x10;
    write_bytes(stored_path(), tampered);
    EXPECT_FALSE(plixo::load_stored_rom(game_id_));
    EXPECT_FALSE(std::filesystem::exists(stored_path()));
    // The image of the earlier load is still the one in place.
    EXPECT_EQ(Bytes(plixo::rom_image().begin(), plixo::rom_image().end()), right);
}

TEST(RomByteOrderTest, DetectsTheThreeOrdersFromTheFirstWord) {
    const std::uint8_t z64[] = {0x80, 0x37, 0x12, 0x40, 0xAA};
    const std::uint8_t v64[] = {0x37, 0x80, 0x40, 0x12};
    const std::uint8_t n64[] = {0x40, 0x12, 0x37, 0x80};
    // The two halves swapped, the result of pattern 2, which is none of the three known orders.
    const std::uint8_t halves[] = {0x12, 0x40, 0x80, 0x37};
    EXPECT_EQ(plixo::detect_rom_byte_order(z64), plixo::RomByteOrder::BigEndian);
    EXPECT_EQ(plixo::detect_rom_byte_order(v64), plixo::RomByteOrder::ByteSwapped);
    EXPECT_EQ(plixo::detect_rom_byte_order(n64), plixo::RomByteOrder::LittleEndian);
    EXPECT_EQ(plixo::detect_rom_byte_order(halves), plixo::RomByteOrder::Unrecognised);
    // Three bytes are too few to decide, even though they match the start of a big-endian image.
    EXPECT_EQ(plixo::detect_rom_byte_order(std::span(z64, 3)), plixo::RomByteOrder::Unrecognised);
}

TEST(RomByteOrderTest, SwapMovesEachByteToItsPositionXorPattern) {
    const Bytes original = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (unsigned pattern = 0; pattern < 4; ++pattern) {
        SCOPED_TRACE(pattern);
        Bytes swapped = original;
        plixo::swap_rom_bytes(swapped, pattern);
        for (std::size_t i = 0; i < 8; ++i) {
            // i & ~3 is the start of the group and (i & 3) ^ pattern the place in it. With pattern
            // 1 byte 6 goes to 4 + (2 ^ 1) = 7; with pattern 3 byte 4 goes to 7; pattern 0 moves
            // nothing.
            EXPECT_EQ(swapped[(i & ~std::size_t{3}) | ((i & 3) ^ pattern)], original[i]);
        }
        // A partial group at the end stays as it is.
        EXPECT_EQ(swapped[8], 8);
        EXPECT_EQ(swapped[9], 9);
    }
}

} // namespace
