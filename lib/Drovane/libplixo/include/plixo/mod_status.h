#pragma once

// What every operation of the mod system that can fail returns, always together with an error
// parameter string naming what failed (a manifest key, an offending value, a file, a mod id).
// The numeric values are part of the interface: unknown ones are printed as numbers, and codes
// are compared across the mod system.

#include <cstdint>
#include <string>

namespace plixo::mods {

// Why a mod package could not be opened.
enum class ModOpenStatus : std::int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
};

// Why an enabled mod could not be loaded when the game started.
enum class ModLoadStatus : std::int32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
};

// What went wrong loading a mod's code: symbols, binary, translation, native library, linking.
enum class CodeModLoadStatus : std::int32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    FailedToParseSyms = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadOfflineLibrary = 6,
    FailedToLoadNativeLibrary = 7,
    FailedToFindNativeExport = 8,
    TranslationFailed = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BasePatchConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
};

// The player-facing texts, without framing (no period, no newline); a value outside a table is
// named by its signed number. Only 0 reads "Good": an unknown code never passes for success.
std::string describe_mod_open_status(ModOpenStatus status);
std::string describe_mod_load_status(ModLoadStatus status);
std::string describe_code_load_status(CodeModLoadStatus status);

} // namespace plixo::mods
