#include "vaelo/inspector_layout.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <system_error>

#include "platform/printable_text.h"
#include "platform/read_only_file.h"
#include "platform/safe_file.h"

namespace Vaelo {

namespace {

// ImGui keeps a table's columns in 64-bit masks.
constexpr long long MaxTableColumns = 64;

// A line as a message quotes it: its start, with every byte but printable ASCII escaped (ImGui
// writes ASCII alone).
std::string quoted(std::string_view line) {
    return platform::printable_text(line, platform::Escaped::AllButAscii, 60);
}

// Takes from the front of a line the spellings of ImGui's writer, which is printf in the C locale.
class LineReader {
public:
    explicit LineReader(std::string_view line) : rest(line) {}

    bool atEnd() const { return rest.empty(); }
    const char* position() const { return rest.data(); }

    bool literal(std::string_view text) {
        if (!rest.starts_with(text)) {
            return false;
        }
        rest.remove_prefix(text.size());
        return true;
    }

    // "%d": digits without leading zeros, a minus only before a number other than 0, no more
    // digits than an int has.
    std::optional<long long> integer() {
        const std::size_t sign = rest.starts_with('-') ? 1 : 0;
        const std::size_t digits = digitsFrom(sign);
        if (digits == 0 || digits > 10 || (rest[sign] == '0' && (digits > 1 || sign == 1))) {
            return std::nullopt;
        }
        long long value = 0;
        std::from_chars(rest.data(), rest.data() + sign + digits, value);
        rest.remove_prefix(sign + digits);
        return value;
    }

    // "%08X": eight upper-case hexadecimal digits.
    bool hex8() {
        constexpr std::size_t Digits = 8;
        if (rest.size() < Digits) {
            return false;
        }
        for (const char c : rest.substr(0, Digits)) {
            if (!isDigit(c) && (c < 'A' || c > 'F')) {
                return false;
            }
        }
        rest.remove_prefix(Digits);
        return true;
    }

    // "%.4f" of a float: whole digits without leading zeros, a point and four decimals.
    std::optional<float> fixed4() {
        const std::size_t sign = rest.starts_with('-') ? 1 : 0;
        const std::size_t whole = digitsFrom(sign);
        if (whole == 0 || whole > 39 || (whole > 1 && rest[sign] == '0') || rest.substr(sign + whole, 1) != "." ||
            digitsFrom(sign + whole + 1) != 4) {
            return std::nullopt;
        }
        return take(sign + whole + 5);
    }

    // "%g": digits, decimals if any, an exponent of a sign and two or three digits if any.
    std::optional<float> general() {
        const std::size_t sign = rest.starts_with('-') ? 1 : 0;
        std::size_t length = sign + digitsFrom(sign);
        if (length == sign || length - sign > 17) {
            return std::nullopt;
        }
        if (rest.substr(length, 1) == ".") {
            const std::size_t decimals = digitsFrom(length + 1);
            if (decimals == 0 || decimals > 17) {
                return std::nullopt;
            }
            length += 1 + decimals;
        }
        if (rest.substr(length, 2) == "e+" || rest.substr(length, 2) == "e-") {
            const std::size_t exponent = digitsFrom(length + 2);
            if (exponent < 2 || exponent > 3) {
                return std::nullopt;
            }
            length += 2 + exponent;
        }
        return take(length);
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::size_t digitsFrom(std::size_t at) const {
        std::size_t count = 0;
        while (at + count < rest.size() && isDigit(rest[at + count])) {
            ++count;
        }
        return count;
    }

    // The number in the first `length` bytes as ImGui's "%f" reads it into a float: rounded to
    // the nearest float, infinity past the largest one and zero below the smallest.
    std::optional<float> take(std::size_t length) {
        const std::string_view text = rest.substr(0, length);
        float value = 0.0f;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range)) {
            return std::nullopt;
        }
        if (error == std::errc::result_out_of_range) {
            // The spellings taken here can fall below a float's range only through a negative
            // exponent, and never then exceed it.
            const bool tiny = text.find("e-") != std::string_view::npos;
            value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
            if (text.starts_with('-')) {
                value = -value;
            }
        }
        rest.remove_prefix(length);
        return value;
    }

