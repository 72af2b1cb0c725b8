/*
 * Checks how mod packages open and how their members read, with the package given as a zip on
 * disk, a zip in memory or a folder. The tests write a package into a scratch folder or a byte
 * buffer, construct a handle on it, and look at the status the constructor wrote before asking for
 * members. Helpers take the ModFileHandle base class, so zip and folder packages can be held to
 * one set of expectations. A member that is refused or damaged is expected to read as absent,
 * without bytes, and captured stderr shows whether a warning gave the reason.
 */
#include "plixo/mod_file_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/system.h"
#include "scratch_folder.h"
#include "test_support/exact_output.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

using plixo::mods::LooseModFileHandle;
using plixo::mods::ModFileHandle;
using plixo::mods::ModOpenStatus;
using plixo::mods::ZipModFileHandle;
using zip_archive::testing::Bytes;
using zip_archive::testing::to_bytes;
using zip_archive::testing::WriterEntry;
namespace fs = std::filesystem;

// The 64-bit type matters for the larger products below: 4096 * kMiB is 4294967296, which would
// wrap to 0 in 32 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The outcome of one read_file call. An empty text alone does not mean absence, so exists has to
// be checked beside it.
struct Read {
    bool exists = false;
    std::string text;
};

// read_file reports presence through its second argument, which is written straight into the
// result. Every absent read made through this helper also checks that no bytes came back, so
// callers need to test only exists.
Read read(ModFileHandle& handle, const std::string& name) {
    Read result;
    const std::vector<char> bytes = handle.read_file(name, result.exists);
    result.text.assign(bytes.begin(), bytes.end());
    if (!result.exists) {
        EXPECT_TRUE(bytes.empty()) << name << ": an absent member still came with bytes";
    }
    return result;
}

// A package path in `folder` and the status opening it gives.
struct OpenCase {
    const char* name;
    ModOpenStatus status;
};

// A handle that did not open reads nothing.
template <class Handle> void expect_open_statuses(const fs::path& folder, std::span<const OpenCase> cases) {
    // A fresh handle is opened for each row. The status starts as DoesNotExist, which no table in
    // these tests expects, so a constructor that left it unwritten would fail its row.
    for (const OpenCase& c : cases) {
        ModOpenStatus status = ModOpenStatus::DoesNotExist;
        // Joining with an absolute name replaces the folder, which is how the Windows device row
        // reaches the device and not a file below the scratch folder.
        Handle handle(folder / c.name, status);
        EXPECT_EQ(status, c.status) << c.name;
        if (status != ModOpenStatus::Good) {
            EXPECT_FALSE(read(handle, "mod.json").exists) << c.name;
        }
    }
}

// A package with a manifest whose name differs in case, a member in a subfolder and a folder
// record.
const std::vector<zip_archive::testing::LibzipFile> kPackageFiles = {
    {"MOD.JSON", to_bytes("upper")},
    {"thumb.png", to_bytes("picture"), 0},
    {"sub/", {}},
    {"sub/mod_binary.bin", to_bytes("code")},
};

// Holds any handle on a package made from kPackageFiles to one table, so the zip opened by path
// and the one opened from memory must agree on each name.
void expect_package_members(ModFileHandle& handle) {
    struct Case {
        const char* name;
        bool exists;
        const char* text;
    };
    const Case cases[] = {
        {"MOD.JSON", true, "upper"},
        {"mod.json", false, ""}, // names are matched with their letter case
        {"thumb.png", true, "picture"},
        {"sub/mod_binary.bin", true, "code"},
        {"mod_binary.bin", false, ""}, // a subfolder member only by its full name
        {"sub/", false, ""},           // a folder record is no member
        {"sub", false, ""},
        {"", false, ""},
    };
    // Each name is asked for twice, by reading it and by file_exists, since the two answers must
    // match for this package. Names expected to be absent must also give an empty text.
    for (const Case& c : cases) {
        const Read got = read(handle, c.name);
        EXPECT_EQ(got.exists, c.exists) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name;
        EXPECT_EQ(handle.file_exists(c.name), c.exists) << c.name;
    }
}

