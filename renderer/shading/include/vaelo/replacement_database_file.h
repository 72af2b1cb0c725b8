#pragma once

// Replacing the database file of a pack folder so that the folder never lacks one: the new
// database is written beside it and forced to disk, the previous file is copied aside, and only
// then does a rename put the new file in place. Whatever fails, or wherever the program stops,
// "vaelo.json" holds either the previous database or the new one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>

namespace Vaelo {

// The file steps of the replacement, each reporting the system's error. Tests replace one to
// make it fail where permissions cannot (they run as root).
struct ReplacementFileOperations {
    std::function<std::error_code(const std::filesystem::path& file)> syncFile;
    // Copies `from` to `to`, replacing a file at `to`.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copyFile;
    // Renames `from` to `to`, replacing a file at `to` in one step.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> renameFile;
    std::function<std::error_code(const std::filesystem::path& folder)> syncFolder;

    // The operating system's.
    static ReplacementFileOperations system();
};

// What a save put in "vaelo.json", to tell it later from a file someone else put there.
struct SavedDatabaseFile {
    std::uint64_t size = 0;
    std::uint64_t digest = 0; // XXH3-64 of the bytes
};

// Writes the database through `write` (false when it failed, having said why) into
// "vaelo.json.new" in `folder`, forces it to disk, copies "vaelo.json" (when there is one) to
// "vaelo.json.old", renames the new file to "vaelo.json" and forces the folder's entries to disk.
// A failed step writes the system's text for the error and stops; the result says whether
// "vaelo.json" was replaced.
//
// "vaelo.json.old" keeps the pack author's file, not an earlier save of the editor's: when
// "vaelo.json" still holds exactly what `lastSaved` says the previous save wrote, it is not
// copied aside. `lastSaved` becomes what this save wrote once "vaelo.json" holds it. `failure`,
// when given, gets the reason of a failed step.
bool replaceReplacementDatabaseFile(const std::filesystem::path& folder,
                                    const std::function<bool(std::ostream&)>& write,
                                    const ReplacementFileOperations& operations,
                                    std::optional<SavedDatabaseFile>& lastSaved, std::string* failure = nullptr);

} // namespace Vaelo
