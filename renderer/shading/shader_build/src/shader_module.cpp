#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

#include "vaelo/shader_build.h"
#include "vaelo/spirv_opcodes.h"

namespace Vaelo {

namespace {

constexpr std::size_t HeaderWords = 5;
constexpr std::uint32_t SpirvMagic = 0x07230203u;

struct Instruction {
    std::uint32_t opcode = 0;
    // Offset of the first word in the module.
    std::size_t at = 0;
    std::span<const std::uint32_t> words;

    std::uint32_t operand(std::size_t index) const { return index < words.size() ? words[index] : 0; }
};

// Calls visit for every instruction; the module's structure has been checked.
template <typename Visit> void forEachInstruction(std::span<const std::uint32_t> words, Visit&& visit) {
    for (std::size_t at = HeaderWords; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        visit(Instruction{words[at] & 0xFFFFu, at, words.subspan(at, count)});
        at += count;
    }
}

std::string opcodeText(std::uint32_t opcode) {
    return std::string(spirvOpcodeName(opcode)) + " (opcode " + std::to_string(opcode) + ")";
}

std::string literalString(const Instruction& instruction, std::size_t first) {
    if (first >= instruction.words.size()) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const char*>(instruction.words.data() + first);
    return std::string(bytes, strnlen(bytes, (instruction.words.size() - first) * 4));
}

// What reflection and the patches need to know about ids.
struct ModuleFacts {
    std::map<std::uint32_t, Instruction> types;
    std::map<std::uint32_t, std::uint32_t> constants;
    std::map<std::uint32_t, std::uint32_t> resultTypes;
    std::map<std::uint32_t, std::uint32_t> descriptorSets;
    std::map<std::uint32_t, std::uint32_t> bindings;
    std::map<std::uint32_t, std::uint32_t> arrayStrides;
    std::set<std::uint32_t> bufferBlocks;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> memberOffsets;
    std::set<std::pair<std::uint32_t, std::uint32_t>> nonWritableMembers;
    // Variables: result id, pointer type, storage class.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> variables;
};

bool resultWithType(std::uint32_t opcode) {
    bool hasResult = false;
    bool hasResultType = false;
    spv::HasResultAndType(static_cast<spv::Op>(opcode), &hasResult, &hasResultType);
    return hasResult && hasResultType;
}

bool isTypeDeclaration(std::uint32_t opcode) {
    return (opcode >= spv::OpTypeVoid && opcode <= spv::OpTypeForwardPointer) ||
           opcode == spv::OpTypeAccelerationStructureKHR;
}

ModuleFacts readFacts(std::span<const std::uint32_t> words) {
    ModuleFacts facts;
    forEachInstruction(words, [&](const Instruction& instruction) {
        const std::uint32_t op = instruction.opcode;
        if (isTypeDeclaration(op) && instruction.words.size() > 1) {
            facts.types.emplace(instruction.words[1], instruction);
        }
        if (resultWithType(op) && instruction.words.size() > 2) {
            facts.resultTypes[instruction.words[2]] = instruction.words[1];
        }
        if (op == spv::OpConstant && instruction.words.size() == 4) {
            facts.constants[instruction.words[2]] = instruction.words[3];
        } else if (op == spv::OpDecorate && instruction.words.size() >= 3) {
            const std::uint32_t target = instruction.words[1];
            switch (instruction.words[2]) {
            case spv::DecorationDescriptorSet:
                facts.descriptorSets[target] = instruction.operand(3);
                break;
            case spv::DecorationBinding:
                facts.bindings[target] = instruction.operand(3);
                break;
            case spv::DecorationArrayStride:
                facts.arrayStrides[target] = instruction.operand(3);
                break;
            case spv::DecorationBufferBlock:
                facts.bufferBlocks.insert(target);
                break;
            default:
                break;
            }
        } else if (op == spv::OpMemberDecorate && instruction.words.size() >= 4) {
            const std::pair member = {instruction.words[1], instruction.words[2]};
            if (instruction.words[3] == spv::DecorationOffset) {
                facts.memberOffsets[member] = instruction.operand(4);
            } else if (instruction.words[3] == spv::DecorationNonWritable) {
                facts.nonWritableMembers.insert(member);
            }
        } else if (op == spv::OpVariable && instruction.words.size() >= 4) {
            facts.variables.emplace_back(instruction.words[2], instruction.words[1], instruction.words[3]);
        }
    });
    return facts;
}

const Instruction* findType(const ModuleFacts& facts, std::uint32_t id) {
    const auto found = facts.types.find(id);
    return found == facts.types.end() ? nullptr : &found->second;
}

std::vector<std::uint32_t> structOffsets(const ModuleFacts& facts, const Instruction& structType) {
    std::vector<std::uint32_t> offsets;
    const std::uint32_t id = structType.words[1];
    for (std::uint32_t member = 0; member + 2 < structType.words.size(); ++member) {
        const auto found = facts.memberOffsets.find({id, member});
        offsets.push_back(found == facts.memberOffsets.end() ? 0 : found->second);
    }
    return offsets;
}

bool allMembersNonWritable(const ModuleFacts& facts, const Instruction& structType) {
    const std::uint32_t id = structType.words[1];
    for (std::uint32_t member = 0; member + 2 < structType.words.size(); ++member) {
        if (!facts.nonWritableMembers.contains({id, member})) {
            return false;
        }
    }
    return true;
}

ShaderBindingKind imageKind(const Instruction& image) {
    const bool buffer = image.operand(3) == spv::DimBuffer;
    const bool storage = image.operand(7) == 2;
    if (buffer) {
        return storage ? ShaderBindingKind::READ_WRITE_FORMATTED_BUFFER : ShaderBindingKind::FORMATTED_BUFFER;
    }
    return storage ? ShaderBindingKind::READ_WRITE_TEXTURE : ShaderBindingKind::TEXTURE;
}

// The record of a block whose struct type is `block`: a storage buffer of one runtime array
// describes the array's element, anything else its own members.
ReflectedBlock blockRecord(const ModuleFacts& facts, const Instruction& block) {
    ReflectedBlock record;
    if (block.words.size() == 3) {
        const Instruction* array = findType(facts, block.words[2]);
        if (array != nullptr && array->opcode == spv::OpTypeRuntimeArray) {
            const auto stride = facts.arrayStrides.find(array->words[1]);
            record.stride = stride == facts.arrayStrides.end() ? 0 : stride->second;
            const Instruction* element = findType(facts, array->operand(2));
            if (element != nullptr && element->opcode == spv::OpTypeStruct) {
                record.offsets = structOffsets(facts, *element);
            } else {
                record.offsets = {0};
            }
            return record;
        }
    }
    record.offsets = structOffsets(facts, block);
    return record;
}

} // namespace

bool readSpirvFile(const std::filesystem::path& path, std::vector<std::uint32_t>& words, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path.string();
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0) {
        error = path.string() + " is not a SPIR-V module in whole words";
        return false;
    }
    words.resize(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    error = checkSpirvStructure(words);
    if (!error.empty()) {
        error = path.string() + ": " + error;
        return false;
    }
    return true;
}

bool writeSpirvFile(const std::filesystem::path& path, std::span<const std::uint32_t> words, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size_bytes()));
    if (!file) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::string checkSpirvStructure(std::span<const std::uint32_t> words) {
    if (words.size() < HeaderWords || words[0] != SpirvMagic) {
        return "not a SPIR-V module in little-endian words";
    }
    for (std::size_t at = HeaderWords; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        if (count == 0 || count > words.size() - at) {
            return "the instruction at word " + std::to_string(at) + " runs past the module";
        }
        at += count;
    }
    return {};
}