    std::string_view rest;
};

bool inShort(long long value) {
    return value >= INT16_MIN && value <= INT16_MAX;
}

// ImGui writes a window's position and size as shorts and its collapsed state as 0 or 1.
std::string windowLineProblem(std::string_view line) {
    LineReader reader(line);
    bool spelled = false;
    bool inRange = false;
    if (reader.literal("Pos=") || reader.literal("Size=")) {
        const std::optional<long long> x = reader.integer();
        const std::optional<long long> y = x && reader.literal(",") ? reader.integer() : std::nullopt;
        spelled = y && reader.atEnd();
        inRange = spelled && inShort(*x) && inShort(*y);
    } else if (reader.literal("Collapsed=")) {
        const std::optional<long long> collapsed = reader.integer();
        spelled = collapsed && reader.atEnd();
        inRange = spelled && (*collapsed == 0 || *collapsed == 1);
    }
    if (!spelled) {
        return "ImGui writes no such line in a window section: " + quoted(line);
    }
    return inRange ? std::string() : "a window has " + quoted(line);
}

// "RefScale=%g", or "Column %-2d" with the fields " UserID=%08X", " Weight=%.4f" or " Width=%d",
// " Visible=%d", " Order=%d" and " Sort=%d" with 'v' or '^', each at most once and in this order.
std::string tableLineProblem(std::string_view line, long long columns) {
    const std::string unknown = "ImGui writes no such line in a table section: " + quoted(line);
    LineReader reader(line);
    if (reader.literal("RefScale=")) {
        const std::optional<float> scale = reader.general();
        if (!scale || !reader.atEnd()) {
            return unknown;
        }
        return std::isfinite(*scale) && *scale >= 0.0f ? std::string() : "a table has the scale " + quoted(line);
    }
    if (!reader.literal("Column ")) {
        return unknown;
    }
    const std::optional<long long> index = reader.integer();
    // "%-2d" pads a one-digit number with a blank.
    if (!index || (*index >= 0 && *index <= 9 && !reader.literal(" "))) {
        return unknown;
    }
    const auto inTable = [columns](long long value) { return value >= 0 && value < columns; };
    std::size_t fields = 0;
    // The first field whose value ImGui could not have written, as written.
    std::string outOfRange;
    const auto field = [&](const char* start, bool fine) {
        ++fields;
        if (!fine && outOfRange.empty()) {
            outOfRange.assign(start + 1, reader.position());
        }
    };
    const char* start = reader.position();
    if (reader.literal(" UserID=")) {
        if (!reader.hex8()) {
            return unknown;
        }
        field(start, true);
    }
    start = reader.position();
    if (reader.literal(" Weight=")) {
        const std::optional<float> weight = reader.fixed4();
        if (!weight) {
            return unknown;
        }
        field(start, std::isfinite(*weight) && *weight >= 0.0f);
    } else if (reader.literal(" Width=")) {
        const std::optional<long long> width = reader.integer();
        if (!width) {
            return unknown;
        }
        field(start, *width >= 0 && *width <= INT32_MAX);
    }
    start = reader.position();
    if (reader.literal(" Visible=")) {
        const std::optional<long long> visible = reader.integer();
        if (!visible) {
            return unknown;
        }
        field(start, *visible == 0 || *visible == 1);
    }
    start = reader.position();
    if (reader.literal(" Order=")) {
        const std::optional<long long> order = reader.integer();
        if (!order) {
            return unknown;
        }
        field(start, inTable(*order));
    }
    start = reader.position();
    if (reader.literal(" Sort=")) {
        const std::optional<long long> sort = reader.integer();
        if (!sort || !(reader.literal("v") || reader.literal("^"))) {
            return unknown;
        }
        field(start, inTable(*sort));
    }
    if (fields == 0 || !reader.atEnd()) {
        return unknown;
    }
    if (!inTable(*index)) {
        return "a table of " + std::to_string(columns) + " columns has " + quoted(line);
    }
    return outOfRange.empty() ? outOfRange : "a column of a table of " + std::to_string(columns) + " has " + outOfRange;
}

// The section the lines after a header belong to: "[Window][name]" or "[Table][0x%08X,%d]".
enum class Section { None, Window, Table };

// What the sections so far have cost ImGui's loader.
struct SectionCounts {
    std::size_t windows = 0;
    std::size_t tables = 0;
};

std::string headerProblem(std::string_view line, Section& section, long long& columns, SectionCounts& counts) {
    constexpr std::string_view WindowHeader = "[Window][";
    if (line.starts_with(WindowHeader) && line.size() > WindowHeader.size() + 1 && line.ends_with(']')) {
        if (++counts.windows > InspectorLayoutMaxWindows) {
            return "more than " + std::to_string(InspectorLayoutMaxWindows) + " window sections";
        }
        section = Section::Window;
        return {};
    }
    LineReader reader(line);
    if (reader.literal("[Table][0x") && reader.hex8() && reader.literal(",")) {
        const std::optional<long long> count = reader.integer();
        if (count && reader.literal("]") && reader.atEnd()) {
            if (*count < 1 || *count > MaxTableColumns) {
                return "the table " + quoted(line) + " claims a column count outside 1 to 64";
            }
            if (++counts.tables > InspectorLayoutMaxTables) {
                return "more than " + std::to_string(InspectorLayoutMaxTables) + " table sections";
            }
            section = Section::Table;
            columns = *count;
            return {};
        }
    }
    return "ImGui writes no section " + quoted(line);
}

// ImGui ends its lines at either byte of a line break and its names at a NUL; it writes no
// control character at all.
std::string textProblem(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char problem[32];
            std::snprintf(problem, sizeof(problem), "byte 0x%02X is no text", byte);
            return problem;
        }
    }
    return {};
}

} // namespace

