// Loading texture packs on the test machine's Vulkan device: a real pack of varied images
// (PNG and DDS, preloaded, streamed with low-mip textures); packs of cartoon art that compresses as
// real packs for a cartoon game do (every texture a preload, with the memory budget out of the way:
// 1,200 textures upscaled 8x smoothly, as HUD art on transparency, 200 at 16x, 3,000 at 8x and 400
// upscaled by repeating texels); and hostile packs of a few kilobytes each: eight preloads of 8192 x
// 8190 RGBA8 images packed with zstd (three such packs at once), a low-mip cache of 500,000
// one-texel entries (as an archive and as a folder, whose file no archive rule guards), eight
// preloaded PNGs of one pixel whose data inflate on for a gibibyte, 200 preloaded PNGs that decode
// whole and then fail at their last row, eight preloaded 8192 x 8190 PNGs of one colour (8 and 16
// bits a channel), 1,000 preloads whose archive records all name one stream, and packs of 200
// entries of one long path matched against filters of one-byte runs (163 + 163 filters, and 18 +
// 18, in one to eight packs). The flat and the failing PNG packs are loaded again beside a large
// pack (128 MiB and 1 GiB, sixteen textures and a member nothing names), padded within themselves
// by such a member of 128 MiB, and the flat one beside a pack of 94 MB of padding alone: a large
// pack's bytes must buy nothing for the files of another, nor a member's for the files beside it.
// Folder packs as a player's extraction of a small archive leaves them: one failing PNG, or one
// image of real data, hard-linked under 300 names that 300 preloads name; 120 preloads whose
// paths, with an empty or "." step, lead through 2,000 nested folders to one file, and 120 whose
// paths lead there through links at the top; one image hard-linked into 20 pack folders (good,
// or failing at its last row); and 20 preloads of 64 MiB that are holes on disk past their
// headers, in a folder and as an archive's stored members.
// Each iteration loads the packs into a fresh cache, lets the upload thread take what the stream
// workers made, and clears them again. Counters: the packs' bytes, the textures their databases
// name and those made resident, the cache's own resident bytes, the work the packs' meter counted,
// and the whole process's resident memory grown by the load (VmRSS) and at its peak (VmHWM); the
// 3,000-texture pack loads once more while a thread asks the cache what a frame asks every 16 ms,
// counting the longest such frame waited and the load's own time (`load_seconds`), and so do one
// preload of 256 MiB and a set of twenty 64 MiB preloads, which a load of another pack then
// replaces (the replaced images and the large one are holes in their files); the debugger's
// "Replace" of a 2048 x 2048 PNG of noise in a folder pack is timed against the frames the same
// way, beside an idle frame's longest wait. Each pack is made when its benchmark first runs
// (padding as a hole in the file, which takes no memory), so a run of one benchmark
// (--benchmark_filter) holds only its own: whole-process figures come from such runs. Build with
// CMAKE_BUILD_TYPE=Release to measure; no validation layer, so that the figures are the driver's.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/cartoon_art.h"
#include "../tests/replacement_pack_writers.h"
#include "bench_files.h"
#include "vaelo/low_mip_cache.h"
#include "vaelo/render_device.h"
#include "vaelo/render_worker.h"
#include "vaelo/replacement_database.h"
#include "vaelo/texture_cache.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using bench::procStatusKiB;
using bench::writeFile;

// The database text of `entries`, each with a hash of its own.
Bytes databaseOf(const std::vector<std::pair<std::string, ReplacementOperation>>& entries) {
    std::vector<pack_fixtures::PackEntry> packEntries;
    std::uint64_t hash = 0x1000;
    for (const auto& [path, operation] : entries) {
        packEntries.push_back({path, hash++, operation});
    }
    return pack_fixtures::textBytes(pack_fixtures::databaseText(ReplacementConfiguration().hashVersion, packEntries));
}

// A DDS header of the extended form for `dxgiFormat`.
Bytes ddsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t mips, std::uint32_t dxgiFormat) {
    Bytes bytes(148, 0);
    auto at = [&bytes](std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); };
    at(0, DDSMagic);
    at(4, 124);
    at(12, height);
    at(16, width);
    at(28, mips);
    at(76, 32);
    at(80, 0x4);
    std::memcpy(bytes.data() + 84, "DX10", 4);
    at(128, dxgiFormat);
    at(132, 3);
    at(140, 1);
    return bytes;
}

// A PNG whose image data are `rows`, then `zeroBytes` zeros, then `tail`, deflated, made without
// the zeros in memory.
Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, const Bytes& rows,
          std::uint64_t zeroBytes = 0, const Bytes& tail = {}, std::uint8_t bitDepth = 8) {
    z_stream stream{};
    deflateInit(&stream, 6);
    Bytes compressed;
    Bytes out(1 << 20);
    const Bytes zeros(1 << 20, 0);
    auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(rows.data(), rows.size(), Z_NO_FLUSH);
    for (std::uint64_t left = zeroBytes; left > 0;) {
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        feed(zeros.data(), now, Z_NO_FLUSH);
        left -= now;
    }
    feed(tail.data(), tail.size(), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return testing::pngFile(width, height, bitDepth, colourType, compressed);
}

// Where the packs are written, removed again at the end.
struct Scratch {
    Scratch() { fs::create_directories(path); }
    ~Scratch() { fs::remove_all(path); }
    fs::path path = fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
                    ("vaelo_pack_load_bench_" + std::to_string(getpid()));
};

const fs::path& scratch() {
    static const Scratch folder;
    return folder.path;
}

// A pack made for a benchmark, and the files its database names.
struct BenchPack {
    fs::path path;
    std::vector<std::string> textures;
};

// Writes an archive of `members` followed by a stored member of `padding` zero bytes that no
// database entry names. The padding is a hole in the file: it takes no memory, here or in /dev/shm,
// so that the process's figures are the load's.
void writePaddedArchive(const fs::path& path, std::vector<zip_archive::testing::WriterEntry> members,
                        std::uint64_t padding) {
    if (padding == 0) {
        writeFile(path, zip_archive::testing::write_zip(members));
        return;
    }
    const Bytes zeros(1 << 20, 0);
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t left = padding; left > 0;) {
        const auto now = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        crc = crc32(crc, zeros.data(), now);
        left -= now;
    }
    zip_archive::testing::WriterEntry pad;
    pad.name = "padding.bin";
    pad.crc32 = static_cast<std::uint32_t>(crc);
    pad.compressed_size = padding;
    pad.uncompressed_size = padding;
    members.push_back(pad);
    // The central directory follows the padding's local header in the bytes written, and the
    // padding's end in the file.
    const Bytes unpadded = zip_archive::testing::write_zip(members);
    std::uint32_t directory = 0;
    std::memcpy(&directory, unpadded.data() + unpadded.size() - 22 + 16, 4);
    const Bytes archive = zip_archive::testing::write_zip(members, {.declared_directory_offset = directory + padding});
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(archive.data()), directory);
    file.seekp(static_cast<std::streamoff>(directory + padding));
    file.write(reinterpret_cast<const char*>(archive.data() + directory),
               static_cast<std::streamsize>(archive.size() - directory));
}

