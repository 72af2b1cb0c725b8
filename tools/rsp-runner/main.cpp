// rsp-runner [--pc=ADDR] [--limit=N] IMEM_FILE DMEM_FILE OUT_FILE
//
// Places up to 4 KiB of microcode (the console's byte order) at IMEM 0 and up to 4 KiB of
// data at DMEM 0, runs the interpreter from ADDR with every register zero until BREAK or N
// instructions, writes the whole DMEM to OUT_FILE and prints "result=N" with the
// interpreter's result code. Exits 0 whenever the microcode ran, non-zero on bad input.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"

#ifdef _WIN32
#include "platform/windows_command_line.h"
#endif

namespace {

constexpr const char* kUsage = "usage: rsp-runner [--pc=ADDR] [--limit=N] IMEM_FILE DMEM_FILE OUT_FILE\n";

// A number in decimal or, with "0x", hexadecimal; nothing else may follow it.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "rsp-runner: %s\n", message.c_str());
    return false;
}

// Reads a whole memory image of at most 4 KiB. One byte past the limit is enough to refuse
// a larger file, so a huge file or an endless device (/dev/zero) is refused at once.
bool read_image(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream file(platform::path_from_utf8(path), std::ios::binary);
    if (!file) {
        return fail(std::string("cannot open ") + path);
    }
    bytes.resize(rsp::kMemorySize + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) {
        return fail(std::string("cannot read ") + path);
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > rsp::kMemorySize) {
        return fail(path + " holds more than 4096 bytes; at most 4096 fit");
    }
    return true;
}

bool write_dmem(const std::string& path) {
    std::vector<char> bytes(rsp::kMemorySize);
    for (std::uint32_t a = 0; a < rsp::kMemorySize; a++) {
        bytes[a] = static_cast<char>(rsp::dmem_byte(a));
    }
    std::ofstream file(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        return fail(std::string("cannot write ") + path);
    }
    return true;
}

struct Arguments {
    rsp::RunOptions options;
    std::vector<std::string> files;
};

// The arguments in UTF-8, the program's name first.
bool parse_arguments(const std::vector<std::string>& arguments, Arguments& out) {
    for (std::size_t i = 1; i < arguments.size(); i++) {
        const std::string_view arg = arguments[i];
        if (arg.starts_with("--pc=")) {
            const auto pc = parse_number(arg.substr(5));
            if (!pc || *pc >= rsp::kMemorySize) {
                return fail("--pc takes an IMEM address below 0x1000, not \"" + std::string(arg.substr(5)) + "\"");
            }
            out.options.start_pc = static_cast<std::uint32_t>(*pc);
        } else if (arg.starts_with("--limit=")) {
            const auto limit = parse_number(arg.substr(8));
            if (!limit || *limit == 0) {
                return fail("--limit takes a positive instruction count, not \"" + std::string(arg.substr(8)) + "\"");
            }
            out.options.instruction_limit = *limit;
        } else if (arg.starts_with("--")) {
            return fail("unknown option " + std::string(arg));
        } else {
            out.files.push_back(arguments[i]);
        }
    }
    if (out.files.size() != 3) {
        std::fputs(kUsage, stderr);
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& arguments) {
    Arguments args;
    if (!parse_arguments(arguments, args)) {
        return 2;
    }
    std::vector<std::uint8_t> imem;
    std::vector<std::uint8_t> dmem;
    if (!read_image(args.files[0], imem) || !read_image(args.files[1], dmem)) {
        return 1;
    }
    rsp_imem.fill(0);
    rsp_dmem.fill(0);
    for (std::uint32_t a = 0; a < imem.size(); a++) {
        rsp::imem_byte(a) = imem[a];
    }
    for (std::uint32_t a = 0; a < dmem.size(); a++) {
        rsp::dmem_byte(a) = dmem[a];
    }
    std::vector<std::uint8_t> rdram(rsp::kDmaRdramSpan); // all the DMA can reach, zero
    const std::uint32_t result = rsp::run_resident(rdram.data(), args.options);
    if (!write_dmem(args.files[2])) {
        return 1;
    }
    std::printf("result=%u\n", result);
    return 0;
}

} // namespace

// File names come in UTF-8: on Windows from the wide command line, which can say every name.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return platform::run_with_utf8_arguments("rsp-runner", argc, argv, &run);
}
#else
int main(int argc, char** argv) {
    return run({argv, argv + argc});
}
#endif
