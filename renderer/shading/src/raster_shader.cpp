/*
 * Builds one pipeline specialized for a single shader description, with the description's words
 * fixed in the shader code instead of read at draw time. For SPIR-V, modules parsed beforehand are
 * patched with the words as specialization constants. For DXIL, a small HLSL entry point holding
 * the words is compiled and linked against a prebuilt library. parseSpecializationModules has to
 * fill the shared module set before any build uses it. Both routes end in the same pipeline
 * creation, and any failure on the way leaves the shader without a pipeline.
 */
#include "vaelo/raster_shader.h"

#include <cstdio>
#include <string_view>

#include "platform/thread_exit.h"
#include "shaders/RasterSpecFlatIndexedMSPS.h"
#include "shaders/RasterSpecFlatIndexedPS.h"
#include "shaders/RasterSpecFlatMSPS.h"
#include "shaders/RasterSpecFlatPS.h"
#include "shaders/RasterSpecFlatVS.h"
#include "shaders/RasterSpecIndexedMSPS.h"
#include "shaders/RasterSpecIndexedPS.h"
#include "shaders/RasterSpecMSPS.h"
#include "shaders/RasterSpecPS.h"
#include "shaders/RasterSpecVS.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/shader_compiler.h"
#include "vaelo/spirv_optimizer.h"