// A pack archive of the `members` and a database that preloads every one of them, padded by
// `padding` bytes that nothing names.
BenchPack preloadPack(const std::string& name, std::vector<zip_archive::testing::WriterEntry> members,
                      std::uint64_t padding = 0) {
    BenchPack pack{scratch() / name, {}};
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    for (const zip_archive::testing::WriterEntry& member : members) {
        entries.emplace_back(member.name.substr(0, member.name.rfind('.')), ReplacementOperation::Preload);
        pack.textures.push_back(member.name);
    }
    members.push_back(zip_archive::testing::stored_entry("vaelo.json", databaseOf(entries)));
    writePaddedArchive(pack.path, std::move(members), padding);
    return pack;
}

// `count` preloads of cartoon art of `style`, stored as pack tools store PNGs.
BenchPack cartoonPack(const std::string& name, const testing::CartoonArtStyle& style, std::size_t count,
                      std::uint32_t seed) {
    const testing::CartoonPack art = testing::makeCartoonPack(style, count, seed, ReplacementOperation::Preload);
    BenchPack pack{scratch() / name, art.textures};
    art.writeArchive(pack.path);
    return pack;
}

// A pack of `bytes` in all: sixteen preloads of cartoon art and a member nothing names.
BenchPack largePack(std::uint64_t bytes) {
    static std::map<std::uint64_t, BenchPack> made;
    if (const auto it = made.find(bytes); it != made.end()) {
        return it->second;
    }
    const testing::CartoonPack art =
        testing::makeCartoonPack(testing::CartoonArtStyle::world(8), 16, 900, ReplacementOperation::Preload);
    std::vector<zip_archive::testing::WriterEntry> members;
    for (const auto& [name, content] : art.files) {
        members.push_back(zip_archive::testing::stored_entry(name, content));
    }
    BenchPack pack{scratch() / ("large" + std::to_string(bytes >> 20) + "MiB.vlz"), art.textures};
    const std::uint64_t stored = zip_archive::testing::write_zip(members).size();
    writePaddedArchive(pack.path, std::move(members), bytes - std::min(bytes, stored + 128));
    return made[bytes] = pack;
}

// The real pack: photographs stand in as gradients with noise, DDS data as noise.
BenchPack realPack() {
    std::mt19937 random(1);
    BenchPack pack{scratch() / "real.vlz", {}};
    std::vector<zip_archive::testing::LibzipFile> files;
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    Bytes lowMips;
    for (int i = 0; i < 16; i++) {
        const auto operation = i % 2 == 0 ? ReplacementOperation::Preload : ReplacementOperation::Stream;
        Bytes rows;
        for (std::uint32_t y = 0; y < 256; y++) {
            rows.push_back(0);
            for (std::uint32_t x = 0; x < 256; x++) {
                for (std::uint32_t c = 0; c < 4; c++) {
                    rows.push_back(static_cast<std::uint8_t>(x + y * c + (random() & 15)));
                }
            }
        }
        const std::string pngName = "photo" + std::to_string(i);
        files.push_back({pngName + ".png", png(256, 256, 6, rows), 0});
        pack.textures.push_back(pngName + ".png");
        entries.emplace_back(pngName, operation);
        for (const auto& [format, side, blockBytes] : {std::tuple{71u, 512u, 8u}, std::tuple{77u, 256u, 16u}}) {
            Bytes dds = ddsHeader(side, side, 1, format);
            for (std::uint64_t b = 0; b < std::uint64_t{side / 4} * (side / 4) * blockBytes; b++) {
                dds.push_back(static_cast<std::uint8_t>(random()));
            }
            const std::string ddsName = "bc" + std::to_string(format) + "_" + std::to_string(i);
            files.push_back({ddsName + ".dds", dds, 8});
            pack.textures.push_back(ddsName + ".dds");
            entries.emplace_back(ddsName, operation);
            if (operation == ReplacementOperation::Stream) {
                pack_fixtures::appendLowMipEntry(lowMips, ddsName + ".dds", 16, 16, 1, 0x40);
            }
        }
    }
    files.push_back({"vaelo.json", databaseOf(entries), 8});
    files.push_back({"vaelo-low-mip-cache.bin", lowMips, 8});
    zip_archive::testing::write_with_libzip(pack.path, files);
    return pack;
}

// Eight preloads of 8192 x 8190 RGBA8 zeros, 256 MiB each, in 68 KB; three such packs.
std::vector<BenchPack> hugeDDSPreloads() {
    const zip_archive::testing::WriterEntry member =
        zip_archive::testing::zstd_entry_of_zeros("", ddsHeader(8192, 8190, 1, 28), std::uint64_t(8192) * 8190 * 4);
    std::vector<BenchPack> packs;
    for (int p = 0; p < 3; p++) {
        std::vector<zip_archive::testing::WriterEntry> members;
        for (int i = 0; i < 8; i++) {
            members.push_back(member);
            members.back().name = "huge" + std::to_string(i) + ".dds";
        }
        packs.push_back(preloadPack("huge" + std::to_string(p) + ".vlz", std::move(members)));
    }
    return packs;
}

// 500,000 one-texel low-mip entries.
Bytes lowMipFloodBytes() {
    Bytes lowMips;
    for (int i = 0; i < 500000; i++) {
        pack_fixtures::appendLowMipEntry(lowMips, "t" + std::to_string(i) + ".dds", 1, 1, 1, 0x40);
    }
    return lowMips;
}

BenchPack lowMipFlood() {
    const fs::path path = scratch() / "flood.vlz";
    writeFile(path, zip_archive::testing::write_zip(
                        {zip_archive::testing::zstd_entry("vaelo-low-mip-cache.bin", lowMipFloodBytes())}));
    return {path, {}};
}

BenchPack lowMipFloodFolder() {
    const fs::path path = scratch() / "flood";
    fs::create_directories(path);
    writeFile(path / "vaelo-low-mip-cache.bin", lowMipFloodBytes());
    return {path, {}};
}

