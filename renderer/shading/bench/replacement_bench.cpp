// Texture-pack loading work that grows with the pack: scanning a 100,000-file pack (as an
// archive and as a folder, with entries that name their paths and entries found by their hash)
// and reading a 100,000-entry database. Build with CMAKE_BUILD_TYPE=Release to measure.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/replacement_database.h"
#include "vaelo/replacement_scan.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace Vaelo;

constexpr std::uint64_t fileCount = 100000;

// Files spread over 100 folders, as large packs group them.
std::string fileName(std::uint64_t i) {
    return "textures/" + std::to_string(i % 100) + "/" + hashToString(i * 0x9E3779B97F4A7C15ull) + ".png";
}

ReplacementDatabase makeDatabase(bool explicitPaths) {
    ReplacementDatabase database;
    for (std::uint64_t i = 0; i < fileCount; i++) {
        const std::string hash = hashToString(i * 0x9E3779B97F4A7C15ull);
        database.addReplacement({explicitPaths ? fileName(i) : std::string(), {hash, ""}});
    }
    database.operationFilters = {{"textures/1*", ReplacementOperation::Preload}};
    return database;
}

// The pack written once, in memory where there is memory-backed storage, as an archive and as
// a folder.
struct Pack {
    fs::path root = fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
                    ("vaelo_replacement_bench_" + std::to_string(getpid()));
    std::unique_ptr<FileSystemZip> archive;
    std::unique_ptr<FileSystemDirectory> folder;

    Pack() {
        fs::create_directories(root);
        const auto content = zip_archive::testing::to_bytes("x");
        std::vector<zip_archive::testing::WriterEntry> entries;
        for (std::uint64_t i = 0; i < fileCount; i++) {
            entries.push_back(zip_archive::testing::stored_entry(fileName(i), content));
            const fs::path file = root / "folder" / fileName(i);
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
        // More than 65,535 entries need the zip64 end record.
        const auto bytes = zip_archive::testing::write_zip(entries, {.zip64_end = true});
        std::ofstream(root / "pack.vlz", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        archive = FileSystemZip::create(root / "pack.vlz", "");
        folder = std::make_unique<FileSystemDirectory>(root / "folder");
        if (archive == nullptr) {
            throw std::runtime_error("the bench archive does not open");
        }
    }
    ~Pack() { fs::remove_all(root); }
};

Pack& pack() {
    static Pack instance;
    return instance;
}

void scan(benchmark::State& state, FileSystem& fileSystem, bool explicitPaths) {
    const ReplacementDatabase database = makeDatabase(explicitPaths);
    for (auto _ : state) {
        ReplacementResolvedPathMap map;
        std::unordered_set<std::string> preload;
        scanReplacementFiles(database, fileSystem, 0, map, false, nullptr, &preload);
        if (map.size() != fileCount) {
            state.SkipWithError("not every entry resolved");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * fileCount));
}

void ScanArchiveExplicitPaths(benchmark::State& state) {
    scan(state, *pack().archive, true);
}
void ScanArchiveByHash(benchmark::State& state) {
    scan(state, *pack().archive, false);
}
void ScanFolderExplicitPaths(benchmark::State& state) {
    scan(state, *pack().folder, true);
}
void ScanFolderByHash(benchmark::State& state) {
    scan(state, *pack().folder, false);
}
BENCHMARK(ScanArchiveExplicitPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanArchiveByHash)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFolderExplicitPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFolderByHash)->Unit(benchmark::kMillisecond);

void ReadDatabase(benchmark::State& state) {
    const std::string text = writeReplacementDatabase(makeDatabase(true));
    for (auto _ : state) {
        const ReplacementDatabase database = parseReplacementDatabase(text);
        benchmark::DoNotOptimize(database.textures.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * fileCount));
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(ReadDatabase)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
