#pragma once

// What the shader build step embeds beside each SPIR-V blob: the descriptors the module declares
// and the layout of its blocks, so that tests can hold them against the host's descriptor-set
// classes and records (cmake/Shaders.cmake).

#include <cstdint>
#include <span>

namespace Vaelo {

// A descriptor as SPIR-V declares it. Structured and byte-address buffers are the same kind of
// storage buffer there, so one kind stands for both.
enum class ShaderBindingKind : std::uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    BUFFER = 7,
    READ_WRITE_BUFFER = 8,
    ACCELERATION_STRUCTURE = 11,
};

struct ShaderBindingReflection {
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    ShaderBindingKind kind = ShaderBindingKind::UNKNOWN;
    // Descriptors in the binding: 1, an array's length, or 0 for an array of unknown length.
    std::uint32_t count = 0;
};

// The set of the push-constant block.
inline constexpr std::uint32_t ShaderPushConstantSet = 0xFFFFFFFFu;

// The record of a constant buffer or push-constant block (its members), or of a structured
// buffer (its element, whose array stride is `stride`; 0 for the blocks).
struct ShaderBlockReflection {
    std::uint32_t set = 0;
    std::uint32_t binding = 0;
    std::uint32_t stride = 0;
    std::span<const std::uint32_t> offsets;
};

struct ShaderReflection {
    std::span<const ShaderBindingReflection> bindings;
    std::span<const ShaderBlockReflection> blocks;
};

} // namespace Vaelo