// Eight preloaded PNGs of one pixel whose data inflate on for a gibibyte.
BenchPack inflatingPNGs() {
    const Bytes inflating = png(1, 1, 6, {0, 1, 2, 3, 4}, std::uint64_t(1) << 30);
    std::vector<zip_archive::testing::WriterEntry> members;
    for (int i = 0; i < 8; i++) {
        members.push_back(zip_archive::testing::zstd_entry("dot" + std::to_string(i) + ".png", inflating));
    }
    return preloadPack("dots.vlz", std::move(members));
}

// 200 preloaded PNGs of 8192 x 8190 RGBA whose last row has a filter no decoder knows: each is
// inflated and decoded whole before it fails. A pack of 147 KB, or `padding` bytes more.
BenchPack failingPNGs(std::uint64_t padding = 0) {
    const std::uint32_t width = 8192;
    const std::uint32_t height = 8190;
    Bytes lastRow(std::size_t{width} * 4 + 1, 0);
    lastRow[0] = 7;
    const Bytes failing = png(width, height, 6, {}, std::uint64_t(height - 1) * (width * 4 + 1), lastRow);
    std::vector<zip_archive::testing::WriterEntry> members;
    for (int i = 0; i < 200; i++) {
        members.push_back(zip_archive::testing::deflated_entry("row" + std::to_string(i) + ".png", failing));
    }
    return preloadPack("failing" + std::to_string(padding >> 20) + ".vlz", std::move(members), padding);
}

// Eight preloaded PNGs of 8192 x 8190 pixels of one colour, RGBA at `bitDepth` bits a channel: a
// pack of 6 KB, or `padding` bytes more.
BenchPack flatPNGs(std::uint8_t bitDepth, std::uint64_t padding = 0) {
    const std::uint64_t rowBytes = std::uint64_t(8192) * 4 * bitDepth / 8 + 1;
    const Bytes flat = png(8192, 8190, 6, {}, rowBytes * 8190, {}, bitDepth);
    std::vector<zip_archive::testing::WriterEntry> members;
    for (int i = 0; i < 8; i++) {
        members.push_back(zip_archive::testing::zstd_entry("flat" + std::to_string(i) + ".png", flat));
    }
    return preloadPack("flat" + std::to_string(bitDepth) + "_" + std::to_string(padding >> 20) + ".vlz",
                       std::move(members), padding);
}

// 1,000 preloaded DDS files of about 95 MB, whose directory records all name one local header
// and its deflate stream of zeros, each declaring a packed size that spans the rest of the
// archive (padding of noise after the stream), so that none unpacks to more than 100 times it: a
// pack of about 1 MB.
BenchPack sharedStreamPack() {
    Bytes image = ddsHeader(4864, 4880, 1, 28);
    image.resize(image.size() + std::size_t(4864) * 4880 * 4, 0);
    zip_archive::testing::WriterEntry stream = zip_archive::testing::deflated_entry("shared0.dds", image);
    std::mt19937 random(5);
    Bytes noise(std::size_t(960) << 10);
    for (std::uint8_t& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    // The stream's own data, then the noise: what the records declare is all packed data.
    stream.data.insert(stream.data.end(), noise.begin(), noise.end());
    stream.compressed_size = stream.data.size();
    std::vector<zip_archive::testing::WriterEntry> members = {stream};
    std::vector<std::pair<std::string, ReplacementOperation>> entries = {{"shared0", ReplacementOperation::Preload}};
    BenchPack pack{scratch() / "shared.vlz", {"shared0.dds"}};
    for (int i = 1; i < 1000; i++) {
        zip_archive::testing::WriterEntry record = stream;
        record.name = "shared" + std::to_string(i) + ".dds";
        record.data = Bytes();
        record.central_header_offset = 0;
        members.push_back(std::move(record));
        entries.emplace_back("shared" + std::to_string(i), ReplacementOperation::Preload);
        pack.textures.push_back("shared" + std::to_string(i) + ".dds");
    }
    members.push_back(zip_archive::testing::deflated_entry("vaelo.json", databaseOf(entries)));
    writeFile(pack.path, zip_archive::testing::write_zip(members));
    return pack;
}

// `count` packs of 200 entries naming one file of a 4,096-byte path of "a"s, whose databases
// hold `filters` operation and as many shift filters, each of 2,046 one-byte runs and a last run
// "b" that the path never holds: the matching is almost all the setting up of searches. With 163
// filters a pack of 13 KB took 3.3 s to load while counted within the matching bound of a pack;
// with 18 a pack stays within that bound as truly counted, and only the packs together pass.
std::vector<BenchPack> matchingPacks(int count, int filters) {
    const std::string path = std::string(4092, 'a');
    std::string wildcard;
    for (int i = 0; i < 2046; i++) {
        wildcard += "*a";
    }
    wildcard += "*b*";
    std::vector<pack_fixtures::PackEntry> entries;
    for (std::uint64_t i = 0; i < 200; i++) {
        entries.push_back({path, i + 1});
    }
    nlohmann::json database =
        nlohmann::json::parse(pack_fixtures::databaseText(ReplacementConfiguration().hashVersion, entries));
    for (int i = 0; i < filters; i++) {
        database["operationFilters"].push_back({{"wildcard", wildcard}, {"operation", "stall"}});
        database["shiftFilters"].push_back({{"wildcard", wildcard}, {"shift", "none"}});
    }
    const std::string text = database.dump();
    const Bytes archive = zip_archive::testing::write_zip(
        {zip_archive::testing::deflated_entry("vaelo.json", Bytes(text.begin(), text.end())),
         zip_archive::testing::deflated_entry(path + ".png", png(1, 1, 6, {0, 1, 2, 3, 4}))});
    std::vector<BenchPack> packs;
    for (int p = 0; p < count; p++) {
        packs.push_back(
            {scratch() / ("filters" + std::to_string(filters) + "_" + std::to_string(p) + ".vlz"), {path + ".png"}});
        writeFile(packs.back().path, archive);
    }
    return packs;
}

// A folder pack of `image` under 300 names, one file hard-linked, each name preloaded.
BenchPack hardLinkedPack(const std::string& name, const Bytes& image) {
    BenchPack pack{scratch() / name, {}};
    fs::create_directories(pack.path);
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    for (int i = 0; i < 300; i++) {
        const std::string file = "name" + std::to_string(i) + ".png";
        if (i == 0) {
            writeFile(pack.path / file, image);
        } else {
            fs::create_hard_link(pack.path / "name0.png", pack.path / file);
        }
        entries.emplace_back("name" + std::to_string(i), ReplacementOperation::Preload);
        pack.textures.push_back(file);
    }
    writeFile(pack.path / "vaelo.json", databaseOf(entries));
    return pack;
}

// A 4096 x 4096 RGBA PNG of sparse noise (some 900 KB, 64 MiB decoded), whose last row has a
// filter no decoder knows when `failing`.
Bytes sparseNoisePNG(bool failing) {
    std::mt19937 random(13);
    const std::size_t rowBytes = std::size_t{4096} * 4 + 1;
    Bytes rows(rowBytes * 4096, 0);
    for (std::size_t i = 0; i < rows.size(); i += 192) {
        rows[i] = static_cast<std::uint8_t>(random());
    }
    for (std::size_t y = 0; y < 4096; y++) {
        rows[y * rowBytes] = failing && y + 1 == 4096 ? 7 : 0;
    }
    return png(4096, 4096, 6, rows);
}

// The image of sparse noise (which pays for its decoding) failing at its last row, under 300 names:
// each name was decoded whole before it failed.
BenchPack hardLinkedFailingPNG() {
    return hardLinkedPack("linked_failing", sparseNoisePNG(true));
}

// An image of real data, 1152 x 1088 RGBA of smooth noise (about 4.8 MiB decoded, 0.8 MB stored),
// under 300 names.
BenchPack hardLinkedImage() {
    std::mt19937 random(11);
    Bytes rows;
    for (std::uint32_t y = 0; y < 1088; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < 1152 * 4; x++) {
            rows.push_back(static_cast<std::uint8_t>((x / 4 + y) / 8 + (random() & 7)));
        }
    }
    return hardLinkedPack("linked_image", png(1152, 1088, 6, rows));
}

