#include "vaelo/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "pack_fixtures.h"
#include "platform/read_only_file.h"
#include "platform/testing/system.h"
#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "zip_archive/testing/libzip_writer.h"

namespace Vaelo::testing {
namespace {

using namespace zip_archive::testing;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    }
    return bytes;
}

std::string separated(std::initializer_list<const char*> parts) {
    std::string path;
    for (const char* part : parts) {
        path += (path.empty() ? "" : std::string(1, std::filesystem::path::preferred_separator)) + part;
    }
    return path;
}

// The same pack as a folder and as an archive written by libzip (with folder records).
class PackKinds : public ::testing::TestWithParam<bool> {
protected:
    PackKinds() {
        const std::vector<LibzipFile> files{
            {"a.png", pattern(10, 1), 8},
            {"empty.png", {}, 0},
            {"nothing/", {}, 0},
            {"sub/", {}, 0},
            {"sub/b.dds", pattern(3000, 2), 8},
            {"sub/deeper/c.png", pattern(200, 3), 0},
        };
        if (zip()) {
            write_with_libzip(scratch / "pack.vlz", files);
            fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
        } else {
            for (const LibzipFile& file : files) {
                if (file.name.back() == '/') {
                    std::filesystem::create_directories(scratch / file.name);
                } else {
                    writeFile(scratch / ("pack/" + file.name), file.content);
                }
            }
            std::filesystem::create_directories(scratch / "pack/nothing");
            fileSystem = std::make_unique<FileSystemDirectory>(scratch / "pack");
        }
        EXPECT_NE(fileSystem, nullptr);
    }

    bool zip() const { return GetParam(); }

    ScratchFolder scratch;
    std::unique_ptr<FileSystem> fileSystem;
};

TEST_P(PackKinds, ListsEveryFileBelowThePackAndNoFolders) {
    std::vector<std::string> files = listFiles(*fileSystem);
    std::sort(files.begin(), files.end());
    const std::vector<std::string> expected =
        zip() ? std::vector<std::string>{"a.png", "empty.png", "sub/b.dds", "sub/deeper/c.png"}
              : std::vector<std::string>{"a.png", "empty.png", separated({"sub", "b.dds"}),
                                         separated({"sub", "deeper", "c.png"})};
    EXPECT_EQ(files, expected);
    // Each listed name finds its file again.
    for (const std::string& file : files) {
        EXPECT_TRUE(fileSystem->exists(file)) << file;
    }
}

TEST_P(PackKinds, LoadsSizesAndCanonicalNames) {
    struct LoadCase {
        const char* what;
        const char* path;
        uint64_t bufferSize;
        bool directoryLoads;
        bool zipLoads;
    };
    // A directory load must fill the whole buffer (a longer buffer would hold garbage after the
    // file); an archive load needs room for the whole entry and never writes past it.
    const LoadCase loads[] = {
        {"exact size", "a.png", 10, true, true},
        {"one byte short", "a.png", 9, true, false},
        {"longer buffer", "a.png", 100, false, true},
        {"empty file", "empty.png", 0, true, true},
        {"missing file", "missing.png", 10, false, false},
        {"folder", "sub", 10, false, false},
        {"file in a subfolder", "sub/deeper/c.png", 200, true, true},
    };
    for (const LoadCase& c : loads) {
        Bytes buffer(c.bufferSize, 0xEE);
        const bool loaded = fileSystem->load(c.path, buffer.data(), buffer.size());
        EXPECT_EQ(loaded, zip() ? c.zipLoads : c.directoryLoads) << c.what;
        if (std::string(c.what) == "one byte short" && zip()) {
            EXPECT_EQ(buffer, Bytes(9, 0xEE)) << "wrote into a buffer too small for the entry";
        }
    }
    EXPECT_EQ(loadFile(*fileSystem, "sub/b.dds"), pattern(3000, 2));

    // The first bytes alone, however the file is stored: as many as asked or as the file has.
    const Bytes b = pattern(3000, 2);
    const Bytes c = pattern(200, 3);
    const struct {
        const char* path;
        uint64_t size;
        Bytes head;
    } heads[] = {
        {"sub/b.dds", 16, Bytes(b.begin(), b.begin() + 16)},
        {"sub/deeper/c.png", 148, Bytes(c.begin(), c.begin() + 148)},
        {"a.png", 148, pattern(10, 1)},
        {"empty.png", 148, {}},
        {"missing.png", 148, {}},
    };
    for (const auto& read : heads) {
        Bytes head(read.size, 0xEE);
        head.resize(fileSystem->loadHead(read.path, head.data(), head.size()));
        EXPECT_EQ(head, read.head) << read.path;
    }

    EXPECT_EQ(fileSystem->getSize("a.png"), 10u);
    EXPECT_EQ(fileSystem->getSize("empty.png"), 0u);
    EXPECT_EQ(fileSystem->getSize("missing.png"), 0u);
    // A folder's file stores its size; an archive member at least its packed data and its headers.
    EXPECT_EQ(fileSystem->getStoredSize("missing.png"), 0u);
    if (!zip()) {
        EXPECT_EQ(fileSystem->getStoredSize("sub/b.dds"), 3000u);
    }
    EXPECT_FALSE(fileSystem->exists(""));
    EXPECT_FALSE(fileSystem->exists("missing.png"));

    struct CanonicalCase {
        const char* path;
        const char* directory;
        const char* zip;
    };
    const CanonicalCase canonical[] = {
        {"missing.png", "", "missing.png"},
        {"sub/b.dds", "sub/b.dds", "sub/b.dds"},
        {"./sub//b.dds", "sub/b.dds", "./sub//b.dds"},
    };
    for (const CanonicalCase& c : canonical) {
        // A folder's canonical names take the system's separator, as its own paths do.
        std::string directory = c.directory;
        std::replace(directory.begin(), directory.end(), '/',
                     static_cast<char>(std::filesystem::path::preferred_separator));
        EXPECT_EQ(fileSystem->makeCanonical(c.path), zip() ? c.zip : directory) << c.path;
    }
}

