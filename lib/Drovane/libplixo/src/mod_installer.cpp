#include "plixo/mod_installer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "package_mod_id.h"
#include "plain_file_name.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "plixo/mod_file_handle.h"
#include "plixo/mod_manifest.h"
#include "plixo/runtime_services.h"
#include "zip_archive/entry_data.h"
#include "zip_archive/entry_stream.h"
#include "zip_archive/inflation.h"

namespace plixo::mods {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryBatchError = "The provided mod(s) must be installed without extracting the ZIP "
                                                "file(s). Please install the mod ZIP file(s) directly.";
constexpr std::string_view kLibraryExtension = platform::kDynamicLibraryExtension;
// Member names are read into a 1024-byte buffer on some systems; longer ones never install.
constexpr std::size_t kMaxMemberNameLength = 1023;
// Members up to this size may be packed as tightly as they can be (a few small files of zeros),
// and so may a whole batch up to the larger one.
constexpr std::uint64_t kSmallMemberBytes = 1 << 20;
constexpr std::uint64_t kSmallBatchBytes = 16 << 20;
// A zip entry made on Unix keeps the file's mode in the high half of its external attributes.
constexpr std::uint16_t kMadeOnUnix = 3;
constexpr std::uint32_t kUnixFileTypeMask = 0170000;
constexpr std::uint32_t kUnixSymbolicLink = 0120000;

fs::path staged_path(const fs::path& path) {
    return platform::with_suffix(path, ".new");
}

fs::path backup_path(const fs::path& path) {
    return platform::with_suffix(path, ".old");
}

// File and member names come from strangers: texts show them with their control characters
// escaped.
std::string file_name_text(const fs::path& path) {
    return printable_name(platform::path_to_utf8(path.filename()));
}

bool is_package_extension(const fs::path& extension) {
    return extension == ".pxm" || extension == ".vlz";
}

bool is_library_path(const fs::path& path) {
    return path.extension() == kLibraryExtension;
}

// Anything at all lies there: a file, a folder, or a link (even a dangling one).
bool something_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void remove_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_symbolic_link(const zip_archive::Entry& entry) {
    return (entry.version_made_by >> 8) == kMadeOnUnix &&
           ((entry.external_attributes >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink;
}

bool lies_directly_in(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return std::distance(relative.begin(), relative.end()) == 1 && relative != "." && relative != "..";
}

struct RecognisedPackage {
    std::string mod_id;
    std::string display_name;
    ModVersion version;
};

// A package is usable when its "mod.json" parses, or, for a texture pack without one, when
// "vaelo.json" lies at its root (letter case ignored).
std::optional<RecognisedPackage> recognise_package(ZipModFileHandle& handle, const fs::path& final_path,
                                                   bool found_in_zip) {
    bool exists = false;
    const std::vector<char> manifest_bytes = handle.read_file("mod.json", exists);
    if (exists) {
        ModManifest manifest;
        std::string error_param;
        if (parse_mod_manifest(manifest, manifest_bytes, error_param) != ModOpenStatus::Good) {
            return std::nullopt;
        }
        return RecognisedPackage{std::move(manifest.mod_id), std::move(manifest.display_name),
                                 std::move(manifest.version)};
    }
    const auto& entries = handle.entries();
    const bool texture_pack = final_path.extension() == ".vlz" &&
                              std::any_of(entries.begin(), entries.end(), [](const zip_archive::Entry& entry) {
                                  return !entry.is_folder() && equals_ignoring_case(entry.name, "vaelo.json");
                              });
    if (!texture_pack) {
        return std::nullopt;
    }
    const std::string name = package_mod_id(final_path);
    // Inside a mod zip the pack's version is unknown; given directly it counts as the first one.
    return RecognisedPackage{name, name, found_in_zip ? ModVersion{} : ModVersion{0, 0, 0, {}}};
}

PendingModInstall pending_install(RecognisedPackage package, const fs::path& mod_path) {
    PendingModInstall install;
    install.mod_id = std::move(package.mod_id);
    install.display_name = std::move(package.display_name);
    install.version = std::move(package.version);
    install.mod_path = mod_path;
    install.replaces_existing = something_at(mod_path);
    return install;
}

// A package file given directly: copied to its staged name, never over an existing file.
void install_mod_file(const fs::path& source, ZipModFileHandle& handle, const fs::path& mods_folder,
                      ModInstallResult& result) {
    const fs::path mod_path = mods_folder / source.filename();
    const fs::path staged = staged_path(mod_path);
    std::optional<RecognisedPackage> package = recognise_package(handle, mod_path, false);
    if (!package) {
        result.errors.push_back(printable_name(platform::path_to_utf8(source)) + " is not a mod.");
        remove_quietly(staged);
        return;
    }
    std::error_code error;
    if (!fs::copy_file(source, staged, fs::copy_options::none, error) || error) {
        // A copy that failed part-way leaves a file of ours that would block the next attempt.
        if (error && error != std::errc::file_exists) {
            remove_quietly(staged);
        }
        result.errors.push_back("Unable to install " + file_name_text(source) + " to mod directory.");
        return;
    }
    result.pending_installs.push_back(pending_install(std::move(*package), mod_path));
}

enum class Extraction {
    Written,
    CannotCreate,
    Failed,
};

// Streams the member into its staged file, replacing whatever has that name (a link planted
// there is removed, never written through). A failed write leaves no staged file.
Extraction extract_member(const ZipModFileHandle& handle, const zip_archive::Entry& entry, const fs::path& staged) {
    remove_quietly(staged);
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return Extraction::CannotCreate;
    }
    const bool streamed =
        !entry.encrypted() &&
        zip_archive::stream_entry(handle.archive(), entry, [&](std::span<const std::uint8_t> piece) {
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
    out.close();
    if (!streamed || !out) {
        remove_quietly(staged);
        return Extraction::Failed;
    }
    return Extraction::Written;
}

// The extension of a member's name. Only ASCII extensions are looked for, and no byte of a longer
// UTF-8 sequence (nor of text that is no UTF-8) is an ASCII character: the name's other bytes are
// read as a neutral letter, so that no system's conversion of them can fail or matter here.
fs::path member_extension(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            c = 'x';
        }
    }
    return fs::path(name).extension();
}

// The file of the mods folder a member would become: one plain name the system can spell, no
// link.
std::optional<fs::path> installed_member_path(const zip_archive::Entry& entry, const fs::path& mods_folder) {
    if (!is_plain_file_name(entry.name, kMaxMemberNameLength) || is_symbolic_link(entry)) {
        return std::nullopt;
    }
    const std::optional<fs::path> name = package_name_path(entry.name);
    if (!name) {
        return std::nullopt;
    }
    fs::path path = mods_folder / *name;
    if (!lies_directly_in(path, mods_folder)) {
        return std::nullopt;
    }
    return path;
}

// A size for the player to read.
std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (std::uint64_t{1} << 30)) {
        std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    } else if (bytes >= (std::uint64_t{1} << 20)) {
        std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    } else {
        std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

// One step of staging a mod zip, in member order: a member to stage, or a problem to report.
struct ZipStep {
    const zip_archive::Entry* member = nullptr; // null for a problem
    fs::path final_path;
    bool package = false;
    std::string error;
};

// One file of the batch as it was looked at before anything is written.
struct PlannedInput {
    fs::path path;
    std::unique_ptr<ZipModFileHandle> handle; // null when it did not open
    std::string refusal;                      // why it is left out unopened
    bool package_file = false;
    std::vector<ZipStep> steps; // mod zips only
    bool found = false;         // a mod zip holds a package member
};

// What a zip's members would stage, with the members refused up front: names that cannot be a
// file of the mods folder, members that would unpack to more than the limits allow, and members
// whose local header or stored bytes do not match what the directory says of them.
void plan_mod_zip(PlannedInput& input, const fs::path& mods_folder, const InstallLimits& limits) {
    const std::string zip_name = file_name_text(input.path);
    // The members that pass the checks of their own record, and the step of each: checked
    // against the archive together once all are known.
    std::vector<const zip_archive::Entry*> members;
    std::vector<std::size_t> member_steps;
    for (const zip_archive::Entry& entry : input.handle->entries()) {
        if (entry.is_folder()) {
            continue;
        }
        const fs::path extension = member_extension(entry.name);
        const bool package = is_package_extension(extension);
        if (!package && extension != kLibraryExtension) {
            continue;
        }
        input.found = input.found || package;
        ZipStep step;
        const std::string member_name = printable_name(entry.name);
        const std::optional<fs::path> final_path = installed_member_path(entry, mods_folder);
        if (!final_path) {
            step.error = "Invalid file name (" + member_name + ") in " + zip_name +
                         (platform::is_device_name(entry.name) ? ": Windows reserves it for a device." : ".");
        } else if (entry.uncompressed_size > limits.max_member_bytes) {
            step.error = member_name + " in " + zip_name + " unpacks to " + size_text(entry.uncompressed_size) +
                         ", more than the " + size_text(limits.max_member_bytes) + " one mod may take.";
        } else if (!zip_archive::InflationLimit{kSmallMemberBytes, limits.max_compression_ratio}.allows(
                       entry.compressed_size, entry.uncompressed_size)) {
            step.error = member_name + " in " + zip_name + " is packed more than " +
                         std::to_string(limits.max_compression_ratio) +
                         " times smaller than it unpacks, as only damaged or hostile archives are.";
        } else {
            step.member = &entry;
            step.final_path = *final_path;
            step.package = package;
            members.push_back(&entry);
            member_steps.push_back(input.steps.size());
        }
        input.steps.push_back(std::move(step));
    }
    const std::vector<zip_archive::MemberCheck> checks = zip_archive::check_members(input.handle->archive(), members);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        ZipStep& step = input.steps[member_steps[i]];
        const std::string member_name = printable_name(step.member->name);
        switch (checks[i].fault) {
        case zip_archive::MemberFault::None:
            continue;
        case zip_archive::MemberFault::LocalHeader:
            step.error = member_name + " in " + zip_name + " is not what the archive's directory lists (" +
                         checks[i].error + "), as only damaged or hostile archives are.";
            break;
        case zip_archive::MemberFault::SharedData:
            step.error = member_name + " in " + zip_name +
                         " shares its stored data with another member, as only damaged or hostile archives do.";
            break;
        }
        step.member = nullptr;
    }
}

// Any other zip: its package members and native libraries are staged; the libraries go with
// the first ".pxm" package staged from it.
void install_mods_from_zip(const PlannedInput& input, ModInstallResult& result) {
    const ZipModFileHandle& handle = *input.handle;
    const std::string zip_name = file_name_text(input.path);
    const std::string failed_install = "Failed to install " + zip_name + " to mod directory.";
    std::optional<std::size_t> first_code_package;
    std::vector<fs::path> staged_libraries;
    for (const ZipStep& step : input.steps) {
        if (step.member == nullptr) {
            result.errors.push_back(step.error);
            continue;
        }
        const fs::path& final_path = step.final_path;
        const fs::path staged = staged_path(final_path);
        const Extraction extraction = extract_member(handle, *step.member, staged);
        if (extraction == Extraction::CannotCreate) {
            result.errors.push_back(step.package ? "Unable to write to mod directory." : failed_install);
            continue;
        }
        if (extraction == Extraction::Failed) {
            result.errors.push_back(failed_install);
            continue;
        }
        if (!step.package) {
            staged_libraries.push_back(final_path);
            continue;
        }
        // The package is read again from its staged file, never held in memory.
        std::optional<RecognisedPackage> recognised;
        {
            ModOpenStatus status = ModOpenStatus::Good;
            ZipModFileHandle staged_handle(staged, status);
            if (status == ModOpenStatus::Good) {
                recognised = recognise_package(staged_handle, final_path, true);
            }
        }
        if (!recognised) {
            result.errors.push_back("Invalid mod (" + file_name_text(final_path) + ") in " + zip_name + ".");
            remove_quietly(staged);
            continue;
        }
        if (!first_code_package && final_path.extension() == ".pxm") {
            first_code_package = result.pending_installs.size();
        }
        result.pending_installs.push_back(pending_install(std::move(*recognised), final_path));
    }
    if (!staged_libraries.empty()) {
        if (first_code_package) {
            PendingModInstall& owner = result.pending_installs[*first_code_package];
            for (const fs::path& library : staged_libraries) {
                owner.additional_files.push_back(library);
                owner.replaces_existing = owner.replaces_existing || something_at(library);
            }
        } else {
            for (const fs::path& library : staged_libraries) {
                remove_quietly(staged_path(library));
            }
        }
    }
    if (!input.found) {
        result.errors.push_back("No mods found in " + zip_name + ".");
    }
}

// How often this program put a file in place under each name of the mods folder (the names
// compared as the file system compares them). Installs run one at a time, but the mod menu
// asks on its own thread.
std::mutex installed_mutex;
std::map<fs::path, std::uint64_t> installed_counts;

void count_installed(const fs::path& path) {
    const std::lock_guard lock(installed_mutex);
    ++installed_counts[platform::file_name_key(path.filename())];
}

// Puts the staged file of `path` in place, keeping the previous file as ".old" until the
// replacement succeeded; a failure brings the previous file back under its name.
void commit_mod_file(std::vector<std::string>& errors, const fs::path& path, const RenameFile& rename) {
    const fs::path staged = staged_path(path);
    const fs::path backup = backup_path(path);
    const std::string failure = "Unable to rename " + file_name_text(path) + ".";
    std::error_code error;
    const bool had_previous = fs::exists(path, error);
    if (had_previous) {
        remove_quietly(backup);
        rename(path, backup, error);
        if (error) {
            remove_quietly(staged);
            errors.push_back(failure);
            return;
        }
    }
    rename(staged, path, error);
    if (error) {
        remove_quietly(staged);
        if (had_previous) {
            std::error_code ignored;
            rename(backup, path, ignored);
        }
        errors.push_back(failure);
        return;
    }
    remove_quietly(backup);
    count_installed(path);
}

void rename_in_file_system(const fs::path& from, const fs::path& to, std::error_code& error) {
    fs::rename(from, to, error);
}

} // namespace