// A folder pack of one 16 x 16 PNG at the bottom of 2,000 nested folders "d"; the path of the
// folders, "d/d/.../".
std::string deepFolderPack(const BenchPack& pack) {
    std::string deep;
    fs::create_directories(pack.path);
    // Made from the folder down: the whole path is close to what one system call takes.
    int folder = ::open(pack.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 2000; level++) {
        deep += "d/";
        ::mkdirat(folder, "d", 0755);
        const int below = ::openat(folder, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
    }
    ::close(folder);
    writeFile(pack.path / (deep + "x.png"), png(16, 16, 6, Bytes(16 * (16 * 4 + 1), 0)));
    return deep;
}

// 120 preloads of the deep folders' PNG, each path with an empty or a "." step at a place of its
// own.
BenchPack oddPathPack() {
    BenchPack pack{scratch() / "odd_paths", {}};
    const std::string deep = deepFolderPack(pack);
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    for (int i = 0; i < 120; i++) {
        std::string path = deep + "x";
        path.insert(static_cast<std::size_t>(i) * 16 * 2, i % 2 == 0 ? "/" : "./");
        entries.emplace_back(path, ReplacementOperation::Preload);
    }
    writeFile(pack.path / "vaelo.json", databaseOf(entries));
    pack.textures.push_back(deep + "x.png");
    return pack;
}

// 20 folder packs, as 20 mods a player extracted with the hard links their archive keeps: each
// preloads one file under a name of its own, all of them one file, hard-linked (the image of
// sparse noise, good or failing at its last row).
std::vector<BenchPack> hardLinkedAcrossPacks(bool failing) {
    const fs::path root = scratch() / (failing ? "linked_mods_failing" : "linked_mods_image");
    std::vector<BenchPack> packs;
    for (int p = 0; p < 20; p++) {
        BenchPack pack{root / ("mod" + std::to_string(p)), {}};
        fs::create_directories(pack.path);
        const std::string file = "tex" + std::to_string(p) + ".png";
        if (p == 0) {
            writeFile(pack.path / file, sparseNoisePNG(failing));
        } else {
            fs::create_hard_link(packs[0].path / "tex0.png", pack.path / file);
        }
        writeFile(pack.path / "vaelo.json", databaseOf({{"tex" + std::to_string(p), ReplacementOperation::Preload}}));
        pack.textures.push_back(file);
        packs.push_back(pack);
    }
    return packs;
}

// A little-endian field of a zip record.
void putLittle(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; i++) {
        bytes.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
    }
}

// 20 preloaded 4096 x 4096 RGBA8 DDS files of zeros (64 MiB each, 1,280 MiB in all) that are holes
// on disk past their headers, as an archive tool that keeps holes extracts them: a folder pack
// storing some 100 KB, or an archive of them stored, whose members' data are holes of the archive.
BenchPack sparsePreloads(bool archived) {
    constexpr std::uint64_t dataBytes = std::uint64_t(4096) * 4096 * 4;
    const Bytes header = ddsHeader(4096, 4096, 1, 28);
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 20; i++) {
        names.push_back("zeros" + std::to_string(i) + ".dds");
        entries.emplace_back("zeros" + std::to_string(i), ReplacementOperation::Preload);
    }
    const Bytes database = databaseOf(entries);
    BenchPack pack{scratch() / (archived ? "sparse.vlz" : "sparse"), names};
    if (!archived) {
        fs::create_directories(pack.path);
        for (const std::string& name : names) {
            writeFile(pack.path / name, header);
            fs::resize_file(pack.path / name, header.size() + dataBytes);
        }
        writeFile(pack.path / "vaelo.json", database);
        return pack;
    }
    // Stored members, each local header followed by its data; the zeros are never written.
    uLong crc = crc32(0, header.data(), static_cast<uInt>(header.size()));
    const Bytes zeros(1 << 20, 0);
    for (std::uint64_t left = dataBytes; left > 0; left -= zeros.size()) {
        crc = crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
    }
    std::ofstream file(pack.path, std::ios::binary);
    Bytes directory;
    std::uint64_t offset = 0;
    const auto member = [&](const std::string& name, const Bytes& head, std::uint64_t size, std::uint32_t check) {
        Bytes local;
        putLittle(local, 0x04034B50, 4);
        putLittle(local, 20, 2);
        putLittle(local, 0x0800, 2);
        putLittle(local, 0, 2 + 2 + 2);
        putLittle(local, check, 4);
        putLittle(local, size, 4);
        putLittle(local, size, 4);
        putLittle(local, name.size(), 2);
        putLittle(local, 0, 2);
        local.insert(local.end(), name.begin(), name.end());
        putLittle(directory, 0x02014B50, 4);
        putLittle(directory, 20, 2);
        putLittle(directory, 20, 2);
        putLittle(directory, 0x0800, 2);
        putLittle(directory, 0, 2 + 2 + 2);
        putLittle(directory, check, 4);
        putLittle(directory, size, 4);
        putLittle(directory, size, 4);
        putLittle(directory, name.size(), 2);
        putLittle(directory, 0, 2 + 2 + 2 + 2 + 4);
        putLittle(directory, offset, 4);
        directory.insert(directory.end(), name.begin(), name.end());
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(local.data()), static_cast<std::streamsize>(local.size()));
        file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        offset += local.size() + size;
    };
    for (const std::string& name : names) {
        member(name, header, header.size() + dataBytes, static_cast<std::uint32_t>(crc));
    }
    member("vaelo.json", database, database.size(),
           static_cast<std::uint32_t>(crc32(0, database.data(), static_cast<uInt>(database.size()))));
    Bytes end;
    putLittle(end, 0x06054B50, 4);
    putLittle(end, 0, 2 + 2);
    putLittle(end, names.size() + 1, 2);
    putLittle(end, names.size() + 1, 2);
    putLittle(end, directory.size(), 4);
    putLittle(end, offset, 4);
    putLittle(end, 0, 2);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(directory.data()), static_cast<std::streamsize>(directory.size()));
    file.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    return pack;
}