std::string checkShaderInterface(std::span<const std::uint32_t> words, const std::string& entryPoint) {
    bool entryFound = false;
    std::map<std::uint32_t, std::uint32_t> specIds;
    std::map<std::uint32_t, Instruction> specConstants;
    forEachInstruction(words, [&](const Instruction& instruction) {
        if (instruction.opcode == spv::OpEntryPoint && literalString(instruction, 3) == entryPoint) {
            entryFound = true;
        } else if (instruction.opcode == spv::OpDecorate && instruction.operand(2) == spv::DecorationSpecId) {
            specIds[instruction.operand(1)] = instruction.operand(3);
        } else if (resultWithType(instruction.opcode) && instruction.words.size() > 2) {
            specConstants.emplace(instruction.words[2], instruction);
        }
    });
    if (!entryFound) {
        return "the module has no entry point named " + entryPoint;
    }
    const ModuleFacts facts = readFacts(words);
    for (const auto& [id, specId] : specIds) {
        const auto constant = specConstants.find(id);
        const Instruction* type = nullptr;
        if (constant != specConstants.end() && constant->second.opcode == spv::OpSpecConstant) {
            type = findType(facts, constant->second.words[1]);
        }
        if (type == nullptr || type->opcode != spv::OpTypeInt || type->operand(2) != 32 || type->operand(3) != 0) {
            return "specialization constant " + std::to_string(specId) + " is not a 32-bit unsigned integer (uint)";
        }
    }
    return {};
}

