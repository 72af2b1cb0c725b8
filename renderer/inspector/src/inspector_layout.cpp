#include "vaelo/inspector_layout.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace Vaelo {

namespace {

// ImGui keeps a table's columns in 64-bit masks.
constexpr long MaxTableColumns = 64;

// A number as ImGui's loader reads it (sscanf's %d and %f skip blanks and take a sign):
// nothing when no digits follow, so that the loader ignores the key too.
struct ParsedNumber {
    bool present = false;
    bool outOfRange = false;
    long integer = 0;
    double real = 0.0;
};

ParsedNumber parseNumber(std::string_view text, bool real) {
    const std::string copy(text.substr(0, 64));
    ParsedNumber number;
    char* end = nullptr;
    errno = 0;
    if (real) {
        number.real = std::strtod(copy.c_str(), &end);
    } else {
        number.integer = std::strtol(copy.c_str(), &end, 10);
    }
    number.present = end != copy.c_str();
    number.outOfRange = errno == ERANGE || (!real && (number.integer > INT32_MAX || number.integer < INT32_MIN)) ||
                        (real && !std::isfinite(number.real));
    return number;
}

// What ImGui takes from a table section's name "0x%08X,%d": the column count, or nothing when it
// ignores the section.
std::optional<ParsedNumber> tableColumns(std::string_view name) {
    if (!name.starts_with("0x")) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at < name.size() && at < 10 && std::isxdigit(static_cast<unsigned char>(name[at]))) {
        ++at;
    }
    if (at == 2 || at >= name.size() || name[at] != ',') {
        return std::nullopt;
    }
    const ParsedNumber count = parseNumber(name.substr(at + 1), false);
    if (!count.present) {
        return std::nullopt;
    }
    return count;
}

// Every value of `key` on the line, wherever it stands: a superset of what the loader reads.
template <typename Check> std::string checkValues(std::string_view line, std::string_view key, bool real, Check check) {
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        const ParsedNumber value = parseNumber(line.substr(at + key.size()), real);
        if (value.present && (value.outOfRange || !check(value))) {
            return std::string(key) + std::string(line.substr(at + key.size(), 20));
        }
    }
    return {};
}

std::string tableLineProblem(std::string_view line, long columns) {
    const auto notNegative = [](const ParsedNumber& value) { return value.integer >= 0 && value.real >= 0.0; };
    if (line.starts_with("RefScale=")) {
        const std::string bad = checkValues(line, "RefScale=", true, notNegative);
        return bad.empty() ? bad : "a table has the scale " + bad;
    }
    if (!line.starts_with("Column")) {
        return {};
    }
    const ParsedNumber index = parseNumber(line.substr(6), false);
    if (!index.present) {
        return {};
    }
    if (index.outOfRange) {
        return "a column number is out of range";
    }
    const auto inTable = [columns](const ParsedNumber& value) { return value.integer >= 0 && value.integer < columns; };
    const auto any = [](const ParsedNumber&) { return true; };
    std::string bad = checkValues(line, "Order=", false, inTable);
    if (bad.empty()) {
        bad = checkValues(line, "Sort=", false, inTable);
    }
    if (bad.empty()) {
        bad = checkValues(line, "Width=", false, notNegative);
    }
    if (bad.empty()) {
        bad = checkValues(line, "Weight=", true, notNegative);
    }
    if (bad.empty()) {
        bad = checkValues(line, "Visible=", false, any);
    }
    return bad.empty() ? bad : "a column of a table of " + std::to_string(columns) + " has " + bad;
}

} // namespace

std::string inspectorLayoutProblem(std::string_view text) {
    if (text.size() > InspectorLayoutMaxBytes) {
        return "it is larger than " + std::to_string(InspectorLayoutMaxBytes) + " bytes";
    }
    // The columns of the table section the lines belong to; 0 outside one. A header that the
    // loader does not take as one leaves the section as it was, as in the loader.
    long columns = 0;
    std::size_t lineNumber = 1;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        const std::size_t number = lineNumber;
        if (end < text.size() && text[end] == '\n') {
            ++lineNumber;
        }
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        std::string problem;
        if (line.front() == '[' && line.size() >= 2 && line.back() == ']') {
            const std::string_view inner = line.substr(1, line.size() - 2);
            const std::size_t typeEnd = inner.find(']');
            const std::size_t nameStart = typeEnd == std::string_view::npos ? typeEnd : inner.find('[', typeEnd + 1);
            if (nameStart == std::string_view::npos) {
                continue;
            }
            columns = 0;
            if (inner.substr(0, typeEnd) != "Table") {
                continue;
            }
            const std::optional<ParsedNumber> count = tableColumns(inner.substr(nameStart + 1));
            if (!count) {
                continue;
            }
            if (count->outOfRange || count->integer < 1 || count->integer > MaxTableColumns) {
                problem = "the table " + std::string(line) + " claims a column count outside 1 to 64";
            } else {
                columns = count->integer;
            }
        } else if (columns > 0) {
            problem = tableLineProblem(line, columns);
        }
        if (!problem.empty()) {
            return "line " + std::to_string(number) + ": " + problem;
        }
    }
    return {};
}

bool setAsideBadInspectorLayout(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return true; // no layout yet
    }
    std::string problem;
    if (size > InspectorLayoutMaxBytes) {
        problem = "it is larger than " + std::to_string(InspectorLayoutMaxBytes) + " bytes";
    } else {
        std::ifstream file(path, std::ios::binary);
        std::string text(static_cast<std::size_t>(size), '\0');
        if (!file.read(text.data(), static_cast<std::streamsize>(text.size()))) {
            return true; // unreadable: ImGui cannot read it either
        }
        problem = inspectorLayoutProblem(text);
    }
    if (problem.empty()) {
        return true;
    }
    std::filesystem::path aside = path;
    aside += ".bad";
    std::filesystem::rename(path, aside, error);
    const std::u8string name = path.u8string();
    const std::u8string asideName = aside.u8string();
    if (error) {
        std::fprintf(stderr, "[WARN] The inspector layout %s cannot be used (%s) and cannot be set aside: %s\n",
                     reinterpret_cast<const char*>(name.c_str()), problem.c_str(), error.message().c_str());
        return false;
    }
    std::fprintf(stderr, "[WARN] The inspector layout %s cannot be used (%s); it was set aside as %s.\n",
                 reinterpret_cast<const char*>(name.c_str()), problem.c_str(),
                 reinterpret_cast<const char*>(asideName.c_str()));
    return true;
}

} // namespace Vaelo