std::string inspectorLayoutProblem(std::string_view text) {
    if (text.size() > InspectorLayoutMaxBytes) {
        return "it is larger than " + std::to_string(InspectorLayoutMaxBytes) + " bytes";
    }
    Section section = Section::None;
    long long columns = 0;
    SectionCounts counts;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // ImGui writes its file in text mode: on Windows every line ends in CR LF.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::string problem = textProblem(line);
        if (problem.empty() && !line.empty()) {
            if (line.front() == '[') {
                problem = headerProblem(line, section, columns, counts);
            } else if (section == Section::Window) {
                problem = windowLineProblem(line);
            } else if (section == Section::Table) {
                problem = tableLineProblem(line, columns);
            } else {
                problem = "ImGui writes no line outside a section: " + quoted(line);
            }
        }
        if (!problem.empty()) {
            return "line " + std::to_string(lineNumber) + ": " + problem;
        }
    }
    return {};
}

std::optional<std::string> readInspectorLayout(const std::filesystem::path& path) {
    std::string text;
    std::string problem;
    {
        // Regular files only, opened without waiting: opening a FIFO for reading waits for a
        // writer that may never come.
        platform::FileOpenResult opened;
        const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, opened);
        if (opened.failed_step == platform::FileOpenStep::NotAFile) {
            problem = "it is not a regular file";
        } else if (!file.is_open()) {
            return text; // no layout yet, or none that can be read
        } else if (file.size() > InspectorLayoutMaxBytes) {
            problem = "it is larger than " + std::to_string(InspectorLayoutMaxBytes) + " bytes";
        } else {
            text.resize(static_cast<std::size_t>(file.size()));
            if (!file.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
                return std::string();
            }
            problem = inspectorLayoutProblem(text);
        }
    } // closed before it is renamed
    if (problem.empty()) {
        return text;
    }
    std::filesystem::path aside;
    const std::error_code error = platform::set_aside_file(path, aside);
    const std::u8string name = path.u8string();
    const std::u8string asideName = aside.u8string();
    if (error) {
        std::fprintf(stderr, "[WARN] The inspector layout %s cannot be used (%s) and cannot be set aside: %s\n",
                     reinterpret_cast<const char*>(name.c_str()), problem.c_str(), error.message().c_str());
        return std::nullopt;
    }
    std::fprintf(stderr, "[WARN] The inspector layout %s cannot be used (%s); it was set aside as %s.\n",
                 reinterpret_cast<const char*>(name.c_str()), problem.c_str(),
                 reinterpret_cast<const char*>(asideName.c_str()));
    return std::string();
}

} // namespace Vaelo
