// What the differential tests share: the reference files' blocks, the functions of each
// group, and running one case translated in the format the reference driver prints.
#pragma once

#include "cases.h"

#include <guest_runner/guest_program.h>

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace N64Plixo::differential {

// One case of a reference file: its "> FUNCTION A0 A1 A2 A3" line and what follows it.
struct ReferenceBlock {
    std::string header;
    std::string body;
};

inline std::vector<ReferenceBlock> read_reference(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<ReferenceBlock> blocks;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("> ")) {
            blocks.push_back({line, ""});
        } else if (!blocks.empty()) {
            blocks.back().body += line + "\n";
        }
    }
    return blocks;
}

// The functions of a group that print diff_buffer.
inline std::set<std::string> dumping_functions(bool n32) {
    std::set<std::string> names;
#define DIFF_COLLECT(name, dumps, random)                                                                              \
    if (dumps) {                                                                                                       \
        names.insert(#name);                                                                                           \
    }
    if (n32) {
        DIFF_N32_FUNCTIONS(DIFF_COLLECT)
    } else {
        DIFF_O32_FUNCTIONS(DIFF_COLLECT)
    }
#undef DIFF_COLLECT
    return names;
}

inline std::string case_header(std::string_view function, const std::array<uint32_t, 4>& args) {
    return fmt::format("> {} {:08x} {:08x} {:08x} {:08x}", function, args[0], args[1], args[2], args[3]);
}

// The header's function and arguments.
inline std::pair<std::string, std::array<uint32_t, 4>> parse_header(const std::string& header) {
    std::istringstream in(header.substr(2));
    std::string function;
    std::array<uint32_t, 4> args{};
    in >> function >> std::hex >> args[0] >> args[1] >> args[2] >> args[3];
    return {function, args};
}

// The translated run of one case, as the driver prints it after the header.
inline std::string run_case(guest_runner::GuestProgram& program, const std::set<std::string>& dumping,
                            const std::string& function, const std::array<uint32_t, 4>& args) {
    std::vector<guest_runner::Dump> dumps;
    if (dumping.contains(function)) {
        dumps.push_back({"diff_buffer", DIFF_BUFFER_BYTES});
    }
    try {
        return program.run_and_format(function, args, dumps);
    } catch (const std::exception& e) {
        return std::string("guest failure: ") + e.what() + "\n";
    }
}

} // namespace N64Plixo::differential