// What a pack's file stores is what it occupies on disk: a folder's file with holes stores its
// written blocks, an archive member whose data lie in a hole of the archive its headers' blocks;
// written whole, each stores what it reads as.
TEST(PackFileStorage, WhatAFileStoresLeavesOutItsHoles) {
    ScratchFolder scratch;
    constexpr uint64_t MiB = 1 << 20;
    Bytes zeros(4 * MiB, 0);
    zeros[0] = 'D';
    const Bytes dense = pattern(MiB, 7);
    writeFileWithHoles(scratch / "pack/zeros.dds", zeros);
    writeFile(scratch / "pack/dense.dds", dense);
    const Bytes archive = write_zip({stored_entry("zeros.dds", zeros), stored_entry("dense.dds", dense)});
    writeFileWithHoles(scratch / "holes.vlz", archive);
    writeFile(scratch / "whole.vlz", archive);
    platform::FileOpenResult opened;
    if (platform::ReadOnlyFile::open(scratch / "holes.vlz", opened).stored_bytes() >= archive.size()) {
        GTEST_SKIP() << "this file system stores the holes of a file";
    }
    if (platform::testing::under_wine()) {
        // An archive's member is then funded by the archive's stored bytes at the most.
        GTEST_SKIP() << "Wine tells what a file stores but not where its holes lie";
    }

    const FileSystemDirectory folder(scratch / "pack");
    EXPECT_EQ(folder.getSize("zeros.dds"), 4 * MiB);
    EXPECT_LT(folder.getStoredSize("zeros.dds"), 64u << 10);
    EXPECT_EQ(folder.getStoredSize("./zeros.dds"), folder.getStoredSize("zeros.dds"));
    EXPECT_EQ(folder.getStoredSize("dense.dds"), MiB);
    EXPECT_EQ(folder.getStoredSize("missing.dds"), 0u);

    const std::unique_ptr<FileSystemZip> holes = FileSystemZip::create(scratch / "holes.vlz", "");
    const std::unique_ptr<FileSystemZip> whole = FileSystemZip::create(scratch / "whole.vlz", "");
    ASSERT_TRUE(holes && whole);
    EXPECT_EQ(loadFile(*holes, "zeros.dds"), zeros);
    EXPECT_LT(holes->getStoredSize("zeros.dds"), 16u << 10);
    EXPECT_GE(holes->getStoredSize("dense.dds"), MiB);
    EXPECT_GE(whole->getStoredSize("zeros.dds"), 4 * MiB);
    EXPECT_EQ(whole->getStoredSize("dense.dds"), holes->getStoredSize("dense.dds"));
}

