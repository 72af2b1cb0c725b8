// The shader build step's work on a compiled module (cmake/Shaders.cmake):
//
//   vaelo_shader_build_tool patch <in.spv> <out.spv> --name N --source S [--lint] [--dual-source]
//                                 [--non-uniform-textures]
//       applies the patches, and with --lint refuses opcodes the SPIR-V optimizer cannot read;
//   vaelo_shader_build_tool header <module.spv> <header.h> --name N --entry E --source S
//       checks the entry point and specialization constants, reflects the module and writes
//       the header, rewriting it only when its text changes.
//
// A failure prints one line naming the source and shader and ends with status 1.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vaelo/shader_build.h"

namespace {

struct Arguments {
    std::string command;
    std::vector<std::string> paths;
    std::string name;
    std::string source;
    std::string entry;
    bool lint = false;
    bool dualSource = false;
    bool nonUniformTextures = false;
};

bool parse(int argc, char** argv, Arguments& arguments) {
    if (argc < 2) {
        return false;
    }
    arguments.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--name" && hasValue) {
            arguments.name = argv[++i];
        } else if (argument == "--source" && hasValue) {
            arguments.source = argv[++i];
        } else if (argument == "--entry" && hasValue) {
            arguments.entry = argv[++i];
        } else if (argument == "--lint") {
            arguments.lint = true;
        } else if (argument == "--dual-source") {
            arguments.dualSource = true;
        } else if (argument == "--non-uniform-textures") {
            arguments.nonUniformTextures = true;
        } else if (argument.starts_with("--")) {
            return false;
        } else {
            arguments.paths.push_back(argument);
        }
    }
    return arguments.paths.size() == 2 && !arguments.name.empty();
}

int fail(const Arguments& arguments, const std::string& message) {
    std::fprintf(stderr, "%s: shader %s: %s\n", arguments.source.c_str(), arguments.name.c_str(), message.c_str());
    return 1;
}

int patch(const Arguments& arguments) {
    std::vector<std::uint32_t> words;
    std::string error;
    if (!Vaelo::readSpirvFile(arguments.paths[0], words, error)) {
        return fail(arguments, error);
    }
    if (arguments.lint) {
        error = Vaelo::lintShaderModule(words);
        if (!error.empty()) {
            return fail(arguments, error);
        }
    }
    if (arguments.dualSource) {
        error = Vaelo::patchDualSourceOutput(words);
        if (!error.empty()) {
            return fail(arguments, error);
        }
    }
    if (arguments.nonUniformTextures) {
        Vaelo::patchNonUniformTextureArrays(words);
    }
    Vaelo::patchUnreadStorageImageFormats(words);
    if (!Vaelo::writeSpirvFile(arguments.paths[1], words, error)) {
        return fail(arguments, error);
    }
    return 0;
}

int header(const Arguments& arguments) {
    std::vector<std::uint32_t> words;
    std::string error;
    if (!Vaelo::readSpirvFile(arguments.paths[0], words, error)) {
        return fail(arguments, error);
    }
    error = Vaelo::checkShaderInterface(words, arguments.entry);
    if (!error.empty()) {
        return fail(arguments, error);
    }
    const std::string text = Vaelo::shaderHeaderText(arguments.name, arguments.entry, arguments.source, words,
                                                     Vaelo::reflectShaderModule(words));
    // An unchanged module rebuilds nothing that includes its header.
    const std::filesystem::path path = arguments.paths[1];
    {
        std::ifstream existing(path, std::ios::binary);
        std::ostringstream previous;
        previous << existing.rdbuf();
        if (existing && previous.str() == text) {
            return 0;
        }
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        return fail(arguments, "cannot write " + path.string());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr,
                     "usage: %s patch <in.spv> <out.spv> --name N --source S [--lint] [--dual-source] "
                     "[--non-uniform-textures]\n"
                     "       %s header <module.spv> <header.h> --name N --entry E --source S\n",
                     argv[0], argv[0]);
        return 2;
    }
    if (arguments.command == "patch") {
        return patch(arguments);
    }
    if (arguments.command == "header") {
        return header(arguments);
    }
    return fail(arguments, "unknown command " + arguments.command);
}