std::optional<std::uint64_t> system_free_space(const fs::path& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) {
        return std::nullopt;
    }
    return space.available;
}

void install_mods(const std::vector<fs::path>& files, ModInstallResult& result) {
    install_mods(files, result, InstallLimits{});
}

void install_mods(const std::vector<fs::path>& files, ModInstallResult& result, const InstallLimits& limits) {
    result = {};
    if (std::any_of(files.begin(), files.end(), is_library_path)) {
        result.errors.emplace_back(kLibraryBatchError);
        return;
    }
    const fs::path mods_folder = get_mods_folder();

    // Everything the batch would write is known before the first byte is: each staged name, so
    // that no two files of the batch stage over (and then delete) each other, and their sizes,
    // so that a batch the disk cannot hold writes nothing.
    std::vector<PlannedInput> inputs;
    // Keyed as the file system compares names: on Windows Foo.pxm and foo.pxm are one file.
    std::map<fs::path, std::pair<fs::path, int>> stagings;
    const auto stage = [&](const fs::path& final_path) {
        auto& [shown, count] = stagings[platform::file_name_key(final_path)];
        if (count++ == 0) {
            shown = final_path;
        }
    };
    // What the batch unpacks from archive members and what they are packed in, apart from what
    // it copies whole: a package file is copied as it is, so it can neither expand nor vouch for
    // a tightly packed member beside it. Copies are bounded by the free space alone.
    std::uint64_t unpacked = 0;
    std::uint64_t packed = 0;
    std::uint64_t copied = 0;
    for (const fs::path& file : files) {
        PlannedInput& input = inputs.emplace_back();
        input.path = file;
        // A package keeps its name in the mods folder, where Windows would open a device under it.
        if (is_package_extension(file.extension()) &&
            platform::is_device_name(platform::path_to_utf8(file.filename()))) {
            input.refusal = file_name_text(file) + " is a name Windows reserves for a device; rename it to install it.";
            continue;
        }
        ModOpenStatus status = ModOpenStatus::Good;
        input.handle = std::make_unique<ZipModFileHandle>(file, status);
        if (status != ModOpenStatus::Good) {
            input.handle.reset();
            continue;
        }
        input.package_file = is_package_extension(file.extension());
        if (input.package_file) {
            stage(mods_folder / file.filename());
            copied += input.handle->archive().size();
            continue;
        }
        plan_mod_zip(input, mods_folder, limits);
        for (const ZipStep& step : input.steps) {
            if (step.member != nullptr) {
                stage(step.final_path);
                unpacked += step.member->uncompressed_size;
                packed += step.member->compressed_size;
            }
        }
    }
    std::vector<std::string> refusals;
    for (const auto& [key, staging] : stagings) {
        if (staging.second > 1) {
            refusals.push_back("The mods to install hold " + file_name_text(staging.first) +
                               " more than once; install them one at a time.");
        }
    }
    // Each member within its limits can still add up: hundreds of small members packed tightly,
    // or several large ones.
    if (unpacked > limits.max_batch_bytes) {
        refusals.push_back("The mods to install unpack to " + size_text(unpacked) + ", more than the " +
                           size_text(limits.max_batch_bytes) + " one installation may take.");
    } else if (!zip_archive::InflationLimit{kSmallBatchBytes, limits.max_compression_ratio}.allows(packed, unpacked)) {
        refusals.push_back("The mods to install unpack to " + size_text(unpacked) + " from " + size_text(packed) +
                           ", more than " + std::to_string(limits.max_compression_ratio) +
                           " times their packed size, as only damaged or hostile archives do.");
    }
    if (refusals.empty() && limits.free_space) {
        // Copies and unpacked members alike take room.
        const std::uint64_t needed = copied + unpacked;
        const std::optional<std::uint64_t> available = limits.free_space(mods_folder);
        if (available && (needed > *available || *available - needed < limits.free_space_reserve)) {
            refusals.push_back("Not enough free space in the mod directory: the mods need " + size_text(needed) +
                               " and " + size_text(*available) + " are free, of which " +
                               size_text(limits.free_space_reserve) + " must stay free.");
        }
    }
    // Refused whole: the problems of its files are still told, and nothing is written.
    const bool refused = !refusals.empty();
    for (const PlannedInput& input : inputs) {
        if (!input.refusal.empty()) {
            result.errors.push_back(input.refusal);
        } else if (input.handle == nullptr) {
            result.errors.push_back(file_name_text(input.path) + " is not a valid zip or mod.");
        } else if (refused) {
            for (const ZipStep& step : input.steps) {
                if (step.member == nullptr) {
                    result.errors.push_back(step.error);
                }
            }
        } else if (input.package_file) {
            install_mod_file(input.path, *input.handle, mods_folder, result);
        } else {
            install_mods_from_zip(input, result);
        }
    }
    result.errors.insert(result.errors.end(), refusals.begin(), refusals.end());
}

