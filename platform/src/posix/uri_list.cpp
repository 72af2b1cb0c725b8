/*
 * Turns the text of a URI list into local paths. The list is cut line by line, and a line that is
 * neither empty nor a comment has its scheme, host and leading slash checked before its escapes
 * are decoded. A line that fails is dropped, and the rest still count.
 */
#include "uri_list.h"

#include <optional>
#include <string>

namespace platform {
namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '%' that starts no escape stays as it is, as file managers write such names.
std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it is. "%41" gives
        // 4 * 16 + 1 = 65, an 'A'. Decoding is done once: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            const char byte = static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            // A NUL would end the path early in system calls, which would then name another file.
            if (byte == '\0') {
                return std::nullopt;
            }
            out += byte;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::filesystem::path> local_file(std::string_view uri, std::string_view host) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() || !same_ascii_letters(uri.substr(0, kScheme.size()), kScheme)) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(kScheme.size());
    // "file://host/path", or "file:/path" without a host at all.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view named = rest.substr(0, slash);
        if (!named.empty() && !same_ascii_letters(named, "localhost") && !same_ascii_letters(named, host)) {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    // Stops forms such as "file:a", which have no absolute path.
    if (!rest.starts_with("/")) {
        return std::nullopt;
    }
    const std::optional<std::string> path = decoded(rest);
    if (!path) {
        return std::nullopt;
    }
    return std::filesystem::path(*path);
}

} // namespace

std::vector<std::filesystem::path> local_files_of_uri_list(std::string_view list, std::string_view host) {
    std::vector<std::filesystem::path> files;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // Without a last '\n', end is npos and end + 1 would wrap to 0: nothing would be removed
        // and the loop would never finish.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (std::optional<std::filesystem::path> file = local_file(line, host)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

} // namespace platform
