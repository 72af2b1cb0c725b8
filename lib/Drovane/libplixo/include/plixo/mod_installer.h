#pragma once

// Puts mod packages the player hands to the program into the mods folder, in two phases.
// Staging (install_mods) writes each usable package beside its final place as "<name>.new" and
// leaves the installed files untouched; the caller then commits (finish_mod_install: each
// staged file takes its final name, the previous file waiting as "<name>.old" until the
// replacement succeeded) or cancels (cancel_mod_install: the staged files are deleted).
//
// Three kinds of input: a package file (a zip archive named ".pxm" or ".vlz"), a mod zip (any
// other zip archive, searched for packages and native libraries), and a native library
// (".so"), which refuses the whole batch: mods are installed as the zip that carries them.
// Extensions compare exactly, letter case included.
//
// Nothing here opens mods, touches the registry or reads "mods.json"; the registry learns of
// new packages at the next scan. Every problem becomes one text in an error list; nothing throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plixo/version.h"
#include "zip_archive/inflation.h"

namespace plixo::mods {

struct PendingModInstall {
    std::string mod_id;
    std::string display_name;
    // The manifest's version. A texture pack without a manifest has 0.0.0 when it was given
    // directly and the invalid marker when it was found inside a mod zip.
    ModVersion version;
    std::filesystem::path mod_path; // the final place: the mods folder and the package's file name
    // Native libraries staged from the same mod zip; only its first ".pxm" package carries them.
    std::vector<std::filesystem::path> additional_files;
    bool replaces_existing = false; // something (file, folder, link) already lies at a final place
};

struct ModInstallResult {
    std::vector<std::string> errors;                 // in the order the problems were met
    std::vector<PendingModInstall> pending_installs; // in the order the packages were staged
};

// The bytes free for `folder`'s files, or nothing when the system cannot tell.
std::optional<std::uint64_t> system_free_space(const std::filesystem::path& folder);

// How much a batch may unpack. A zip of a few kilobytes can hold a member that unpacks to
// gigabytes, or hundreds of members that do so together: members beyond these limits are
// refused before anything is written, and so is a whole batch beyond them or that would not
// leave `free_space_reserve` bytes free. Package files given directly are copied as they are,
// never unpacked: they count against the free space only, not against the batch's limits.
struct InstallLimits {
    std::uint64_t max_member_bytes = std::uint64_t{8} << 30;
    std::uint64_t max_batch_bytes = std::uint64_t{16} << 30;
    // A member that unpacks to more than 1 MiB, and a batch that unpacks to more than 16 MiB, may
    // be at most this many times its packed size.
    std::uint64_t max_compression_ratio = zip_archive::kDefaultMaxInflationRatio;
    std::uint64_t free_space_reserve = std::uint64_t{64} << 20;
    // Null: no free-space check.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_space = system_free_space;
};

// How the commit renames files; tests replace it to make a rename fail.
using RenameFile =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>;

// Stages `files` into the mods folder (plixo::get_mods_folder); `result` is emptied first. A
// batch in which two files would stage under one name (as the file system compares names), that
// unpacks beyond the limits, or that needs more room than the disk has, is refused whole
// (naming the file, or the sizes) and writes nothing.
void install_mods(const std::vector<std::filesystem::path>& files, ModInstallResult& result);
void install_mods(const std::vector<std::filesystem::path>& files, ModInstallResult& result,
                  const InstallLimits& limits);

// Commits every staged file of `result`; `errors` is emptied and gets one text per final place
// that could not be filled (the previous file is then back under its name). One failure does
// not stop the others.
void finish_mod_install(const ModInstallResult& result, std::vector<std::string>& errors);
void finish_mod_install(const ModInstallResult& result, std::vector<std::string>& errors, const RenameFile& rename);

// How many times finish_mod_install has put a package (or library) in place at `mod_path` in
// this program, names compared as the file system compares them. A package installed again over
// one of the same name is another package to the player, and its write time cannot tell: on
// Windows a copy keeps its source's, and the standard library reads it in whole seconds.
std::uint64_t times_installed(const std::filesystem::path& mod_path);

// Deletes every staged file of `result`; `errors` is emptied and stays empty.
void cancel_mod_install(const ModInstallResult& result, std::vector<std::string>& errors);

// Clears what an install cut short by the end of the process left in `mods_folder`: a staged
// "<name>.new" is deleted; a "<name>.old" is renamed back when "<name>" is missing (the commit
// stopped between its two renames) and deleted otherwise. Only files of the kinds the
// installer writes (".pxm", ".vlz" and ".so" packages and libraries) are touched. Runs at
// runtime start before the first scan, when no install can be under way.
void recover_interrupted_installs(const std::filesystem::path& mods_folder);

} // namespace plixo::mods