void finish_mod_install(const ModInstallResult& result, std::vector<std::string>& errors) {
    finish_mod_install(result, errors, rename_in_file_system);
}

void finish_mod_install(const ModInstallResult& result, std::vector<std::string>& errors, const RenameFile& rename) {
    errors.clear();
    for (const PendingModInstall& install : result.pending_installs) {
        commit_mod_file(errors, install.mod_path, rename);
        for (const fs::path& file : install.additional_files) {
            commit_mod_file(errors, file, rename);
        }
    }
}

std::uint64_t times_installed(const fs::path& mod_path) {
    const std::lock_guard lock(installed_mutex);
    const auto found = installed_counts.find(platform::file_name_key(mod_path.filename()));
    return found == installed_counts.end() ? 0 : found->second;
}

void cancel_mod_install(const ModInstallResult& result, std::vector<std::string>& errors) {
    errors.clear();
    for (const PendingModInstall& install : result.pending_installs) {
        remove_quietly(staged_path(install.mod_path));
        for (const fs::path& file : install.additional_files) {
            remove_quietly(staged_path(file));
        }
    }
}

void recover_interrupted_installs(const fs::path& mods_folder) {
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(mods_folder, error), end; !error && it != end; it.increment(error)) {
        // Only regular files: the installer never stages folders or links.
        const fs::path kind = it->path().extension();
        std::error_code status_error;
        if ((kind == ".new" || kind == ".old") && fs::is_regular_file(it->symlink_status(status_error))) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        const fs::path final_path = leftover.parent_path() / leftover.stem();
        if (!is_package_extension(final_path.extension()) && !is_library_path(final_path)) {
            continue;
        }
        if (leftover.extension() == ".old" && !something_at(final_path)) {
            std::error_code ignored;
            fs::rename(leftover, final_path, ignored);
        } else {
            remove_quietly(leftover);
        }
    }
}

} // namespace plixo::mods