// A file reached through two packs has one identity: one file hard-linked into two pack folders,
// one archive under two names. Other files, and other members, have others.
TEST(PackFileStorage, AFileReachedThroughTwoPacksHasOneIdentity) {
    ScratchFolder scratch;
    writeFile(scratch / "one/x.png", pattern(10, 1));
    writeFile(scratch / "two/other.png", pattern(10, 1));
    writeFile(scratch / "one.vlz",
              write_zip({stored_entry("p.png", pattern(10, 2)), stored_entry("q.png", pattern(10, 3))}));
    std::error_code error;
    std::filesystem::create_hard_link(scratch / "one/x.png", scratch / "two/y.png", error);
    if (!error) {
        std::filesystem::create_hard_link(scratch / "one.vlz", scratch / "two.vlz", error);
    }
    if (error) {
        GTEST_SKIP() << "no hard links here: " << error.message();
    }
    const FileSystemDirectory one(scratch / "one");
    const FileSystemDirectory two(scratch / "two");
    ASSERT_TRUE(one.identify("x.png"));
    EXPECT_EQ(one.identify("x.png"), two.identify("y.png"));
    EXPECT_EQ(one.identify("x.png"), two.identify(".//y.png"));
    EXPECT_NE(one.identify("x.png"), two.identify("other.png"));
    EXPECT_FALSE(one.identify("missing.png"));

    const std::unique_ptr<FileSystemZip> first = FileSystemZip::create(scratch / "one.vlz", "");
    const std::unique_ptr<FileSystemZip> second = FileSystemZip::create(scratch / "two.vlz", "");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->identify("p.png"));
    EXPECT_EQ(first->identify("p.png"), second->identify("p.png"));
    EXPECT_NE(first->identify("p.png"), first->identify("q.png"));
    EXPECT_NE(first->identify("p.png"), one.identify("x.png"));
    EXPECT_FALSE(first->identify("missing.png"));
}

INSTANTIATE_TEST_SUITE_P(Both, PackKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zip" : "Directory"; });

// An archive's records and what the file system over it must serve.
struct ArchiveCase {
    const char* what;
    std::vector<WriterEntry> entries;
    std::string base;
    std::map<std::string, Bytes> listed; // name -> contents
    std::vector<std::string> absent;     // names `exists` must deny
};

WriterEntry changed(WriterEntry entry, const std::function<void(WriterEntry&)>& change) {
    change(entry);
    return entry;
}

TEST(FileSystemZip, ServesWhatTheArchiveHolds) {
    const Bytes a = pattern(40, 1), b = pattern(50, 2), first = to_bytes("first"), second = to_bytes("second");
    const ArchiveCase cases[] = {
        {"base path",
         {stored_entry("pack/a.png", a), deflated_entry("other/b.png", b)},
         "pack",
         {{"a.png", a}},
         {"pack/a.png", "other/b.png", "b.png"}},
        {"backslash names", {deflated_entry("textures\\x.dds", a)}, "", {{"textures/x.dds", a}}, {"textures\\x.dds"}},
        {"later duplicate served",
         {stored_entry("dup.png", first), zstd_entry("dup.png", second)},
         "",
         {{"dup.png", second}},
         {}},
        {"methods other than stored, deflate and zstd",
         {changed(stored_entry("secret.png", a),
                  [](WriterEntry& e) {
                      e.method = 99;
                      e.flags |= 1;
                      e.central_extra = e.local_extra = aes_extra_field(8);
                  }),
          changed(stored_entry("bzip2.png", a), [](WriterEntry& e) { e.method = 12; }), zstd_entry("plain.png", b)},
         "",
         {{"plain.png", b}},
         {"secret.png", "bzip2.png"}},
        {"folders and encrypted data",
         {stored_entry("folder/", {}),
          changed(stored_entry("dosfolder", {}), [](auto& e) { e.external_attributes = 0x10; }),
          changed(stored_entry("locked.png", a), [](WriterEntry& e) { e.flags |= 1; }),
          stored_entry("folder/x.png", a)},
         "",
         {{"folder/x.png", a}},
         {"folder/", "folder", "dosfolder", "locked.png"}},
        {"zip64 records",
         {changed(deflated_entry("big.png", b), [](WriterEntry& e) { e.zip64 = true; })},
         "",
         {{"big.png", b}},
         {}},
        {"data descriptors",
         {changed(deflated_entry("a.png", a), [](WriterEntry& e) { e.data_descriptor = true; }),
          changed(stored_entry("b.png", b), [](WriterEntry& e) { e.data_descriptor = true; }),
          changed(zstd_entry("c.png", first),
                  [](WriterEntry& e) {
                      e.data_descriptor = true;
                      e.zip64 = true;
                  })},
         "",
         {{"a.png", a}, {"b.png", b}, {"c.png", first}},
         {}},
    };
    ScratchFolder scratch;
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(scratch / "pack.vlz",
                  write_zip(c.entries, {.zip64_end = c.entries.size() == 1 && c.entries[0].zip64}));
        const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", c.base);
        ASSERT_NE(fileSystem, nullptr);
        std::vector<std::string> files = listFiles(*fileSystem);
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected;
        for (const auto& [name, contents] : c.listed) {
            expected.push_back(name);
            EXPECT_EQ(loadFile(*fileSystem, name), contents) << name;
        }
        EXPECT_EQ(files, expected);
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(fileSystem->exists(name)) << name;
            EXPECT_EQ(fileSystem->getSize(name), 0u) << name;
        }
    }
}