// 120 preloads of the deep folders' PNG, each through a link of its own at the top of them (120
// links to the first folder).
BenchPack linkedDeepPack() {
    BenchPack pack{scratch() / "linked_deep", {}};
    const std::string deep = deepFolderPack(pack);
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    for (int i = 0; i < 120; i++) {
        const std::string link = "top" + std::to_string(i);
        fs::create_directory_symlink("d", pack.path / link);
        entries.emplace_back(link + "/" + deep.substr(2) + "x", ReplacementOperation::Preload);
    }
    writeFile(pack.path / "vaelo.json", databaseOf(entries));
    pack.textures.push_back(deep + "x.png");
    return pack;
}

// A folder pack of `count` preloaded DDS files of `width` x `height` RGBA8 texels of a pattern,
// written out: a file funds only what it stores on disk, so a file of holes would be refused before
// it is read.
BenchPack patternDDSPreloads(const std::string& name, int count, std::uint32_t width, std::uint32_t height) {
    BenchPack pack{scratch() / name, {}};
    fs::create_directories(pack.path);
    std::vector<std::pair<std::string, ReplacementOperation>> entries;
    Bytes pattern(std::size_t(1) << 20);
    for (std::size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    for (int i = 0; i < count; i++) {
        const std::string file = "image" + std::to_string(i) + ".dds";
        const Bytes header = ddsHeader(width, height, 1, 28);
        std::ofstream out(pack.path / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        for (std::uint64_t left = std::uint64_t{width} * height * 4; left > 0;) {
            const std::uint64_t piece = std::min<std::uint64_t>(left, pattern.size());
            out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(piece));
            left -= piece;
        }
        entries.emplace_back("image" + std::to_string(i), ReplacementOperation::Preload);
        pack.textures.push_back(file);
    }
    writeFile(pack.path / "vaelo.json", databaseOf(entries));
    return pack;
}

// A folder pack as an author edits it with the debugger: an empty database and one 2048 x 2048 RGBA
// PNG of noise (16 MiB, as large as PNG gets at that size), which "Replace" makes a replacement.
BenchPack replaceFolder() {
    BenchPack pack{scratch() / "replace_folder", {"noise.png"}};
    fs::create_directories(pack.path);
    std::mt19937 random(7);
    Bytes rows;
    rows.reserve(std::size_t(2048) * (2048 * 4 + 1));
    for (std::uint32_t y = 0; y < 2048; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < 2048 * 4; x++) {
            rows.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    writeFile(pack.path / "noise.png", png(2048, 2048, 6, rows));
    writeFile(pack.path / "vaelo.json", databaseOf({}));
    return pack;
}

struct Device {
    Device() {
        renderInterface = createVulkanInterface();
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice();
        }
        if (device != nullptr) {
            direct = std::make_unique<RenderWorker>(device.get(), "Bench Direct", RenderCommandListType::DIRECT);
            copy = std::make_unique<RenderWorker>(device.get(), "Bench Copy", RenderCommandListType::COPY);
        }
    }
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderWorker> direct;
    std::unique_ptr<RenderWorker> copy;
};

Device& device() {
    static Device instance;
    return instance;
}

// The work the packs' meter counted; 0 for a build before the meter, which the same benchmark
// measures for comparison.
template <typename Cache> std::uint64_t spentWork(Cache& cache) {
    if constexpr (requires { cache.packs->work.spent(); }) {
        return cache.packs->work.spent();
    } else if constexpr (requires { cache.packWork.spent(); }) {
        return cache.packWork.spent();
    } else {
        return 0;
    }
}

// Loads the packs and returns once they are shown; a build whose load returned only then (before
// loads ran on a thread of their own) is measured by the same benchmark for comparison.
template <typename Cache> void loadAndWait(Cache& cache, const std::vector<ReplacementSource>& sources) {
    cache.loadReplacementDirectories(sources);
    if constexpr (requires { cache.waitForReplacementLoad(); }) {
        cache.waitForReplacementLoad();
    }
}

// A thread that asks the cache what a frame asks, every 16 ms: the full sync's upload of a new TMEM
// texture and its wait for it, the eviction and the lock count around the snapshot of the texture
// map, and a draw's use of the texture the frame before uploaded. It keeps the longest any frame's
// asking took, as the game would wait on it.
class FrameReader {
public:
    explicit FrameReader(TextureCache& cache) : cache_(cache), thread_([this] { run(); }) {}
    ~FrameReader() { stop(); }
    void stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    double longestMilliseconds() const { return longest_.count() * 1e3; }
    std::uint64_t frames() const { return frames_; }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        const std::uint8_t tmem[16] = {};
        std::vector<std::uint64_t> evicted;
        TextureMapSnapshot snapshot;
        Clock::time_point next = Clock::now();
        for (std::uint64_t frame = 1; running_; frame++) {
            next += std::chrono::milliseconds(16);
            std::this_thread::sleep_until(next);
            const Clock::time_point start = Clock::now();
            const std::uint64_t hash = 0xF00D0000 + frame;
            cache_.queueUpload(hash, frame, tmem, sizeof(tmem), 4, 4, 0, {}, false);
            cache_.waitForGPUUploads();
            std::uint32_t index = 0;
            cache_.useTextureIndex(hash - 1, frame, index);
            cache_.evictUnused(frame, evicted);
            cache_.incrementLock();
            cache_.snapshotTextureMap(snapshot);
            cache_.decrementLock();
            longest_ = std::max(longest_, std::chrono::duration<double>(Clock::now() - start));
            frames_++;
            next = std::max(next, Clock::now());
        }
    }

    TextureCache& cache_;
    std::atomic<bool> running_ = true;
    std::chrono::duration<double> longest_ = {};
    std::uint64_t frames_ = 0;
    std::thread thread_;
};