std::string lintShaderModule(std::span<const std::uint32_t> words) {
    std::string message;
    forEachInstruction(words, [&](const Instruction& instruction) {
        if (!message.empty()) {
            return;
        }
        const std::uint32_t op = instruction.opcode;
        if (op == spv::OpPhi) {
            message = opcodeText(op) + ": a value merged from several blocks, which the specialization cannot "
                                       "resolve (loop-carried values left by default legalisation)";
        } else if (op == spv::OpFunctionCall) {
            message = opcodeText(op) + ": a function that was not inlined (early returns need --merge-return)";
        } else if (!spirvIsSupportedOpcode(op)) {
            message = opcodeText(op) + " is not supported by the SPIR-V optimizer";
        }
    });
    return message;
}

std::string patchDualSourceOutput(std::vector<std::uint32_t>& words) {
    const ModuleFacts facts = readFacts(words);
    std::set<std::uint32_t> outputs;
    for (const auto& [id, pointerType, storageClass] : facts.variables) {
        (void)pointerType;
        if (storageClass == spv::StorageClassOutput) {
            outputs.insert(id);
        }
    }
    std::optional<std::size_t> decoration;
    forEachInstruction(words, [&](const Instruction& instruction) {
        if (instruction.opcode == spv::OpDecorate && instruction.words.size() == 4 &&
            instruction.words[2] == spv::DecorationLocation && instruction.words[3] == 1 &&
            outputs.contains(instruction.words[1])) {
            decoration = instruction.at;
        }
    });
    if (!decoration) {
        return "the pixel shader has no output at location 1 for the second source of dual-source blending";
    }
    const std::uint32_t target = words[*decoration + 1];
    words[*decoration + 3] = 0;
    const std::uint32_t index[] = {(4u << 16) | spv::OpDecorate, target, spv::DecorationIndex, 1};
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(*decoration + 4), std::begin(index), std::end(index));
    return {};
}

