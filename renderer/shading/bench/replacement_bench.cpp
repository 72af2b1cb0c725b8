// Texture-pack loading work that grows with the pack: scanning a 100,000-file pack (as an
// archive and as a folder, with entries that name their paths and entries found by their hash),
// reading a 100,000-entry database, matching paths against filters (the linear matcher and the
// backtracking one it replaced, on a real filter and on hostile ones; and the time of a step the
// matcher counts, across shapes of wildcard), and scanning a pack of varied paths with a dozen
// filters and small packs of hostile filters. Build with CMAKE_BUILD_TYPE=Release to measure.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/replacement_database.h"
#include "vaelo/replacement_scan.h"
#include "vaelo/wildcard_steps.h"
#include "zip_archive/testing/zip_writer.h"

#include "../tests/realistic_pack.h"
#include "../tests/wildcard_reference.h"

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

// One path against one wildcard. "a2000" is a path of 4,000 "a"s against "*", 2,000 "a"s and a
// "b", "a2000*" the same with a star after it; "a?32" and "a?1000" hold runs of "a?" (64 and 2,000
// bytes) followed by "b" between stars; "real" and "real?" are a path and filters as packs have.
template <bool (*match)(std::string_view, std::string_view)>
void matchWildcard(benchmark::State& state, const std::string& text, const std::string& wildcard) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(match(text, wildcard));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (text.size() + wildcard.size())));
}

std::string repeated(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; i++) {
        text += part;
    }
    return text;
}

const std::string realPath = "textures/castle/characters/hero_1234_diffuse.png";
const std::string realWildcard = "*/characters/*_diffuse.*";
const std::string hostilePath(4000, 'a');
const std::string realAnyWildcard = "*_lod?.*";
const std::string hostilePlain = "*" + std::string(2000, 'a') + "b";
const std::string hostilePlainStar = hostilePlain + "*";
const std::string hostileAny32 = "*" + repeated("a?", 32) + "b*";
const std::string hostileAny1000 = "*" + repeated("a?", 1000) + "b*";

void MatchLinear(benchmark::State& state, const std::string& text, const std::string& wildcard) {
    matchWildcard<wildcardMatch>(state, text, wildcard);
}
void MatchBacktracking(benchmark::State& state, const std::string& text, const std::string& wildcard) {
    matchWildcard<Vaelo::testing::backtrackingWildcardMatch>(state, text, wildcard);
}
BENCHMARK_CAPTURE(MatchLinear, real, realPath, realWildcard);
BENCHMARK_CAPTURE(MatchBacktracking, real, realPath, realWildcard);
BENCHMARK_CAPTURE(MatchLinear, real?, realPath, realAnyWildcard);
BENCHMARK_CAPTURE(MatchBacktracking, real?, realPath, realAnyWildcard);
BENCHMARK_CAPTURE(MatchLinear, a2000, hostilePath, hostilePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchBacktracking, a2000, hostilePath, hostilePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchLinear, a2000*, hostilePath, hostilePlainStar)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchBacktracking, a2000*, hostilePath, hostilePlainStar)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchLinear, a?32, hostilePath, hostileAny32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchBacktracking, a?32, hostilePath, hostileAny32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchLinear, a?1000, hostilePath, hostileAny1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MatchBacktracking, a?1000, hostilePath, hostileAny1000)->Unit(benchmark::kMicrosecond);