TEST(FileSystemZip, LeavesOutEntriesDeclaringMoreThanOneGibibyteWithOneWarning) {
    ScratchFolder scratch;
    const Bytes small = pattern(100, 4);
    const auto declaring = [&](const char* name, uint64_t size) {
        return changed(deflated_entry(name, small), [size](WriterEntry& e) {
            e.uncompressed_size = size;
            e.zip64 = true;
        });
    };
    writeFile(scratch / "pack.vlz",
              write_zip({declaring("huge.png", uint64_t(4) << 30), deflated_entry("ok.png", small),
                         declaring("over.png", (uint64_t(1) << 30) + 1), declaring("limit.png", uint64_t(1) << 30)},
                        {.zip64_end = true}));
    ::testing::internal::CaptureStderr();
    const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
    // 1 GiB itself is no more than an entry may declare; what reading it takes is the reader's to
    // bound.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] 2 entries of " + (scratch / "pack.vlz").string() +
                                                            " declare more than 1 GiB and are not listed.\n");
    ASSERT_NE(fileSystem, nullptr);
    EXPECT_FALSE(fileSystem->exists("huge.png"));
    EXPECT_FALSE(fileSystem->exists("over.png"));
    EXPECT_EQ(fileSystem->getSize("limit.png"), uint64_t(1) << 30);
    EXPECT_EQ(loadFile(*fileSystem, "ok.png"), small);
}

// A large image of one colour packs a thousand times: a member that unpacks far past its packed
// size is listed and read whole, and a size it only declares fails the read, not the listing.
TEST(FileSystemZip, ListsEntriesThatUnpackFarPastTheirPackedSize) {
    ScratchFolder scratch;
    const auto declaring = [](WriterEntry entry, const char* name, uint64_t size) {
        entry.name = name;
        entry.uncompressed_size = size;
        return entry;
    };
    const Bytes zeros(std::size_t(32) << 20, 0);
    writeFile(scratch / "pack.vlz",
              write_zip({zstd_entry("zeros.dds", zeros), deflated_entry("deflated.dds", zeros),
                         declaring(deflated_entry("", pattern(100, 2)), "claims.dds", 20u << 20)}));
    ::testing::internal::CaptureStderr();
    const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(fileSystem, nullptr);
    EXPECT_EQ(loadFile(*fileSystem, "zeros.dds"), zeros);
    EXPECT_EQ(loadFile(*fileSystem, "deflated.dds"), zeros);
    // What a member stores is its packed data with its local header and directory record, each of
    // a fixed part and the name: what its use is paid from, not what it unpacks to.
    const WriterEntry zstd = zstd_entry("zeros.dds", zeros);
    EXPECT_EQ(fileSystem->getStoredSize("zeros.dds"), zstd.data.size() + 30 + 46 + 2 * std::string("zeros.dds").size());
    EXPECT_LT(fileSystem->getStoredSize("zeros.dds"), 64u << 10);
    Bytes claimed(std::size_t(20) << 20);
    EXPECT_FALSE(fileSystem->load("claims.dds", claimed.data(), claimed.size()));
}

// The first bytes of an entry are read and inflated alone, not the entry whole.
TEST(FileSystemZip, AHeadReadsOnlyTheStartOfAnEntry) {
    ScratchFolder scratch;
    std::mt19937 random(11);
    Bytes noise(std::size_t(4) << 20);
    for (uint8_t& byte : noise) {
        byte = static_cast<uint8_t>(random());
    }
    writeFile(scratch / "pack.vlz", write_zip({deflated_entry("deflated.dds", noise), zstd_entry("zstd.dds", noise),
                                               stored_entry("stored.dds", noise)}));
    const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
    ASSERT_NE(fileSystem, nullptr);
    for (const char* name : {"deflated.dds", "zstd.dds", "stored.dds"}) {
        const uint64_t before = fileSystem->bytesRead();
        Bytes head(148);
        ASSERT_EQ(fileSystem->loadHead(name, head.data(), head.size()), head.size()) << name;
        EXPECT_EQ(head, Bytes(noise.begin(), noise.begin() + 148)) << name;
        // Its local header and one piece of its data, not its 4 MiB.
        EXPECT_LT(fileSystem->bytesRead() - before, 512u * 1024) << name;
    }
}