void patchNonUniformTextureArrays(std::vector<std::uint32_t>& words) {
    const ModuleFacts facts = readFacts(words);
    // Variables that are arrays of images or sampled images.
    std::set<std::uint32_t> arrays;
    for (const auto& [id, pointerType, storageClass] : facts.variables) {
        const Instruction* pointer = findType(facts, pointerType);
        if (storageClass != spv::StorageClassUniformConstant || pointer == nullptr) {
            continue;
        }
        const Instruction* array = findType(facts, pointer->operand(3));
        if (array == nullptr || (array->opcode != spv::OpTypeArray && array->opcode != spv::OpTypeRuntimeArray)) {
            continue;
        }
        const Instruction* element = findType(facts, array->operand(2));
        if (element != nullptr && (element->opcode == spv::OpTypeImage || element->opcode == spv::OpTypeSampledImage)) {
            arrays.insert(id);
        }
    }
    // Every element pointer into them, the descriptors loaded through it and the sampled images
    // made of those; results are defined before their uses, so one pass finds them all.
    std::vector<std::uint32_t> marked;
    std::set<std::uint32_t> markedSet;
    std::optional<std::size_t> firstCapability;
    std::optional<std::size_t> firstDecoration;
    forEachInstruction(words, [&](const Instruction& instruction) {
        const std::uint32_t op = instruction.opcode;
        if (op == spv::OpCapability && !firstCapability) {
            firstCapability = instruction.at;
        } else if (op == spv::OpDecorate && !firstDecoration) {
            firstDecoration = instruction.at;
        }
        const bool marks =
            (op == spv::OpAccessChain && arrays.contains(instruction.operand(3))) ||
            ((op == spv::OpLoad || op == spv::OpSampledImage) && markedSet.contains(instruction.operand(3)));
        if (marks && markedSet.insert(instruction.operand(2)).second) {
            marked.push_back(instruction.operand(2));
        }
    });
    if (marked.empty() || !firstCapability || !firstDecoration) {
        return;
    }
    std::vector<std::uint32_t> decorations;
    for (const std::uint32_t id : marked) {
        decorations.insert(decorations.end(), {(3u << 16) | spv::OpDecorate, id, spv::DecorationNonUniform});
    }
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(*firstDecoration), decorations.begin(), decorations.end());
    // "SPV_EXT_descriptor_indexing" with its terminating zero, in little-endian words.
    const char extensionName[] = "SPV_EXT_descriptor_indexing";
    std::vector<std::uint32_t> extension((sizeof(extensionName) + 3) / 4 + 1, 0);
    std::memcpy(extension.data() + 1, extensionName, sizeof(extensionName));
    extension[0] = (std::uint32_t(extension.size()) << 16) | spv::OpExtension;
    std::vector<std::uint32_t> preamble = {(2u << 16) | spv::OpCapability, spv::CapabilityShaderNonUniform,
                                           (2u << 16) | spv::OpCapability,
                                           spv::CapabilitySampledImageArrayNonUniformIndexing};
    preamble.insert(preamble.end(), extension.begin(), extension.end());
    // Capabilities come first and extensions right after them, so the extension goes behind the
    // module's own capabilities.
    std::size_t afterCapabilities = *firstCapability;
    while (afterCapabilities < words.size() && (words[afterCapabilities] & 0xFFFFu) == spv::OpCapability) {
        afterCapabilities += words[afterCapabilities] >> 16;
    }
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(afterCapabilities), preamble.begin(), preamble.end());
}

void patchUnreadStorageImageFormats(std::vector<std::uint32_t>& words) {
    const ModuleFacts facts = readFacts(words);
    // The image type an operand reaches, through a pointer when it is one.
    const auto imageTypeOf = [&](std::uint32_t id) -> std::uint32_t {
        const auto type = facts.resultTypes.find(id);
        if (type == facts.resultTypes.end()) {
            return 0;
        }
        const Instruction* instruction = findType(facts, type->second);
        if (instruction != nullptr && instruction->opcode == spv::OpTypePointer) {
            return instruction->operand(3);
        }
        return type->second;
    };
    std::set<std::uint32_t> readTypes;
    bool hasCapability = false;
    forEachInstruction(words, [&](const Instruction& instruction) {
        if (instruction.opcode == spv::OpImageRead || instruction.opcode == spv::OpImageSparseRead ||
            instruction.opcode == spv::OpImageTexelPointer) {
            readTypes.insert(imageTypeOf(instruction.operand(3)));
        } else if (instruction.opcode == spv::OpCapability &&
                   instruction.operand(1) == spv::CapabilityStorageImageWriteWithoutFormat) {
            hasCapability = true;
        }
    });
    bool patched = false;
    for (const auto& [id, type] : facts.types) {
        if (type.opcode == spv::OpTypeImage && type.words.size() >= 9 && type.words[7] == 2 && type.words[8] != 0 &&
            !readTypes.contains(id)) {
            words[type.at + 8] = spv::ImageFormatUnknown;
            patched = true;
        }
    }
    if (patched && !hasCapability) {
        const std::uint32_t capability[] = {(2u << 16) | spv::OpCapability,
                                            spv::CapabilityStorageImageWriteWithoutFormat};
        words.insert(words.begin() + HeaderWords, std::begin(capability), std::end(capability));
    }
}