// The nanoseconds a step of the matcher's own count takes, for shapes of wildcard whose work lies
// in different parts of the matcher: with a true count, about the same for each. Each counter
// gives the steps counted for the match and the estimate made before it.
void MatchPerStep(benchmark::State& state, const std::string& text, const std::string& wildcard) {
    const CountedWildcardMatch counted = countedWildcardMatch(text, wildcard);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wildcardMatch(text, wildcard));
    }
    state.counters["steps"] = double(counted.steps);
    state.counters["estimate"] = double(wildcardMatchWork(wildcard).of(text.size()));
    state.counters["per step"] = benchmark::Counter(
        double(counted.steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Bytes 1 to 255 in turn, for runs that set a mask up for every byte value.
std::string allBytes(std::size_t length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; i++) {
        text[i] = static_cast<char>(1 + i % 255);
    }
    return text;
}

const std::string path4096(4096, 'a');
const std::string oneByteRuns = repeated("*a", 2047) + "*";
const std::string oneByteAnyRuns = repeated("*?", 2047) + "*";
const std::string twoByteRuns = repeated("*ab", 1365) + "*";
const std::string emptyPieces(4096, '*');
const std::string longAnyRun = "*" + std::string(4094, '?') + "*";
const std::string distinctAnyRun = "*?" + allBytes(4093) + "*";
const std::string noStar = path4096;
const std::string lateRun = std::string(4095, 'b') + "a";
BENCHMARK_CAPTURE(MatchPerStep, one byte, "a", "*");
BENCHMARK_CAPTURE(MatchPerStep, real, realPath, realWildcard);
BENCHMARK_CAPTURE(MatchPerStep, real?, realPath, realAnyWildcard);
BENCHMARK_CAPTURE(MatchPerStep, one - byte runs, path4096, oneByteRuns);
BENCHMARK_CAPTURE(MatchPerStep, one-byte ? runs, path4096, oneByteAnyRuns);
BENCHMARK_CAPTURE(MatchPerStep, two - byte runs, repeated("ab", 2048), twoByteRuns);
BENCHMARK_CAPTURE(MatchPerStep, a run found last, lateRun, "*a*");
BENCHMARK_CAPTURE(MatchPerStep, empty pieces, path4096, emptyPieces);
BENCHMARK_CAPTURE(MatchPerStep, a ? run never found, path4096, "*?b*");
BENCHMARK_CAPTURE(MatchPerStep, a2000, hostilePath, hostilePlain);
BENCHMARK_CAPTURE(MatchPerStep, a2000*, hostilePath, hostilePlainStar);
BENCHMARK_CAPTURE(MatchPerStep, a?32, hostilePath, hostileAny32);
BENCHMARK_CAPTURE(MatchPerStep, a?1000, hostilePath, hostileAny1000);
BENCHMARK_CAPTURE(MatchPerStep, 4094 ?, path4096, longAnyRun);
BENCHMARK_CAPTURE(MatchPerStep, 4093 distinct with ?, allBytes(4096), distinctAnyRun);
BENCHMARK_CAPTURE(MatchPerStep, no star, path4096, noStar);

// A pack written once as an archive in memory-backed storage.
struct ArchivePack {
    fs::path file;
    std::unique_ptr<FileSystemZip> archive;

    ArchivePack(const std::string& name, const std::vector<std::string>& files) {
        file = pack().root / name;
        std::vector<zip_archive::testing::WriterEntry> entries;
        const auto content = zip_archive::testing::to_bytes("x");
        for (const std::string& path : files) {
            entries.push_back(zip_archive::testing::stored_entry(path, content));
        }
        const auto bytes = zip_archive::testing::write_zip(entries, {.zip64_end = files.size() > 65535});
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        archive = FileSystemZip::create(file, "");
        if (archive == nullptr) {
            throw std::runtime_error("the bench archive does not open");
        }
    }
};

void scanWhole(benchmark::State& state, const ReplacementDatabase& database, FileSystem& fileSystem) {
    for (auto _ : state) {
        ReplacementResolvedPathMap map;
        std::unordered_set<std::string> preload;
        scanReplacementFiles(database, fileSystem, 0, map, false, nullptr, &preload);
        if (map.size() != database.textures.size()) {
            state.SkipWithError("not every entry resolved");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * database.textures.size()));
}

// 20,000 textures of varied paths resolved against six operation and six shift filters.
void ScanRealisticPack(benchmark::State& state) {
    static const Vaelo::testing::RealisticPack realistic = Vaelo::testing::makeRealisticPack(20000, 7);
    static ArchivePack archive("realistic.vlz", realistic.files);
    scanWhole(state, realistic.database, *archive.archive);
}
BENCHMARK(ScanRealisticPack)->Unit(benchmark::kMillisecond);

// 50 textures whose one file has a 4,000-byte path of "a"s, against 50 operation and 50 shift
// filters of "*", 2,000 "a"s and "b": a database of 9 KB as a pack writes it.
void ScanHostileFilterPack(benchmark::State& state) {
    static const std::string path = std::string(3996, 'a') + ".png";
    static ArchivePack archive("hostile.vlz", {path});
    static const ReplacementDatabase database = [] {
        ReplacementDatabase database;
        for (std::uint64_t i = 0; i < 50; i++) {
            database.textures.push_back({path, {hashToString(i + 1), ""}});
            database.operationFilters.push_back({hostilePlain, ReplacementOperation::Stall});
            database.shiftFilters.push_back({hostilePlain, ReplacementShift::None});
        }
        database.buildHashIndex();
        return database;
    }();
    scanWhole(state, database, *archive.archive);
}
BENCHMARK(ScanHostileFilterPack)->Unit(benchmark::kMillisecond)->Iterations(1);

// 200 textures whose one file has a 4,096-byte path of "a"s, against 163 operation and 163 shift
// filters of 2,047 one-byte runs that match none of them (a last run "b"): a database of 13 KB
// packed, whose matching is almost all the setting up of searches. The counters give the work counted before matching,
// and that in matching bounds of a pack (ReplacementDatabaseLimits::matchingWork).
void ScanOneByteRunPack(benchmark::State& state) {
    static const std::string path = std::string(4092, 'a') + ".png";
    static ArchivePack archive("one-byte-runs.vlz", {path});
    static const ReplacementDatabase database = [] {
        ReplacementDatabase database;
        for (std::uint64_t i = 0; i < 200; i++) {
            database.textures.push_back({path, {hashToString(i + 1), ""}});
        }
        for (std::uint64_t i = 0; i < 163; i++) {
            database.operationFilters.push_back({oneByteRuns + "b*", ReplacementOperation::Stall});
            database.shiftFilters.push_back({oneByteRuns + "b*", ReplacementShift::None});
        }
        database.buildHashIndex();
        return database;
    }();
    scanWhole(state, database, *archive.archive);
    const double counted = double(database.filterWork().of(path.size())) * double(database.textures.size());
    state.counters["counted"] = counted;
    state.counters["of the bound"] = counted / double(ReplacementDatabaseLimits{}.matchingWork);
}
BENCHMARK(ScanOneByteRunPack)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