// A pack of 1,000 records that all name one deflate stream declaring 95 MiB would cost every
// load of every record that inflation. Records whose local header names another file, and those
// whose data overlaps another listed record's, are left out with one line per pack, and opening
// such a pack reads the headers, never the stream.
TEST(FileSystemZip, LeavesOutEntriesThatShareOneStoredStream) {
    ScratchFolder scratch;
    std::mt19937 random(7);
    Bytes noise(512 << 10);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<uint8_t>(random()); });
    const WriterEntry stream = deflated_entry("t/0.png", noise);
    std::vector<std::string> numbered;
    for (int i = 0; i < 1000; ++i) {
        numbered.push_back("t/" + std::to_string(i) + ".png");
    }
    const std::string pack = (scratch / "pack.vlz").string();
    const struct {
        const char* what;
        Bytes archive;
        std::vector<std::string> listed;
        std::string warning;
    } cases[] = {
        {"1,000 records of one name naming one local header",
         write_shared_stream(stream, std::vector<std::string>(1000, stream.name), SharedStream::OneHeader),
         {},
         "[WARN] 1000 entries of " + pack + " share their stored data with other entries and are not listed.\n"},
        {"1,000 records of other names naming one local header",
         write_shared_stream(stream, numbered, SharedStream::OneHeader),
         {stream.name},
         "[WARN] 999 entries of " + pack +
             " are not what the archive's directory lists (the first, t/1.png: its local header names another "
             "file) and are not listed.\n"},
        {"300 local headers nested in each other",
         write_shared_stream(stream, std::vector<std::string>(numbered.begin(), numbered.begin() + 300),
                             SharedStream::NestedHeaders),
         {},
         "[WARN] 300 entries of " + pack + " share their stored data with other entries and are not listed.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(scratch / "pack.vlz", c.archive);
        ::testing::internal::CaptureStderr();
        const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        ASSERT_NE(fileSystem, nullptr);
        EXPECT_LT(fileSystem->bytesRead(), stream.data.size());
        EXPECT_EQ(listFiles(*fileSystem), c.listed);
        for (const std::string& name : c.listed) {
            EXPECT_EQ(loadFile(*fileSystem, name), noise) << name;
        }
    }
}

TEST(FileSystemZip, SaysWhyAnArchiveCannotBeOpened) {
    ScratchFolder scratch;
    writeFile(scratch / "empty.vlz", {});
    std::filesystem::create_directories(scratch / "folder.vlz");
#ifndef _WIN32
    ASSERT_EQ(mkfifo((scratch / "pipe.vlz").c_str(), 0600), 0);
#endif
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"empty.vlz", (scratch / "empty.vlz").string() + " is empty.\n"},
        {"missing.vlz", "open for " + (scratch / "missing.vlz").string() + " failed with error 2.\n"},
        {"folder.vlz", (scratch / "folder.vlz").string() + " is not a regular file.\n"},
#ifdef _WIN32
        // A device opens as a file would.
        {"\\\\.\\NUL", "\\\\.\\NUL is not a regular file.\n"},
#else
        // Opening a FIFO for reading would wait for a writer for ever.
        {"pipe.vlz", (scratch / "pipe.vlz").string() + " is not a regular file.\n"},
#endif
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(FileSystemZip::create(scratch / c.name, ""), nullptr) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

// Another program truncating a pack in place while it is loaded: the entries whose data it cut
// off fail to load, the others still load, and nothing faults.
TEST(FileSystemZip, LoadsFailOnceTheArchiveShrankUnderIt) {
    ScratchFolder scratch;
    // Noise, so that the deflated entry stays about as large as its data.
    std::mt19937 random(7);
    Bytes first(70000), second(90000);
    std::generate(first.begin(), first.end(), [&] { return static_cast<uint8_t>(random()); });
    std::generate(second.begin(), second.end(), [&] { return static_cast<uint8_t>(random()); });
    writeFile(scratch / "pack.vlz",
              write_zip({stored_entry("first.dds", first), deflated_entry("second.dds", second)}));
    const auto fileSystem = FileSystemZip::create(scratch / "pack.vlz", "");
    ASSERT_NE(fileSystem, nullptr);
    std::filesystem::resize_file(scratch / "pack.vlz", 80000);
    EXPECT_EQ(loadFile(*fileSystem, "first.dds"), first);
    EXPECT_EQ(loadFile(*fileSystem, "second.dds"), std::nullopt);
    std::filesystem::resize_file(scratch / "pack.vlz", 1000);
    EXPECT_EQ(loadFile(*fileSystem, "first.dds"), std::nullopt);
}

} // namespace
} // namespace Vaelo::testing
