#include "vaelo/preset_library.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/read_only_file.h"
#include "platform/safe_file.h"

namespace Vaelo::preset_file {
namespace {

// Library files are a few kilobytes; the bounds (the size is the one of every file the program
// replaces) keep a wrong or hostile file from exhausting memory or the stack of whatever walks
// the parsed document.
constexpr int maximumNesting = 64;

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

bool readDocument(const std::filesystem::path& path, nlohmann::json& document) {
    // Read whole and closed at once: a library file is also replaced by the save, which the
    // reader must not hold up. The size is known before anything is read, so a huge file
    // costs nothing.
    const platform::FileReadResult file = platform::read_whole_file(path, platform::kMaxReplacedFileSize);
    if (file.status == platform::FileReadStatus::TooLarge) {
        reportLoadFailure(path, "the file is larger than 16 MiB");
        return false;
    }
    if (file.status != platform::FileReadStatus::Read) {
        printLine("Unable to open file at " + utf8Path(path) + ".\n");
        return false;
    }
    const std::vector<std::uint8_t>& text = file.bytes;

    const nlohmann::json::parser_callback_t bound = [](int depth, nlohmann::json::parse_event_t event,
                                                       nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maximumNesting) {
            throw PresetFormatError("the JSON nests deeper than 64 levels");
        }
        return true;
    };
    try {
        nlohmann::json parsed;
        nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json> sax(parsed, bound, true);
        // Not strict: as with reading one value from a stream, text after the value is not
        // examined.
        nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false, false);
        document = std::move(parsed);
    } catch (const PresetFormatError& error) {
        reportLoadFailure(path, error.what());
        return false;
    } catch (const nlohmann::json::exception& error) {
        reportLoadFailure(path, error.what());
        return false;
    }
    return true;
}

void forEachEntry(const nlohmann::json& document,
                  const std::function<void(const std::string& name, const nlohmann::json& entry)>& visit) {
    // A saved empty library is "null"; an object without "presets" holds none either.
    if (document.is_null()) {
        return;
    }
    if (!document.is_object()) {
        throw PresetFormatError("the root is not an object");
    }
    const auto presets = document.find("presets");
    if (presets == document.end()) {
        return;
    }
    std::size_t index = 0;
    forEachPresetSequenceElement(*presets, [&](const nlohmann::json& entry) {
        const std::string where = "entry " + std::to_string(index++) + ": ";
        try {
            if (!entry.is_object()) {
                throw PresetFormatError("not an object");
            }
            const auto name = entry.find("name");
            if (name == entry.end()) {
                throw PresetFormatError("no \"name\"");
            }
            const std::string text = readPresetString(*name, "name");
            if (!text.empty()) {
                visit(text, entry);
            }
        } catch (const PresetFormatError& error) {
            throw PresetFormatError(where + error.what());
        } catch (const nlohmann::json::exception& error) {
            throw PresetFormatError(where + error.what());
        }
    });
}

void reportLoadFailure(const std::filesystem::path& path, const std::string& reason) {
    printLine("Unable to load file at " + utf8Path(path) + ": " + reason + ".\n");
}

std::string documentText(const nlohmann::json& document) {
    return document.dump(4) + "\n";
}

bool writeDocument(const std::filesystem::path& path, const nlohmann::json& document) {
    std::string text;
    try {
        text = documentText(document);
    } catch (const nlohmann::json::exception&) {
        // A name that is not valid UTF-8 cannot be written as JSON; the file stays as it was.
        printLine("Error when saving file to " + utf8Path(path) + ".\n");
        return false;
    }
    std::ofstream file = platform::open_staging_output(path);
    if (!file.is_open()) {
        printLine("Unable to save file to " + utf8Path(path) + ".\n");
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file || !platform::commit_staged_output(path)) {
        printLine("Error when saving file to " + utf8Path(path) + ".\n");
        return false;
    }
    return true;
}

} // namespace Vaelo::preset_file