// The application's budget: two thirds of the device's memory, at least 512 MiB.
std::uint64_t applicationBudget(RenderDevice& device) {
    return std::max<std::uint64_t>(std::uint64_t(512) << 20, device.getDescription().dedicatedVideoMemory * 2 / 3);
}

// As the application sets it up: two stream workers on an eight-thread machine, and two thirds of
// the device's memory, at least 512 MiB; or `budget`. With `drawing` a FrameReader asks the cache
// what frames ask while the packs load.
void loadPacks(benchmark::State& state, const std::vector<BenchPack>& packs, std::uint64_t budget = 0,
               bool drawing = false) {
    Device& setup = device();
    if (setup.direct == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<ReplacementSource> sources;
    std::uint64_t textures = 0;
    std::uint64_t packBytes = 0;
    for (const BenchPack& pack : packs) {
        sources.push_back({pack.path, ""});
        textures += pack.textures.size();
        if (fs::is_directory(pack.path)) {
            for (const fs::directory_entry& file : fs::recursive_directory_iterator(pack.path)) {
                packBytes += file.is_regular_file() ? file.file_size() : 0;
            }
        } else {
            packBytes += fs::file_size(pack.path);
        }
    }
    if (budget == 0) {
        budget = applicationBudget(*setup.device);
    }
    const std::uint8_t tmem[16] = {};
    std::uint64_t cached = 0;
    std::uint64_t work = 0;
    std::uint64_t grown = 0;
    std::uint64_t resident = 0;
    double loadSeconds = 0;
    double longestFrame = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        TextureCache cache(setup.direct.get(), setup.copy.get(), 2, nullptr);
        cache.setMemoryBudget(budget);
        const std::uint64_t before = procStatusKiB("VmRSS:");
        std::optional<FrameReader> reader;
        if (drawing) {
            reader.emplace(cache);
        }
        const auto loadStart = std::chrono::steady_clock::now();
        loadAndWait(cache, sources);
        cache.queueUpload(1, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
        if (reader) {
            reader->stop();
            longestFrame = reader->longestMilliseconds();
            frames = reader->frames();
        }
        grown = (procStatusKiB("VmRSS:") - std::min(before, procStatusKiB("VmRSS:"))) * 1024;
        std::uint64_t used = 0;
        std::uint64_t limit = 0;
        cache.getMemoryStats(used, cached, limit);
        work = spentWork(cache);
        resident = 0;
        {
            std::lock_guard lock(cache.textureMapMutex);
            for (std::uint32_t layer = 0; layer < packs.size(); layer++) {
                for (const std::string& texture : packs[layer].textures) {
                    resident += cache.textureMap.replacementMap.findLoadedTexture(layer, texture) != nullptr ? 1 : 0;
                }
            }
        }
        cache.clearReplacements();
        cache.incrementLock();
        cache.decrementLock();
    }
    state.counters["pack_bytes"] = static_cast<double>(packBytes);
    state.counters["textures"] = static_cast<double>(textures);
    state.counters["resident_textures"] = static_cast<double>(resident);
    state.counters["resident_bytes"] = static_cast<double>(cached);
    state.counters["work_units"] = static_cast<double>(work);
    state.counters["process_grown_bytes"] = static_cast<double>(grown);
    state.counters["process_peak_bytes"] = static_cast<double>(procStatusKiB("VmHWM:") * 1024);
    state.counters["load_seconds"] = loadSeconds;
    if (drawing) {
        state.counters["longest_frame_wait_ms"] = longestFrame;
        state.counters["frames_during_load"] = static_cast<double>(frames);
    }
}

// `shown` loads while a FrameReader asks what frames ask, then `replacing` replaces it while
// another does, the second reader going on for a few frames after the load is shown (the frame
// whose lock count reaches 0 next is the one that used to free the replaced textures).
void replacePacksWhileDrawing(benchmark::State& state, const BenchPack& shown, const BenchPack& replacing) {
    Device& setup = device();
    if (setup.direct == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::uint8_t tmem[16] = {};
    double firstLoadLongest = 0;
    double replacingLongest = 0;
    double firstLoadSeconds = 0;
    double replaceSeconds = 0;
    for (auto _ : state) {
        TextureCache cache(setup.direct.get(), setup.copy.get(), 2, nullptr);
        cache.setMemoryBudget(applicationBudget(*setup.device));
        std::optional<FrameReader> reader;
        reader.emplace(cache);
        auto start = std::chrono::steady_clock::now();
        loadAndWait(cache, {{shown.path, ""}});
        cache.queueUpload(1, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        firstLoadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reader->stop();
        firstLoadLongest = reader->longestMilliseconds();
        reader.reset();

        reader.emplace(cache);
        start = std::chrono::steady_clock::now();
        loadAndWait(cache, {{replacing.path, ""}});
        cache.queueUpload(2, 2, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        replaceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader->stop();
        replacingLongest = reader->longestMilliseconds();
        reader.reset();
        cache.clearReplacements();
        cache.incrementLock();
        cache.decrementLock();
    }
    state.counters["first_load_longest_frame_wait_ms"] = firstLoadLongest;
    state.counters["first_load_seconds"] = firstLoadSeconds;
    state.counters["longest_frame_wait_ms"] = replacingLongest;
    state.counters["load_seconds"] = replaceSeconds;
}

// The debugger's "Replace" of a 2048 x 2048 PNG of noise in a folder pack shown, while a
// FrameReader asks what frames ask; before it, another asks for as long with nothing else going on.
// Counted are the call's time (`replace_ms`, the mean; `replace_longest_ms`), the longest a frame
// waited during the call (`replace_frame_wait_ms`) and the longest an idle frame waited
// (`idle_frame_wait_ms`), the most of all iterations each, and the most a frame waited during a
// call as a share of that call (`frame_wait_share`).
void BM_ReplaceWhileDrawing(benchmark::State& state) {
    static const BenchPack pack = replaceFolder();
    Device& setup = device();
    if (setup.direct == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    double replaceTotal = 0;
    double replaceLongest = 0;
    double replacingLongest = 0;
    double idleLongest = 0;
    double share = 0;
    std::uint64_t replaces = 0;
    for (auto _ : state) {
        // A fresh cache each time: a file made resident once is matched without decoding again.
        TextureCache cache(setup.direct.get(), setup.copy.get(), 2, nullptr);
        cache.setMemoryBudget(applicationBudget(*setup.device));
        loadAndWait(cache, {{pack.path, ""}});
        std::optional<FrameReader> reader;
        reader.emplace(cache);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        reader->stop();
        idleLongest = std::max(idleLongest, reader->longestMilliseconds());
        reader.emplace(cache);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto start = std::chrono::steady_clock::now();
        const bool added = cache.addReplacement(0x5EED0000 + replaces, pack.textures[0], ReplacementShift::None);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        reader->stop();
        if (!added) {
            state.SkipWithError("the Replace was refused");
            return;
        }
        replaceTotal += milliseconds;
        replaceLongest = std::max(replaceLongest, milliseconds);
        replacingLongest = std::max(replacingLongest, reader->longestMilliseconds());
        share = std::max(share, reader->longestMilliseconds() / milliseconds);
        replaces++;
        reader.reset();
        cache.waitUntilSettled();
        cache.clearReplacements();
        cache.incrementLock();
        cache.decrementLock();
    }
    state.counters["replace_ms"] = replaceTotal / static_cast<double>(std::max<std::uint64_t>(replaces, 1));
    state.counters["replace_longest_ms"] = replaceLongest;
    state.counters["replace_frame_wait_ms"] = replacingLongest;
    state.counters["idle_frame_wait_ms"] = idleLongest;
    state.counters["frame_wait_share"] = share;
}

// Real packs as measured, every texture resident: a budget no pack here reaches.
constexpr std::uint64_t UnboundedBudget = std::uint64_t(64) << 30;
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

void BM_RealPack(benchmark::State& state) {
    static const BenchPack pack = realPack();
    loadPacks(state, {pack});
}
void BM_HugePreloadsInThreePacks(benchmark::State& state) {
    static const std::vector<BenchPack> packs = hugeDDSPreloads();
    loadPacks(state, packs);
}
void BM_LowMipEntryFlood(benchmark::State& state) {
    static const BenchPack pack = lowMipFlood();
    loadPacks(state, {pack});
}
void BM_LowMipEntryFloodFolder(benchmark::State& state) {
    static const BenchPack pack = lowMipFloodFolder();
    loadPacks(state, {pack});
}
void BM_InflatingPNGPreloads(benchmark::State& state) {
    static const BenchPack pack = inflatingPNGs();
    loadPacks(state, {pack});
}
void BM_FailingPNGPreloads(benchmark::State& state) {
    static const BenchPack pack = failingPNGs();
    loadPacks(state, {pack});
}
void BM_FlatPNGPreloads8Bit(benchmark::State& state) {
    static const BenchPack pack = flatPNGs(8);
    loadPacks(state, {pack});
}
void BM_FlatPNGPreloads16Bit(benchmark::State& state) {
    static const BenchPack pack = flatPNGs(16);
    loadPacks(state, {pack});
}
void BM_SharedStreamPreloads(benchmark::State& state) {
    static const BenchPack pack = sharedStreamPack();
    loadPacks(state, {pack});
}
void BM_FilterPacks(benchmark::State& state) {
    static const std::vector<BenchPack> packs = matchingPacks(8, 163);
    loadPacks(state, std::vector<BenchPack>(packs.begin(), packs.begin() + state.range(0)));
}
void BM_FilterPacksEachWithinItsBound(benchmark::State& state) {
    static const std::vector<BenchPack> packs = matchingPacks(8, 18);
    loadPacks(state, std::vector<BenchPack>(packs.begin(), packs.begin() + state.range(0)));
}

// Cartoon art: 1,200 textures upscaled 8x smoothly (30 MB), the same count of HUD art on
// transparency (36 MB), 200 at 16x (16.5 MB), 3,000 at 8x (76 MB) and 400 upscaled 8x by
// repeating texels (0.5 MB).
void BM_CartoonPreloads(benchmark::State& state, const char* name, const testing::CartoonArtStyle& style,
                        std::size_t count, std::uint32_t seed) {
    static std::map<std::string, BenchPack> made;
    if (!made.contains(name)) {
        made[name] = cartoonPack(std::string(name) + ".vlz", style, count, seed);
    }
    loadPacks(state, {made[name]}, UnboundedBudget);
}
// The 3,000-texture pack while a frame-like reader asks the cache what frames ask.
void BM_CartoonPreloadsWhileDrawing(benchmark::State& state) {
    static const BenchPack pack = cartoonPack("drawing_smooth8x_3000.vlz", testing::CartoonArtStyle::world(8), 3000, 4);
    loadPacks(state, {pack}, UnboundedBudget, true);
}
// One preload of 8192 x 8190 RGBA8 texels (256 MiB, the most one file may hold with its header)
// while a frame-like reader asks the cache what frames ask.
void BM_LargePreloadWhileDrawing(benchmark::State& state) {
    static const BenchPack pack = patternDDSPreloads("large_preload", 1, 8192, 8190);
    loadPacks(state, {pack}, 0, true);
}
// Twenty preloads of 4096 x 4096 RGBA8 texels (64 MiB each) load, and a pack of one small texture
// replaces them, each while a frame-like reader asks what frames ask.
void BM_SetReplacedWhileDrawing(benchmark::State& state) {
    static const BenchPack shown = patternDDSPreloads("set_of_20", 20, 4096, 4096);
    static const BenchPack replacing = patternDDSPreloads("set_of_1", 1, 16, 16);
    replacePacksWhileDrawing(state, shown, replacing);
}
// The 3,000 textures at 8x as a folder pack, as a player who extracts the archive has it.
void BM_CartoonPreloadsFolder(benchmark::State& state) {
    static const BenchPack pack = [] {
        const testing::CartoonPack art =
            testing::makeCartoonPack(testing::CartoonArtStyle::world(8), 3000, 4, ReplacementOperation::Preload);
        BenchPack made{scratch() / "smooth8x_3000_folder", art.textures};
        fs::create_directories(made.path);
        for (const auto& [name, bytes] : art.files) {
            fs::create_directories((made.path / name).parent_path());
            writeFile(made.path / name, bytes);
        }
        return made;
    }();
    loadPacks(state, {pack}, UnboundedBudget);
}
// The 16x pack's art runs larger, as the real pack it stands for does (16 MB for 200 textures).
testing::CartoonArtStyle worldArt16x() {
    testing::CartoonArtStyle style = testing::CartoonArtStyle::world(16);
    style.sizes = {{32, 32, 3}, {64, 32, 2}, {32, 64, 1}, {64, 64, 2}, {16, 16, 1}, {32, 16, 1}};
    return style;
}

// Hostile packs beside a large one (range(0) MiB), and padded within themselves.
void BM_FlatPNGPreloadsBeside(benchmark::State& state) {
    static const BenchPack flat = flatPNGs(8);
    loadPacks(state, {largePack(static_cast<std::uint64_t>(state.range(0)) * MiB), flat});
}
void BM_FailingPNGPreloadsBeside(benchmark::State& state) {
    static const BenchPack failing = failingPNGs();
    loadPacks(state, {largePack(static_cast<std::uint64_t>(state.range(0)) * MiB), failing});
}
void BM_FlatPNGPreloadsPadded(benchmark::State& state) {
    static const BenchPack pack = flatPNGs(8, 128 * MiB);
    loadPacks(state, {pack});
}
void BM_FailingPNGPreloadsPadded(benchmark::State& state) {
    static const BenchPack pack = failingPNGs(128 * MiB);
    loadPacks(state, {pack});
}
// A pack of padding alone, 94 MB with an empty database.
void BM_FlatPNGPreloadsBesidePadding(benchmark::State& state) {
    static const BenchPack padding = preloadPack("padding.vlz", {}, 94'000'000);
    static const BenchPack flat = flatPNGs(8);
    loadPacks(state, {padding, flat});
}

void BM_HardLinkedFailingPNG(benchmark::State& state) {
    static const BenchPack pack = hardLinkedFailingPNG();
    loadPacks(state, {pack});
}
void BM_HardLinkedImage(benchmark::State& state) {
    static const BenchPack pack = hardLinkedImage();
    loadPacks(state, {pack});
}
void BM_OddPathEntries(benchmark::State& state) {
    static const BenchPack pack = oddPathPack();
    loadPacks(state, {pack});
}

// One more pack enabled beside the 3,000-texture pack shown: the texture-pack action loads both
// again. Counted are that load's time (`toggle_seconds`: handed over until shown with its preloads
// resident) and how far the process's peak grew over its resident memory before it
// (`toggle_peak_grown_bytes`, the peak reset through /proc/self/clear_refs), and the same of the
// small pack alone (`small_pack_bytes`: its resident textures).
void BM_CartoonToggleBesideTheLargePack(benchmark::State& state) {
    static const BenchPack large = cartoonPack("toggle_smooth8x_3000.vlz", testing::CartoonArtStyle::world(8), 3000, 4);
    static const BenchPack small = cartoonPack("toggle_smooth8x_20.vlz", testing::CartoonArtStyle::world(8), 20, 5);
    Device& setup = device();
    if (setup.direct == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::uint64_t budget =
        std::max<std::uint64_t>(std::uint64_t(512) << 20, setup.device->getDescription().dedicatedVideoMemory * 2 / 3);
    const std::uint8_t tmem[16] = {};
    double toggleSeconds = 0;
    std::uint64_t peakGrown = 0;
    std::uint64_t smallBytes = 0;
    std::uint64_t cachedBefore = 0;
    std::uint64_t cachedAfter = 0;
    for (auto _ : state) {
        TextureCache cache(setup.direct.get(), setup.copy.get(), 2, nullptr);
        cache.setMemoryBudget(budget);
        const auto settle = [&] {
            cache.queueUpload(1, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
            cache.waitForGPUUploads();
        };
        loadAndWait(cache, {{large.path, ""}});
        settle();
        std::uint64_t used = 0;
        std::uint64_t limit = 0;
        cache.getMemoryStats(used, cachedBefore, limit);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const std::uint64_t before = procStatusKiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        loadAndWait(cache, {{large.path, ""}, {small.path, ""}});
        settle();
        toggleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakGrown = (procStatusKiB("VmHWM:") - std::min(before, procStatusKiB("VmHWM:"))) * 1024;
        cache.getMemoryStats(used, cachedAfter, limit);
        smallBytes = cachedAfter - std::min(cachedAfter, cachedBefore);
        cache.clearReplacements();
        cache.incrementLock();
        cache.decrementLock();
    }
    state.counters["toggle_seconds"] = toggleSeconds;
    state.counters["toggle_peak_grown_bytes"] = static_cast<double>(peakGrown);
    state.counters["small_pack_bytes"] = static_cast<double>(smallBytes);
    state.counters["resident_bytes"] = static_cast<double>(cachedAfter);
}

// One file hard-linked into 20 pack folders (range(0): 1 when it fails at its last row).
void BM_HardLinkedAcrossPacks(benchmark::State& state) {
    static std::map<bool, std::vector<BenchPack>> made;
    const bool failing = state.range(0) != 0;
    if (!made.contains(failing)) {
        made[failing] = hardLinkedAcrossPacks(failing);
    }
    loadPacks(state, made[failing], UnboundedBudget);
}
// 20 preloads that are holes past their headers (range(0): 1 as an archive's members).
void BM_SparsePreloads(benchmark::State& state) {
    static std::map<bool, BenchPack> made;
    const bool archived = state.range(0) != 0;
    if (!made.contains(archived)) {
        made[archived] = sparsePreloads(archived);
    }
    loadPacks(state, {made[archived]}, UnboundedBudget);
}
void BM_LinkedDeepEntries(benchmark::State& state) {
    static const BenchPack pack = linkedDeepPack();
    loadPacks(state, {pack});
}

BENCHMARK(BM_RealPack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HugePreloadsInThreePacks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LowMipEntryFlood)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LowMipEntryFloodFolder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InflatingPNGPreloads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FailingPNGPreloads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FlatPNGPreloads8Bit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FlatPNGPreloads16Bit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SharedStreamPreloads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FilterPacks)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_FilterPacksEachWithinItsBound)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(BM_CartoonPreloads, smooth8x_1200, "smooth8x_1200", testing::CartoonArtStyle::world(8), 1200, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CartoonPreloads, hud8x_1200, "hud8x_1200", testing::CartoonArtStyle::hud(8), 1200, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CartoonPreloads, smooth16x_200, "smooth16x_200", worldArt16x(), 200, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CartoonPreloads, smooth8x_3000, "smooth8x_3000", testing::CartoonArtStyle::world(8), 3000, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CartoonPreloads, nearest8x_400, "nearest8x_400",
                  testing::CartoonArtStyle::world(8, testing::CartoonUpscale::Nearest), 400, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CartoonPreloadsWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CartoonPreloadsFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargePreloadWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetReplacedWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FlatPNGPreloadsBeside)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(128)->Arg(1024);
BENCHMARK(BM_FailingPNGPreloadsBeside)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(128)->Arg(1024);
BENCHMARK(BM_FlatPNGPreloadsPadded)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FailingPNGPreloadsPadded)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FlatPNGPreloadsBesidePadding)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HardLinkedFailingPNG)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HardLinkedImage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OddPathEntries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CartoonToggleBesideTheLargePack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HardLinkedAcrossPacks)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
BENCHMARK(BM_SparsePreloads)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);
BENCHMARK(BM_LinkedDeepEntries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplaceWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