TEST(ZipModFileHandle, FindsMembersByTheirExactFullNameFromAFileAndFromMemory) {
    plixo_test::ScratchFolder folder;
    const fs::path path = folder / "package.pxm";
    zip_archive::testing::write_with_libzip(path, kPackageFiles);

    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    ZipModFileHandle from_file(path, status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    expect_package_members(from_file);

    // The second handle opens the very bytes of the file just tested, so a difference between the
    // two runs can come only from the way the package was opened.
    const std::string stored = plixo_test::read_text(path);
    const Bytes bytes(stored.begin(), stored.end());
    ZipModFileHandle from_memory(bytes, status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    // Equal pointers mean that the handle reads the caller's buffer in place. The buffer must
    // therefore stay alive and unmoved for as long as the handle is used, as it does here by being
    // declared first.
    EXPECT_EQ(from_memory.archive().memory(), bytes.data()) << "the archive in memory was copied";
    expect_package_members(from_memory);
}

TEST(ZipModFileHandle, RefusesWhatIsNoReadableArchive) {
    plixo_test::ScratchFolder folder;
    plixo_test::write_text(folder / "text.pxm", "this is not a zip archive, only some words in a file");
    // This is the four-byte signature that begins a zip's end record and nothing more. A search
    // that matched the signature without checking that the whole record fits would read past the
    // end of the file.
    plixo_test::write_text(folder / "short.pxm", "PK\x05\x06");
    plixo_test::write_text(folder / "empty.pxm", "");
    fs::create_directory(folder / "folder.pxm");
#ifndef _WIN32
    // Opening a pipe for reading normally blocks until some process opens it for writing. No
    // writer ever comes here, so a handle that opened it like a plain file would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((folder / "pipe.pxm").c_str(), 0600), 0);
#endif
    const OpenCase cases[] = {
        {"text.pxm", ModOpenStatus::InvalidZip},
        {"short.pxm", ModOpenStatus::InvalidZip}, // shorter than an end record
        {"empty.pxm", ModOpenStatus::InvalidZip},
        {"missing.pxm", ModOpenStatus::FileError},
        {"folder.pxm", ModOpenStatus::FileError},
#ifdef _WIN32
        {"\\\\.\\NUL", ModOpenStatus::FileError}, // a device, not a file
#else
        {"pipe.pxm", ModOpenStatus::FileError}, // never waited on for a writer
#endif
    };
    expect_open_statuses<ZipModFileHandle>(folder.path(), cases);
    // Starts from Good, the opposite of what is expected, so the constructor has to write the
    // refusal itself.
    ModOpenStatus status = ModOpenStatus::Good;
    const Bytes garbage = to_bytes("no archive in memory either");
    ZipModFileHandle in_memory(garbage, status);
    EXPECT_EQ(status, ModOpenStatus::InvalidZip);
}

// A member's first bytes come with the size its package states, in a zip (deflated, so the
// head is cut from the stream) as in a folder; a member read_file would take as absent is
// absent here too, the one above its limit included.
TEST(ModFileHandles, HeadsComeWithTheStatedSizeAndTheLimitsOfAWholeRead) {
    Bytes large(kMiB, 'x');
    // Marks the start of the member without changing its length: a head of 5 bytes must be exactly
    // "first", while the stated size stays 1048576.
    std::copy_n("first", 5, large.begin());
    const std::vector<std::pair<std::string, Bytes>> members = {{"thumb.png", large}, {"short.bin", to_bytes("abc")}};
    // One byte above the 16 MiB that a read of this name takes. The zeros deflate to a small
    // stream, so the archive stays small although the member really unpacks to that size.
    std::vector<WriterEntry> entries = {zip_archive::testing::deflated_entry("thumb.dds", Bytes(16 * kMiB + 1, 0))};
    plixo_test::ScratchFolder folder;
    // resize_file works on an existing file, so an empty one is made first and then grown.
    plixo_test::write_text(folder / "thumb.dds", "");
    fs::resize_file(folder / "thumb.dds", 16 * kMiB + 1); // sparse: costs no disk
    for (const auto& [name, bytes] : members) {
        // The same bytes go into the archive and the folder under the same names, which lets one
        // table of cases serve both handles.
        entries.push_back(zip_archive::testing::deflated_entry(name, bytes));
        plixo_test::write_text(folder / name, std::string(bytes.begin(), bytes.end()));
    }
    const Bytes archive = zip_archive::testing::write_zip(entries);
    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    ZipModFileHandle zip(archive, status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    LooseModFileHandle loose(folder.path(), status);
    ASSERT_EQ(status, ModOpenStatus::Good);

    // The count is an upper bound: asking short.bin for 148 bytes gives its 3, and asking
    // thumb.png for 0 gives no bytes but still its full size. An absent member must report size 0.
    const struct {
        const char* name;
        std::size_t count;
        bool exists;
        std::uint64_t size;
        std::string head;
    } cases[] = {
        {"thumb.png", 5, true, kMiB, "first"}, {"thumb.png", 0, true, kMiB, ""},   {"short.bin", 148, true, 3, "abc"},
        {"thumb.dds", 148, false, 0, ""},      {"missing.bin", 148, false, 0, ""},
    };
    // The elements of a braced list must share one type for the loop to deduce it, hence the casts
    // to the base class.
    for (ModFileHandle* handle : {static_cast<ModFileHandle*>(&zip), static_cast<ModFileHandle*>(&loose)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(handle == &zip ? "zip " : "folder ") + c.name + " " + std::to_string(c.count));
            // Both outputs start with wrong values: exists is the reverse of the expected answer,
            // and no row expects a size of 1. The call must therefore write both, for absent
            // members too.
            bool exists = !c.exists;
            std::uint64_t size = 1;
            ::testing::internal::CaptureStderr();
            const std::vector<char> head = handle->read_file_head(c.name, c.count, size, exists);
            const std::string warnings = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(exists, c.exists);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(std::string(head.begin(), head.end()), c.head);
            // Only the member above its limit may warn. missing.bin is absent as well, but a name
            // the package does not have is an ordinary answer and stays silent.
            EXPECT_EQ(warnings.empty(), std::string(c.name) != "thumb.dds") << warnings;
        }
    }
}

// Members whose declared size lies: the read limit refuses them before anything is allocated,
// and a damaged member reads as absent.
TEST(ZipModFileHandle, RefusesMembersAboveTheirLimitAndDamagedOnes) {
    // Builds an entry whose stream holds just the five bytes of "small" while its size field
    // claims something else. The refusal can then rest on the claim alone, with no large data in
    // the archive.
    const auto declaring = [](std::string name, std::uint64_t size) {
        WriterEntry entry = zip_archive::testing::deflated_entry(std::move(name), to_bytes("small"));
        entry.uncompressed_size = size;
        // The ordinary size field has 32 bits. 4096 * kMiB is 4294967296, one more than
        // 0xFFFFFFFF, so that entry needs the zip64 form, whereas 256 * kMiB + 1 still fits the
        // short one.
        entry.zip64 = size > 0xFFFFFFFF;
        return entry;
    };
    // These two sizes sit on either side of the mod.json limit: 1048576 bytes are read under that
    // name, while 1048577 are accepted only under a name with a larger limit.
    const Bytes one_mib(kMiB, 'j');
    Bytes longer = one_mib;
    longer.push_back('j');
    WriterEntry damaged = zip_archive::testing::stored_entry("damaged.bin", to_bytes("payload"));
    // Turns the first stored byte from 'p' into 'q' once the entry has been made. The member must
    // then be refused as a whole, not returned as slightly changed text.
    damaged.data[0] ^= 1;
    const std::vector<WriterEntry> entries = {
        zip_archive::testing::deflated_entry("mod.json", one_mib),
        zip_archive::testing::deflated_entry("thumb.png", longer), // the thumbnail limit is larger
        declaring("thumb.dds", 16 * kMiB + 1),
        declaring("mod_binary.bin", 256 * kMiB + 1),
        declaring("four_gib.bin", 4096 * kMiB),
        declaring("huge.bin", std::uint64_t{1} << 62),
        damaged,
    };
    const Bytes archive = zip_archive::testing::write_zip(entries);
    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    ZipModFileHandle handle(archive, status);
    ASSERT_EQ(status, ModOpenStatus::Good);

    EXPECT_EQ(read(handle, "mod.json").text.size(), kMiB) << "exactly at the limit is read";
    EXPECT_EQ(read(handle, "thumb.png").text.size(), kMiB + 1);
    // The limit depends on the name: thumb.dds is refused just above 16 MiB and mod_binary.bin
    // just above 256 MiB. The last two claim sizes of 2^32 and 2^62, which would slip under a
    // limit if they were cut to 32 bits, since both would become 0.
    for (const char* name : {"thumb.dds", "mod_binary.bin", "four_gib.bin", "huge.bin"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(read(handle, name).exists) << name;
        // The whole captured text has to match, so a second warning or any other output during the
        // read fails here too.
        EXPECT_THAT(
            testing::internal::GetCapturedStderr(),
            test_support::matches_whole(std::string("\\[WARN\\] Mod package \\(in memory\\): member ") + name +
                                        " has [0-9]+ bytes, more than the [0-9]+ a read takes; it reads as absent\n"));
        // Being too large affects reading, not presence: the name is still listed in the package,
        // so callers cannot take file_exists as a promise that a read will succeed.
        EXPECT_TRUE(handle.file_exists(name)) << name;
    }
    EXPECT_FALSE(read(handle, "damaged.bin").exists);

    // The same limit in a folder package.
    plixo_test::ScratchFolder folder;
    // One byte more than the mod.json that the zip above delivers in full, so the boundary is the
    // same for both kinds of package.
    plixo_test::write_text(folder / "mod.json", std::string(kMiB + 1, ' '));
    fs::resize_file(folder / "mod.json", kMiB + 1);
    plixo_test::write_text(folder / "big.bin", "");
    fs::resize_file(folder / "big.bin", 256 * kMiB + 1); // sparse: costs no disk
    LooseModFileHandle loose(folder.path(), status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read(loose, "mod.json").exists);
    EXPECT_FALSE(read(loose, "big.bin").exists);
    // The number is 256 * 1048576 + 1, the size of the file itself. The capture spans both reads,
    // so a substring is looked for rather than the whole text.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("member big.bin has 268435457 bytes"));
}

// Another program truncating the package in place while it is opened: its members then read as
// absent, and nothing faults.
TEST(ZipModFileHandle, APackageThatShrankUnderItReadsAsDamaged) {
    plixo_test::ScratchFolder folder;
    const fs::path path = folder / "package.pxm";
    // The members are stored, not deflated, because a run of one letter would shrink to far less
    // than 4096 bytes and the cut below would then miss it.
    const Bytes code(200000, 'c');
    const Bytes archive =
        zip_archive::testing::write_zip({zip_archive::testing::stored_entry("mod.json", to_bytes("{}")),
                                         zip_archive::testing::stored_entry("mod_binary.bin", code)});
    plixo_test::write_text(path, std::string(archive.begin(), archive.end()));
    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    ZipModFileHandle handle(path, status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    // The first 4096 bytes keep mod.json, which was written first, and lose most of mod_binary.bin
    // along with the zip directory at the end. Names must therefore still be known from the
    // opening, which is why file_exists goes on answering true for a member that can no longer be
    // read.
    fs::resize_file(path, 4096);
    EXPECT_EQ(read(handle, "mod.json").text, "{}");
    EXPECT_FALSE(read(handle, "mod_binary.bin").exists);
    EXPECT_TRUE(handle.file_exists("mod_binary.bin"));
}

// The two records differ in both text and compression, so taking the name from one and the data or
// method from the other would show up as well.
TEST(ZipModFileHandle, ADuplicateNameIsFoundAtItsFirstRecord) {
    const Bytes archive = zip_archive::testing::write_zip({
        zip_archive::testing::stored_entry("mod.json", to_bytes("first")),
        zip_archive::testing::deflated_entry("mod.json", to_bytes("second")),
    });
    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    ZipModFileHandle handle(archive, status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    EXPECT_EQ(read(handle, "mod.json").text, "first");
}

// Records that reach one stored stream many times would unpack it once for each: the members
// the archive does not bear out read as absent, each read saying why, and opening the package
// reads the local headers, never the stream.
TEST(ZipModFileHandle, MembersSharingOneStoredStreamReadAsAbsent) {
    using zip_archive::testing::SharedStream;
    // 262144 random bytes hardly compress, so the deflated stream stays about as long as its
    // content. That gives the bound on bytes_read below room to tell reading headers from reading
    // the stream.
    Bytes noise(256 << 10);
    // With a fixed seed this generator gives the same sequence on every run and platform, so the
    // archives do not vary.
    std::mt19937 random(7);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const WriterEntry stream = zip_archive::testing::deflated_entry("0.bin", noise);
    std::vector<std::string> numbered;
    // The names run from 0.bin to 999.bin. The first equals the name of the stream's own entry,
    // which decides the readable member in the second case.
    for (int i = 0; i < 1000; ++i) {
        numbered.push_back(std::to_string(i) + ".bin");
    }
    // The cases differ in what the directory records share. In the second, the common local header
    // says 0.bin, so that record alone agrees with it and stays readable; in the other two no
    // readable member is expected, and the last of the 300 nested names is the one tried.
    const struct {
        const char* what;
        Bytes archive;
        const char* absent;
        std::string warning;
        const char* readable; // null when none is
    } cases[] = {
        {"1,000 records of one name naming one local header",
         write_shared_stream(stream, std::vector<std::string>(1000, stream.name), SharedStream::OneHeader), "0.bin",
         "member 0.bin shares its stored data with another member; it reads as absent\n", nullptr},
        {"1,000 records of other names naming one local header",
         write_shared_stream(stream, numbered, SharedStream::OneHeader), "1.bin",
         "member 1.bin is not what the package's directory lists (its local header names another file); "
         "it reads as absent\n",
         "0.bin"},
        {"300 local headers nested in each other",
         write_shared_stream(stream, std::vector<std::string>(numbered.begin(), numbered.begin() + 300),
                             SharedStream::NestedHeaders),
         "299.bin", "member 299.bin shares its stored data with another member; it reads as absent\n", nullptr},
    };
    plixo_test::ScratchFolder folder;
    const fs::path path = folder / "package.pxm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round rewrites the same path. The previous handle was local to the loop body, so it
        // has been closed by then.
        plixo_test::write_text(path, std::string(c.archive.begin(), c.archive.end()));
        ModOpenStatus status = ModOpenStatus::DoesNotExist;
        ZipModFileHandle handle(path, status);
        ASSERT_EQ(status, ModOpenStatus::Good);
        // Had opening unpacked or scanned the stream even once, the count would have reached its
        // full compressed length.
        EXPECT_LT(handle.bytes_read(), stream.data.size());
        // Unlike a member that is merely too large, one whose record the archive contradicts is
        // not reported as present either.
        EXPECT_FALSE(handle.file_exists(c.absent));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(read(handle, c.absent).exists);
        // The comparison is exact, so one read must give one warning, not one for each of the
        // 1,000 records.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] Mod package " + path.string() + ": " + c.warning);
        if (c.readable != nullptr) {
            EXPECT_EQ(read(handle, c.readable).text, std::string(noise.begin(), noise.end()));
        }
    }
}

TEST(LooseModFileHandle, OpensOnlyFolders) {
    plixo_test::ScratchFolder folder;
    plixo_test::write_text(folder / "file.pxm", "x");
    fs::create_directory(folder / "real");
    std::vector<OpenCase> cases = {
        {"real", ModOpenStatus::Good},
        {"file.pxm", ModOpenStatus::NotAFileOrFolder},
        {"missing", ModOpenStatus::FileError},
    };
    // A link to a folder only where the system makes links.
    if (platform::testing::make_symbolic_link(folder / "real", folder / "linked", true)) {
        // A link that leads to a folder counts as that folder.
        cases.push_back({"linked", ModOpenStatus::Good});
    }
    // Rows expected to open check the status alone; the helper tries a read just for the refused
    // ones.
    expect_open_statuses<LooseModFileHandle>(folder.path(), cases);
}

TEST(LooseModFileHandle, ReadsFilesBelowItsFolderOnly) {
    plixo_test::ScratchFolder folder;
    const fs::path package = folder / "package";
    fs::create_directories(package / "sub");
    plixo_test::write_text(package / "mod.json", "manifest");
    plixo_test::write_text(package / "sub" / "thumb.png", "picture");
    // Lies beside the package, one level above its root, and is the target of every attempt to get
    // out below.
    plixo_test::write_text(folder / "secret.txt", "outside");
    // The link cases only where the system makes links. The package reached through a link to
    // its folder reads the same.
    using platform::testing::make_symbolic_link;
    // The chain stops at the first link that cannot be made, so the link cases run only when all
    // four exist.
    const bool links = make_symbolic_link(package / "mod.json", package / "inner_link.json") &&
                       make_symbolic_link(folder / "secret.txt", package / "outer_link.txt") &&
                       make_symbolic_link(folder.path(), package / "up", true) &&
                       make_symbolic_link(package, folder / "package_link", true);
    std::vector<fs::path> roots = {package};
    if (links) {
        roots.push_back(folder / "package_link");
    }
    for (const fs::path& root : roots) {
        ModOpenStatus status = ModOpenStatus::DoesNotExist;
        LooseModFileHandle handle(root, status);
        ASSERT_EQ(status, ModOpenStatus::Good);
        struct Case {
            std::string name;
            bool exists;
            const char* text;
            // Tells a plain miss, which stays silent, from a refused path, which must be reported.
            // Both read as absent.
            bool warns;
        };
        std::vector<Case> cases = {
            {"mod.json", true, "manifest", false},
            {"sub/thumb.png", true, "picture", false},
            {"./sub/thumb.png", true, "picture", false},
            {"sub", false, "", false}, // a folder is no member
            {"missing.bin", false, "", false},
            {"", false, "", false},
            {"../secret.txt", false, "", true},
            {"sub/../../secret.txt", false, "", true},
            {"sub/../mod.json", false, "", true}, // any climb is refused, even one that comes back
            {(folder / "secret.txt").string(), false, "", true},
        };
        if (links) {
            // A link is judged by where it ends. Through package_link, inner_link.json still leads
            // to a path spelled with the real folder, so comparing it with the root as it was
            // given would wrongly refuse it.
            cases.insert(cases.end(), {
                                          {"inner_link.json", true, "manifest", false},
                                          {"outer_link.txt", false, "", true},
                                          {"up/secret.txt", false, "", true},
                                      });
        }
        for (const Case& c : cases) {
            ::testing::internal::CaptureStderr();
            // Both calls fall inside the capture, so for quiet names file_exists has to be silent
            // as well.
            const Read got = read(handle, c.name);
            const bool found = handle.file_exists(c.name);
            const std::string warnings = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(got.exists, c.exists) << c.name;
            EXPECT_EQ(found, c.exists) << c.name;
            EXPECT_EQ(got.text, c.text) << c.name;
            if (c.warns) {
                // The message must name the root as the caller passed it, even when that is a
                // link, and the member as it was asked for.
                EXPECT_THAT(warnings,
                            ::testing::StartsWith("[WARN] Mod package " + root.string() + ": member " + c.name + " "))
                    << c.name;
            } else {
                EXPECT_EQ(warnings, "") << c.name;
            }
        }
    }
}

TEST(LooseModFileHandle, ARemovedFolderReadsNothing) {
    plixo_test::ScratchFolder folder;
    fs::create_directory(folder / "package");
    plixo_test::write_text(folder / "package" / "mod.json", "manifest");
    ModOpenStatus status = ModOpenStatus::DoesNotExist;
    LooseModFileHandle handle(folder / "package", status);
    ASSERT_EQ(status, ModOpenStatus::Good);
    // This read shows that the handle worked before the folder went. The same name must then fail,
    // so neither content nor presence may be remembered from it.
    ASSERT_TRUE(read(handle, "mod.json").exists);
    fs::remove_all(folder / "package");
    EXPECT_FALSE(read(handle, "mod.json").exists);
    EXPECT_FALSE(handle.file_exists("mod.json"));
}

} // namespace