ModuleReflection reflectShaderModule(std::span<const std::uint32_t> words) {
    const ModuleFacts facts = readFacts(words);
    ModuleReflection reflection;
    for (const auto& [id, pointerTypeId, storageClass] : facts.variables) {
        const Instruction* pointer = findType(facts, pointerTypeId);
        if (pointer == nullptr || pointer->opcode != spv::OpTypePointer) {
            continue;
        }
        const Instruction* type = findType(facts, pointer->operand(3));
        if (type == nullptr) {
            continue;
        }
        if (storageClass == spv::StorageClassPushConstant) {
            if (type->opcode == spv::OpTypeStruct) {
                ReflectedBlock block = blockRecord(facts, *type);
                block.set = ShaderPushConstantSet;
                block.stride = 0;
                reflection.blocks.push_back(std::move(block));
            }
            continue;
        }
        if (!facts.bindings.contains(id)) {
            continue;
        }
        ShaderBindingReflection binding;
        binding.set = facts.descriptorSets.contains(id) ? facts.descriptorSets.at(id) : 0;
        binding.binding = facts.bindings.at(id);
        binding.count = 1;
        if (type->opcode == spv::OpTypeArray) {
            const auto length = facts.constants.find(type->operand(3));
            binding.count = length == facts.constants.end() ? 0 : length->second;
            type = findType(facts, type->operand(2));
        } else if (type->opcode == spv::OpTypeRuntimeArray) {
            binding.count = 0;
            type = findType(facts, type->operand(2));
        }
        if (type == nullptr) {
            continue;
        }
        switch (type->opcode) {
        case spv::OpTypeImage:
            binding.kind = imageKind(*type);
            break;
        case spv::OpTypeSampler:
            binding.kind = ShaderBindingKind::SAMPLER;
            break;
        case spv::OpTypeAccelerationStructureKHR:
            binding.kind = ShaderBindingKind::ACCELERATION_STRUCTURE;
            break;
        case spv::OpTypeStruct: {
            const std::uint32_t structId = type->words[1];
            const bool storage =
                facts.bufferBlocks.contains(structId) || storageClass == spv::StorageClassStorageBuffer;
            if (storage) {
                binding.kind = allMembersNonWritable(facts, *type) ? ShaderBindingKind::BUFFER
                                                                   : ShaderBindingKind::READ_WRITE_BUFFER;
            } else {
                binding.kind = ShaderBindingKind::CONSTANT_BUFFER;
            }
            ReflectedBlock block = blockRecord(facts, *type);
            if (!storage) {
                block.stride = 0;
            }
            block.set = binding.set;
            block.binding = binding.binding;
            reflection.blocks.push_back(std::move(block));
            break;
        }
        default:
            break;
        }
        reflection.bindings.push_back(binding);
    }
    std::sort(reflection.bindings.begin(), reflection.bindings.end(),
              [](const auto& a, const auto& b) { return std::tie(a.set, a.binding) < std::tie(b.set, b.binding); });
    // The push-constant set sorts last as a number; it comes first.
    std::sort(reflection.blocks.begin(), reflection.blocks.end(), [](const auto& a, const auto& b) {
        return std::tuple(a.set != ShaderPushConstantSet, a.set, a.binding) <
               std::tuple(b.set != ShaderPushConstantSet, b.set, b.binding);
    });
    return reflection;
}