namespace Vaelo {

namespace {

// Mask 0x8 within the description's flags word. It decides the vertex module, the pixel module and
// the generated HLSL interface, so these agree only while all of them test it through
// smoothShading.
constexpr std::uint32_t FlagSmoothShading = 1u << 3;

bool smoothShading(const ShaderDescription& description) {
    return (description.flags & FlagSmoothShading) != 0;
}

// Each compile thread's SPIR-V scratch, made by its first build and reused by every later one,
// so that repeated builds on a thread allocate nothing new: the five specialization-constant
// records (SpecIds 0 to 4, one word each) and the two output modules.
struct SpirvBuildScratch {
    // Each record is a SpecId followed by its value. The ids never change after construction; a
    // build overwrites just the values.
    SpirvSpecConstant constants[5] = {{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}};
    std::vector<std::uint8_t> vertexOutput;
    std::vector<std::uint8_t> pixelOutput;
};

SpirvBuildScratch& spirvBuildScratch() {
    return platform::thread_object<SpirvBuildScratch>();
}

// Opens both generated sources. RasterVS and RasterPS in the linked libraries take RenderParams as
// an argument, so its fields must keep the order and types those libraries were built with.
constexpr std::string_view HLSLPreamble = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                                          "    return select(cond, val1, val2);\n"
                                          "}\n"
                                          "int select_int(bool cond, int val1, int val2) {\n"
                                          "    return select(cond, val1, val2);\n"
                                          "}\n"
                                          " typedef uint RenderFlags;\n"
                                          "    struct RenderParams {\n"
                                          "        uint ccL;\n"
                                          "        uint ccH;\n"
                                          "        uint omL;\n"
                                          "        uint omH;\n"
                                          "        RenderFlags flags;\n"
                                          "    };\n"
                                          "\n";

} // namespace

// The size comes from sizeof, so the blob must be visible as a true array; through a pointer this
// would give the pointer's size.
#define VAELO_RASTER_MODULE(name)                                                                                      \
    RasterShaderModules::Spirv {                                                                                       \
        name##BlobSPIRV, sizeof(name##BlobSPIRV)                                                                       \
    }

// Fills the SPIR-V table in the order that vertexModuleSlot and pixelModuleSlot index: smooth
// vertex, flat vertex, smooth pixel, smooth multisampled pixel, flat pixel, flat multisampled
// pixel. Both branches must keep that order, or a build would silently specialize the wrong
// module. Texture indexing affects the pixel entries alone; the vertex modules are the same in
// both branches.
RasterShaderModules RasterShaderModules::embedded(bool indexedTextureArrays) {
    RasterShaderModules modules;
    if (indexedTextureArrays) {
        modules.spirv = {VAELO_RASTER_MODULE(RasterSpecVS),
                         VAELO_RASTER_MODULE(RasterSpecFlatVS),
                         VAELO_RASTER_MODULE(RasterSpecIndexedPS),
                         VAELO_RASTER_MODULE(RasterSpecIndexedMSPS),
                         VAELO_RASTER_MODULE(RasterSpecFlatIndexedPS),
                         VAELO_RASTER_MODULE(RasterSpecFlatIndexedMSPS)};
    } else {
        modules.spirv = {VAELO_RASTER_MODULE(RasterSpecVS),     VAELO_RASTER_MODULE(RasterSpecFlatVS),
                         VAELO_RASTER_MODULE(RasterSpecPS),     VAELO_RASTER_MODULE(RasterSpecMSPS),
                         VAELO_RASTER_MODULE(RasterSpecFlatPS), VAELO_RASTER_MODULE(RasterSpecFlatMSPS)};
    }
    // No DXIL compiler exists where the program is built without Direct3D 12: the DXIL raster
    // libraries are those of the shader build step, empty here.
    modules.vertexLibrary = {RasterSpecVSBlobDXIL, RasterSpecVSBlobDXILSize};
    modules.pixelLibrary = {RasterSpecPSBlobDXIL, RasterSpecPSBlobDXILSize};
    modules.pixelLibraryMS = {RasterSpecMSPSBlobDXIL, RasterSpecMSPSBlobDXILSize};
    return modules;
}

#undef VAELO_RASTER_MODULE

std::uint32_t RasterShader::vertexModuleSlot(const ShaderDescription& description) {
    return smoothShading(description) ? 0 : 1;
}

// The pixel modules follow the two vertex modules, as a smooth pair and then a flat pair, each
// with the multisampled module second. Flat shading with 4 samples gives 4 + 1 = slot 5; smooth
// shading with 1 sample gives 2 + 0 = slot 2.
std::uint32_t RasterShader::pixelModuleSlot(const ShaderDescription& description,
                                            const RenderMultisampling& multisampling) {
    const bool multisampled = multisampling.sampleCount >= 2;
    return (smoothShading(description) ? 2 : 4) + (multisampled ? 1 : 0);
}

// Reports failure only by leaving the pipeline unset, so a caller has to test for it before
// drawing. That covers a null device or layout, a format other than SPIR-V or DXIL, DXIL without a
// compiler, and a shader that could not be made.
RasterShader::RasterShader(RenderDevice* device, const ShaderDescription& description,
                           const RenderPipelineLayout* pipelineLayout, RenderShaderFormat shaderFormat,
                           const RenderMultisampling& multisampling, ShaderCompiler* shaderCompiler,
                           const RasterSpecializationModules& specializationModules)
    : description(description) {
    if (device == nullptr || pipelineLayout == nullptr) {
        return;
    }
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    bool created = false;
    if (shaderFormat == RenderShaderFormat::SPIRV) {
        created = createShadersSPIRV(device, multisampling, specializationModules, vertexShader, pixelShader);
    } else if (shaderFormat == RenderShaderFormat::DXIL && shaderCompiler != nullptr) {
        created =
            createShadersDXIL(device, multisampling, *shaderCompiler, specializationModules, vertexShader, pixelShader);
    }
    // A true result means only that both shaders were requested from the device, so the pointers
    // are tested as well.
    if (!created || vertexShader == nullptr || pixelShader == nullptr) {
        return;
    }
    RasterPipelineCreation creation;
    creation.device = device;
    creation.pipelineLayout = pipelineLayout;
    // The record holds plain pointers. The two shaders belong to this constructor and are released
    // when it returns, after the pipeline has been created from them.
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.options = description.pipelineOptions();
    creation.multisampling = multisampling;
    pipeline = createRasterPipeline(creation);
}

// Specializes both modules before asking the device for either shader, so a failure in the pixel
// module leaves both output pointers untouched.
bool RasterShader::createShadersSPIRV(RenderDevice* device, const RenderMultisampling& multisampling,
                                      const RasterSpecializationModules& modules,
                                      std::unique_ptr<RenderShader>& vertexShader,
                                      std::unique_ptr<RenderShader>& pixelShader) const {
    const std::uint32_t vertexSlot = vertexModuleSlot(description);
    const std::uint32_t pixelSlot = pixelModuleSlot(description, multisampling);
    // A slot whose module did not parse is refused here, before its unusable contents reach the
    // optimizer.
    if (!modules.parsed[vertexSlot] || !modules.parsed[pixelSlot]) {
        return false;
    }
    SpirvBuildScratch& scratch = spirvBuildScratch();
    // The scratch still holds the words of this thread's previous build, so all five values must
    // be written each time. The index is the SpecId declared in the shaders: the om words come
    // first here, whereas RenderParams starts with the cc words.
    scratch.constants[0].values[0] = description.omL;
    scratch.constants[1].values[0] = description.omH;
    scratch.constants[2].values[0] = description.ccL;
    scratch.constants[3].values[0] = description.ccH;
    scratch.constants[4].values[0] = description.flags;
    // The vertex modules declare no combiner words; the optimizer passes SpecIds 2 and 3 over.
    if (!SpirvOptimizer::specialize(modules.shaders[vertexSlot], scratch.constants, 5, scratch.vertexOutput, true) ||
        !SpirvOptimizer::specialize(modules.shaders[pixelSlot], scratch.constants, 5, scratch.pixelOutput, true)) {
        return false;
    }
    // These bytes lie in the thread's scratch and last only until the next build on the same
    // thread overwrites them.
    vertexShader = device->createShader(scratch.vertexOutput.data(), scratch.vertexOutput.size(), "VSMain",
                                        RenderShaderFormat::SPIRV);
    pixelShader = device->createShader(scratch.pixelOutput.data(), scratch.pixelOutput.size(), "PSMain",
                                       RenderShaderFormat::SPIRV);
    return true;
}

// Wraps the prebuilt libraries, compiles the two generated entry points, then links each entry
// with its library into a complete shader. Each stage is checked before the next one starts, and
// the blob references release what was made when the function returns early.
bool RasterShader::createShadersDXIL(RenderDevice* device, const RenderMultisampling& multisampling,
                                     ShaderCompiler& shaderCompiler, const RasterSpecializationModules& modules,
                                     std::unique_ptr<RenderShader>& vertexShader,
                                     std::unique_ptr<RenderShader>& pixelShader) const {
    if (shaderCompiler.utils == nullptr) {
        return false;
    }
    const SpecializedHLSL texts = writeSpecializedHLSL(description);
    const RasterShaderModules::Bytes& pixelBytes =
        multisampling.sampleCount >= 2 ? modules.source.pixelLibraryMS : modules.source.pixelLibrary;

    // The libraries are wrapped where they lie, without a copy.
    const auto wrap = [&](const RasterShaderModules::Bytes& bytes, ShaderCompilerReference<ShaderCompilerBlob>& blob) {
        // A pinned blob refers to the caller's memory, so the library bytes must outlive every use
        // of the blob.
        const ShaderCompilerCode code = shaderCompiler.utils->createBlobFromPinned(
            bytes.data, static_cast<std::uint32_t>(bytes.size), 0, blob.out());
        if (shaderCompilerFailed(code) || blob.get() == nullptr) {
            blob.take();
            // The cast to 32 bits comes first because unsigned long can have 64: a negative code
            // would otherwise be sign-extended and print as 0xFFFFFFFF80004005 instead of
            // 0x80004005.
            std::fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n",
                         static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
            return false;
        }
        return true;
    };
    ShaderCompilerReference<ShaderCompilerBlob> vertexLibrary;
    ShaderCompilerReference<ShaderCompilerBlob> pixelLibrary;
    if (!wrap(modules.source.vertexLibrary, vertexLibrary) || !wrap(pixelBytes, pixelLibrary)) {
        return false;
    }

    ShaderCompilerReference<ShaderCompilerBlob> vertexEntry;
    ShaderCompilerReference<ShaderCompilerBlob> pixelEntry;
    // The target is a library profile because the sources only declare RasterVS and RasterPS. A vs
    // or ps target would need their bodies at this point; a library leaves the calls open for the
    // linker.
    shaderCompiler.compile(texts.vertex, L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, vertexEntry.out());
    shaderCompiler.compile(texts.pixel, L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, pixelEntry.out());
    // Success is judged by the blobs: one that is still null means its compilation produced
    // nothing to link.
    if (vertexEntry.get() == nullptr || pixelEntry.get() == nullptr) {
        return false;
    }

    ShaderCompilerReference<ShaderCompilerBlob> vertexLinked;
    ShaderCompilerReference<ShaderCompilerBlob> pixelLinked;
    {
        // The entry and library arrays are matched by position, so each name must stay at the
        // index of its blob. The link target is now a real stage profile, which turns the pair
        // into a shader a pipeline can use.
        ShaderCompilerBlob* const libraries[] = {vertexEntry.get(), vertexLibrary.get()};
        const std::wstring names[] = {L"RasterVSEntry", L"RasterVSLibrary"};
        shaderCompiler.link(L"VSMain", L"vs_6_3", libraries, names, 2, vertexLinked.out());
    }
    {
        ShaderCompilerBlob* const libraries[] = {pixelEntry.get(), pixelLibrary.get()};
        const std::wstring names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
        shaderCompiler.link(L"PSMain", L"ps_6_3", libraries, names, 2, pixelLinked.out());
    }
    if (vertexLinked.get() == nullptr || pixelLinked.get() == nullptr) {
        return false;
    }
    vertexShader = device->createShader(vertexLinked.get()->bufferPointer(), vertexLinked.get()->bufferSize(), "VSMain",
                                        RenderShaderFormat::DXIL);
    pixelShader = device->createShader(pixelLinked.get()->bufferPointer(), pixelLinked.get()->bufferSize(), "PSMain",
                                       RenderShaderFormat::DXIL);
    return true;
}

// Writes the vertex and pixel sources around a shared opening that defines getRenderParams with
// this description's values. The text from toHLSL must declare a variable called rp, since the
// function closes by returning it. Smooth and flat shading differ in whether a second colour,
// COLOR1, passes between the stages, and both sources must make the same choice or their
// interfaces will not match.
SpecializedHLSL RasterShader::writeSpecializedHLSL(const ShaderDescription& description) {
    const bool smooth = smoothShading(description);
    std::string parameters;
    parameters += HLSLPreamble;
    parameters += "RenderParams getRenderParams() {";
    parameters += description.toHLSL();
    parameters += "; return rp; }";

    SpecializedHLSL texts;
    // This is a copy because the pixel source needs the same text; the move further down has to
    // remain its last use.
    texts.vertex = parameters;
    texts.vertex += "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                    "float4, out float4);"
                    "[shader(\"vertex\")]"
                    "void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in float4 iColor : "
                    "COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
                    "oSmoothColor : COLOR0";
    // RasterVS writes a flat colour in either mode. For smooth shading it goes to a local variable
    // and is dropped, which saves an interpolator.
    texts.vertex += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    texts.vertex +=
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    texts.pixel = std::move(parameters);
    texts.pixel += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
                   "[shader(\"pixel\")]"
                   "void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 "
                   "vertexSmoothColor : COLOR0";
    if (!smooth) {
        // Without nointerpolation the flat colour would be blended across the triangle; with it,
        // the value of a single vertex is used throughout.
        texts.pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    // SV_TARGET1 is not a second render target here, as the pipeline has only one. It feeds the
    // SRC1 blend factors chosen when alphaBlend is set.
    texts.pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smooth) {
        // RasterPS expects both colours, so the interpolated one also serves as the flat one.
        texts.pixel += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    texts.pixel += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                   "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
                   "pixelColor = resultColor;   pixelAlpha = resultAlpha;}";
    return texts;
}

// Prepares the module set that later builds only read. A parse failure is recorded per slot and
// stops nothing else: if slot 5 fails, only flat multisampled SPIR-V builds are refused.
void RasterShader::parseSpecializationModules(RasterSpecializationModules& modules, const RasterShaderModules& source) {
    modules.source = source;
    for (std::uint32_t i = 0; i < RasterShaderModules::SpirvModuleCount; ++i) {
        modules.parsed[i] = modules.shaders[i].parse(source.spirv[i].words, source.spirv[i].byteSize);
    }
}

} // namespace Vaelo