namespace {

const char* kindName(ShaderBindingKind kind) {
    switch (kind) {
    case ShaderBindingKind::CONSTANT_BUFFER:
        return "CONSTANT_BUFFER";
    case ShaderBindingKind::FORMATTED_BUFFER:
        return "FORMATTED_BUFFER";
    case ShaderBindingKind::READ_WRITE_FORMATTED_BUFFER:
        return "READ_WRITE_FORMATTED_BUFFER";
    case ShaderBindingKind::TEXTURE:
        return "TEXTURE";
    case ShaderBindingKind::READ_WRITE_TEXTURE:
        return "READ_WRITE_TEXTURE";
    case ShaderBindingKind::SAMPLER:
        return "SAMPLER";
    case ShaderBindingKind::BUFFER:
        return "BUFFER";
    case ShaderBindingKind::READ_WRITE_BUFFER:
        return "READ_WRITE_BUFFER";
    case ShaderBindingKind::ACCELERATION_STRUCTURE:
        return "ACCELERATION_STRUCTURE";
    case ShaderBindingKind::UNKNOWN:
        break;
    }
    return "UNKNOWN";
}

std::string hexWord(std::uint32_t word) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x00000000";
    for (int i = 0; i < 8; ++i) {
        text[9 - i] = digits[(word >> (4 * i)) & 0xF];
    }
    return text;
}

std::string numberList(std::span<const std::uint32_t> values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text;
}

} // namespace

std::string shaderHeaderText(const std::string& name, const std::string& entryPoint, const std::string& source,
                             std::span<const std::uint32_t> words, const ModuleReflection& reflection) {
    std::string text = "// Generated by the shader build step from " + source + " (entry point " + entryPoint +
                       "); do not edit.\n#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
                       "#include \"vaelo/shader_reflection.h\"\n\n";
    text += "inline constexpr std::uint32_t " + name + "BlobSPIRV[] = {";
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i % 8 == 0 ? "\n    " : " ") + hexWord(words[i]) + ",";
    }
    text += "\n};\ninline constexpr std::uint64_t " + name + "BlobSPIRVSize = sizeof(" + name + "BlobSPIRV);\n\n";
    text += "// No DXIL compiler exists on this build machine: the Direct3D 12 blob is empty.\n";
    text += "inline constexpr const std::uint8_t* " + name + "BlobDXIL = nullptr;\n";
    text += "inline constexpr std::uint64_t " + name + "BlobDXILSize = 0;\n\n";

    text += "// (set, binding, kind, count) of every descriptor the module declares.\n";
    text += "inline constexpr std::array<Vaelo::ShaderBindingReflection, " +
            std::to_string(reflection.bindings.size()) + "> " + name + "Bindings = {{\n";
    for (const ShaderBindingReflection& binding : reflection.bindings) {
        text += "    {" + std::to_string(binding.set) + ", " + std::to_string(binding.binding) +
                ", Vaelo::ShaderBindingKind::" + kindName(binding.kind) + ", " + std::to_string(binding.count) + "},\n";
    }
    text += "}};\n";
    for (std::size_t i = 0; i < reflection.blocks.size(); ++i) {
        text += "inline constexpr std::uint32_t " + name + "Block" + std::to_string(i) + "Offsets[] = {" +
                numberList(reflection.blocks[i].offsets) + "};\n";
    }
    text += "// Member offsets and strides of the push-constant block, constant buffers and buffer records.\n";
    text += "inline constexpr std::array<Vaelo::ShaderBlockReflection, " + std::to_string(reflection.blocks.size()) +
            "> " + name + "Blocks = {{\n";
    for (std::size_t i = 0; i < reflection.blocks.size(); ++i) {
        const ReflectedBlock& block = reflection.blocks[i];
        text += "    {" +
                (block.set == ShaderPushConstantSet ? std::string("Vaelo::ShaderPushConstantSet")
                                                    : std::to_string(block.set)) +
                ", " + std::to_string(block.binding) + ", " + std::to_string(block.stride) + ", " + name + "Block" +
                std::to_string(i) + "Offsets},\n";
    }
    text += "}};\n";
    text += "inline constexpr Vaelo::ShaderReflection " + name + "Reflection = {" + name + "Bindings, " + name +
            "Blocks};\n";
    return text;
}

} // namespace Vaelo
