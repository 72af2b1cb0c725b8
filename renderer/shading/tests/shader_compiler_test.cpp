// The shader compiler's calls into the compiler library (a fake here: no DirectX Shader Compiler
// on this machine) and the Direct3D 12 build of specialized raster shaders on top of it: the
// argument lists per format and profile, link names and libraries, the compiler's error text,
// the lines of creation failures, and the generated HLSL texts.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "raster_recording_device.h"
#include "shader_compiler_fake.h"
#include "vaelo/raster_shader.h"
#include "vaelo/raster_shader_uber.h"
#include "vaelo/shader_compiler.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using Arguments = std::vector<std::wstring>;

// Compiles the same text once per row, then compares the calls the fake recorded with the rows by
// index, so the order of the rows matters.
TEST(ShaderCompiler, ArgumentsFollowTheFormatAndProfile) {
    FakeShaderCompilerLibrary library;
    {
        // The inner scope destroys the compiler before the final count, since it holds objects of
        // the library for as long as it lives.
        ShaderCompiler compiler(&library);
        struct Row {
            RenderShaderFormat format;
            const wchar_t* profile;
            Arguments arguments;
        };
        // Under SPIR-V a "vs" profile adds the Y inversion, "lib_6_3" adds the target environment
        // and the ray tracing extension, and "ps_6_3" adds neither. "xlibvs" contains both words
        // and gets only the inversion, so "vs" takes precedence over "lib".
        const Row rows[] = {
            {RenderShaderFormat::DXIL, L"lib_6_3", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
            {RenderShaderFormat::SPIRV,
             L"vs_6_3",
             {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
            {RenderShaderFormat::SPIRV,
             L"lib_6_3",
             {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
              L"-fspv-extension=SPV_KHR_ray_tracing"}},
            {RenderShaderFormat::SPIRV, L"ps_6_3", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
            // "vs" anywhere, at least two characters; "lib" needs three.
            {RenderShaderFormat::SPIRV, L"vs", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
            {RenderShaderFormat::SPIRV,
             L"xlibvs",
             {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        };
        for (const Row& row : rows) {
            ShaderCompilerBlob* blob = nullptr;
            compiler.compile("float4 f() { return 0; }", L"VSMain", row.profile, row.format, blob);
            ASSERT_NE(blob, nullptr);
            // The source is 24 characters long, and the fake puts that length into its output.
            EXPECT_EQ(std::string(static_cast<const char*>(blob->bufferPointer()), blob->bufferSize()), "compiled 24");
            // The blob belongs to the caller; without this release the count at the end would not
            // be zero.
            blob->release();
        }
        // Any other format compiles nothing.
        ShaderCompilerBlob* blob = nullptr;
        // The pointer starts out null and must still be null afterwards. The size check below also
        // shows that this call never reached the fake's compile.
        compiler.compile("x", L"VSMain", L"lib_6_3", RenderShaderFormat::UNKNOWN, blob);
        EXPECT_EQ(blob, nullptr);

        const auto calls = library.compiles();
        ASSERT_EQ(calls.size(), std::size(rows));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].arguments, rows[i].arguments) << i;
            EXPECT_EQ(calls[i].sourceName, L"");
            EXPECT_EQ(calls[i].entryPoint, L"VSMain");
            EXPECT_EQ(calls[i].targetProfile, rows[i].profile);
            EXPECT_EQ(calls[i].source, "float4 f() { return 0; }");
        }
    }
    EXPECT_EQ(library.liveObjects(), 0);
}

// A compile or link error carries the compiler's text exactly; what the operation obtained is
// released all the same.
TEST(ShaderCompiler, ErrorsCarryTheCompilersText) {
    FakeShaderCompilerLibrary library;
    {
        ShaderCompiler compiler(&library);
        // The text ends in a newline, and the fake's buffer promises no terminator, so the message
        // must be cut by the buffer's size and keep that newline.
        library.compileError = "hlsl.hlsl:1:5: error: unknown type 'flaot4'\n";
        ShaderCompilerBlob* blob = nullptr;
        try {
            compiler.compile("flaot4 x;", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, blob);
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Shader compilation error: hlsl.hlsl:1:5: error: unknown type 'flaot4'\n");
        }
        // The throw leaves the output pointer untouched, so the caller has nothing to release.
        EXPECT_EQ(blob, nullptr);

        // Now the compile fails and its error text cannot be fetched either, so a fixed message
        // has to stand in for it.
        library.errorBufferFails = true;
        // The inner handler checks the message and rethrows, so that the outer macro still sees
        // the exception and its type.
        EXPECT_THROW(
            {
                try {
                    compiler.compile("flaot4 x;", L"PSMain", L"lib_6_3", RenderShaderFormat::DXIL, blob);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "Failed to get shader compiler error");
                    throw;
                }
            },
            std::runtime_error);
        library.errorBufferFails = false;

        // compileError is still set here, but a link consults only linkError. The text itself
        // begins with "error:", so the word appears twice in the expected message, which shows
        // that nothing is trimmed.
        library.linkError = "error: Cannot find definition of function RasterPS";
        ShaderCompilerBlob* libraries[2] = {};
        const std::wstring names[] = {L"a", L"b"};
        try {
            // With a count of zero nothing is registered, so the null entries are not touched; the
            // fake would dereference a null blob on registration. The link itself still runs and
            // fails.
            compiler.link(L"PSMain", L"ps_6_3", libraries, names, 0, blob);
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Shader compilation error: error: Cannot find definition of function RasterPS");
        }
    }
    // Reaching zero after three failed operations shows that linker, results, source blobs and
    // error blobs were released on the way out of each exception.
    EXPECT_EQ(library.liveObjects(), 0);
}

// Takes the creation steps one at a time: first the two made by the constructor, then the wrap,
// linker and register steps that compile and link perform on a working compiler.
TEST(ShaderCompiler, CreationFailuresPrintOneLineAndProduceNothing) {
    FakeShaderCompilerLibrary library;
    // Only the first creation fails. createUtils would succeed, yet utils is expected to be null
    // as well, so the constructor gives up after the first failure.
    library.createCompilerCode = ShaderCompilerCode(0x80070057u);
    ::testing::internal::CaptureStderr();
    {
        ShaderCompiler compiler(&library);
        EXPECT_EQ(compiler.compiler, nullptr);
        EXPECT_EQ(compiler.utils, nullptr);
        ShaderCompilerBlob* blob = nullptr;
        // Compiling without a compiler object must neither crash nor print. The captured text
        // below covers this call too and still holds just the constructor's line.
        compiler.compile("x", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, blob);
        EXPECT_EQ(blob, nullptr);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "DxcCreateInstance(DxcCompiler) failed with error code 0x80070057.\n");

    library.createCompilerCode = 0;
    // The letter in this code also pins the format: eight hexadecimal digits in upper case.
    library.createUtilsCode = ShaderCompilerCode(0x8007000Eu);
    ::testing::internal::CaptureStderr();
    { ShaderCompiler compiler(&library); }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "DxcCreateInstance(DxcUtils) failed with error code 0x8007000E.\n");

    library.createUtilsCode = 0;
    // Made only after both codes are back to zero, so it has its compiler and utils, and the
    // failures below come from later steps alone.
    ShaderCompiler compiler(&library);
    struct Row {
        // A pointer to member lets each row name the failure setting it switches on, so that one
        // loop body serves all three steps.
        ShaderCompilerCode FakeShaderCompilerLibrary::*code;
        const char* line;
    };
    const Row rows[] = {
        {&FakeShaderCompilerLibrary::pinnedCode, "CreateBlobFromPinned failed with error code 0x80004005.\n"},
        {&FakeShaderCompilerLibrary::createLinkerCode,
         "DxcCreateInstance(DxcLinker) failed with error code 0x80004005.\n"},
        {&FakeShaderCompilerLibrary::registerCode, "RegisterLibrary failed with error code 0x80004005.\n"},
    };
    ShaderCompilerBlob* libraryBlob = nullptr;
    // Wrapped before any row sets a failure, because the link in each round needs a valid blob,
    // even in the round where wrapping fails.
    ASSERT_FALSE(shaderCompilerFailed(compiler.utils->createBlobFromPinned("lib", 3, 0, libraryBlob)));
    for (const Row& row : rows) {
        library.*row.code = ShaderCompilerCode(0x80004005u);
        ::testing::internal::CaptureStderr();
        ShaderCompilerBlob* blob = nullptr;
        compiler.compile("x", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, blob);
        // A compile wraps its source but uses no linker, so it yields nothing in the pinnedCode
        // row and succeeds in the other two.
        EXPECT_EQ(blob == nullptr, row.code == &FakeShaderCompilerLibrary::pinnedCode);
        if (blob != nullptr) {
            blob->release();
            // Cleared so that the check after the link judges the link's result and not the
            // released blob of the compile.
            blob = nullptr;
        }
        const std::wstring name = L"RasterVSLibrary";
        // The library blob already exists, so linking needs no wrapping and succeeds in the
        // pinnedCode row. In the other rows it stops at creating the linker or at registering, and
        // leaves the pointer null.
        compiler.link(L"VSMain", L"vs_6_3", &libraryBlob, &name, 1, blob);
        // Only wrapping concerns compiles alone.
        EXPECT_EQ(blob != nullptr, row.code == &FakeShaderCompilerLibrary::pinnedCode);
        if (blob != nullptr) {
            blob->release();
        }
        // In each row one of the two calls fails and the other succeeds, so the capture must equal
        // that single line.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
        // Switched off again so that the next row meets only its own failure.
        library.*row.code = 0;
    }
    // The test made this blob itself through utils, so no link releases it.
    libraryBlob->release();
    // Without a library (any platform but Windows) nothing is made and nothing said.
    ::testing::internal::CaptureStderr();
    ShaderCompiler none(nullptr);
    EXPECT_EQ(none.compiler, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The generated texts for all-zero words but the flags: with flag bit 3 the flat colour is the
// smooth one; without it, a non-interpolated input and output.
TEST(RasterShaderHLSL, TextsGiveTheLibrariesTheDescriptionsWords) {
    // The expected texts are put together from pieces that both cases share, and compared
    // character for character; a change of spacing in the generator shows up here too.
    const std::string preamble = "uint select_uint(bool cond, uint val1, uint val2) {\n    return select(cond, val1, "
                                 "val2);\n}\nint select_int(bool cond, int val1, int val2) {\n    return select(cond, "
                                 "val1, val2);\n}\n typedef uint RenderFlags;\n    struct RenderParams {\n        uint "
                                 "ccL;\n        uint ccH;\n        uint omL;\n        uint omH;\n        RenderFlags "
                                 "flags;\n    };\n\n";
    // Stops before the closing parenthesis of VSMain, because the smooth case closes it at once
    // while the flat case first adds one more output.
    const std::string vertexHead =
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out "
        "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in "
        "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 "
        "oSmoothColor : COLOR0";
    // The call passes oFlatColor in both cases, so the smooth text has to declare it as a local
    // variable in place of an output.
    const std::string vertexTail =
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";
    // Left open after the smooth colour, so that the flat case can put its extra input before the
    // outputs.
    const std::string pixelHead = "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out "
                                  "float4, out float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : "
                                  "SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0";
    const std::string pixelOutputs = ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    const std::string pixelTail =
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
        "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
        "pixelAlpha = resultAlpha;}";

    ShaderDescription smooth;
    smooth.flags = 8;
    // The words are assigned with omL and omH first, unlike the order of the struct's fields, and
    // flags is written without the U suffix.
    const std::string smoothParams = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL "
                                     "= 0U;rp.ccH = 0U;rp.flags = 8;; return rp; }";
    const SpecializedHLSL smoothTexts = RasterShader::writeSpecializedHLSL(smooth);
    EXPECT_EQ(smoothTexts.vertex, preamble + smoothParams + vertexHead + ") { float4 oFlatColor;" + vertexTail);
    // The local copy follows pixelOutputs because that piece ends with the opening brace of the
    // body.
    EXPECT_EQ(smoothTexts.pixel, preamble + smoothParams + pixelHead + pixelOutputs +
                                     "float4 vertexFlatColor = vertexSmoothColor;" + pixelTail);

    // The values follow the order ccL, ccH, omL, omH, flags. Each word is different, so a swapped
    // pair would show, and 0xFFFFFFFF and 0x80000000 must print as 4294967295 and 2147483648, not
    // as negative numbers. The low digit of the flags is 6, binary 0110, so bit 3 is clear.
    const ShaderDescription flat = {0xFFFFFFFFu, 1, 0x80000000u, 0x00300000u, 0x20000006u};
    const std::string flatParams = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 2147483648U;rp.omH = "
                                   "3145728U;rp.ccL = 4294967295U;rp.ccH = 1U;rp.flags = 536870918;; return rp; }";
    const SpecializedHLSL flatTexts = RasterShader::writeSpecializedHLSL(flat);
    EXPECT_EQ(flatTexts.vertex,
              preamble + flatParams + vertexHead + ", out float4 oFlatColor : COLOR1) {" + vertexTail);
    EXPECT_EQ(flatTexts.pixel, preamble + flatParams + pixelHead +
                                   ", nointerpolation in float4 vertexFlatColor : COLOR1" + pixelOutputs + pixelTail);
}

// The Direct3D 12 build against the fake compiler on the recording mock device: both texts
// compiled as libraries, linked with the vertex library and the pixel library of the sample
// count under their names, shaders made from the linked blobs, everything released.
TEST(RasterShaderDXIL, CompilesAndLinksWithTheLibraryOfTheSampleCount) {
    RasterMockFixture fixture;
    FakeShaderCompilerLibrary library;
    RasterShaderUber uber(&fixture.device, RenderShaderFormat::DXIL, RenderMultisampling{}, fixture.library, 1);
    // The uber shader lends its pipeline layout to the builds below. Waiting here keeps its own
    // pipelines from arriving on the device between the two counts taken in the loop.
    uber.waitForPipelineCreation();
    static const char vertexLibrary[] = "VS library";
    static const char pixelLibrary[] = "PS library";
    static const char pixelLibraryMS[] = "PS library MS";
    RasterSpecializationModules modules;
    // One less than sizeof leaves out the terminating zero. The fake copies every byte, so a kept
    // zero would break the comparison with "VS library" below.
    modules.source.vertexLibrary = {vertexLibrary, sizeof(vertexLibrary) - 1};
    modules.source.pixelLibrary = {pixelLibrary, sizeof(pixelLibrary) - 1};
    modules.source.pixelLibraryMS = {pixelLibraryMS, sizeof(pixelLibraryMS) - 1};
    {
        ShaderCompiler compiler(&library);
        ShaderDescription description;
        description.omL = 0x10 | 0x20;
        description.flags = 8;
        // One sample must select the plain pixel library, and four samples the MS one.
        for (const std::uint32_t samples : {1u, 4u}) {
            SCOPED_TRACE(samples);
            RenderMultisampling multisampling;
            multisampling.sampleCount = samples;
            const std::size_t pipelinesBefore = fixture.device.pipelines().size();
            const RasterShader shader(&fixture.device, description, uber.pipelineLayout.get(), RenderShaderFormat::DXIL,
                                      multisampling, &compiler, modules);
            ASSERT_NE(shader.pipeline, nullptr);
            const auto compiles = library.compiles();
            ASSERT_GE(compiles.size(), 2u);
            const SpecializedHLSL texts = RasterShader::writeSpecializedHLSL(description);
            // The fake's list grows over the rounds, to two compiles and then four, so the latest
            // build is read from the end: vertex second to last, pixel last. The size check before
            // it keeps the subtraction from wrapping around.
            const auto& vertexCompile = compiles[compiles.size() - 2];
            const auto& pixelCompile = compiles.back();
            EXPECT_EQ(vertexCompile.source, texts.vertex);
            EXPECT_EQ(vertexCompile.entryPoint, L"VSMain");
            EXPECT_EQ(vertexCompile.targetProfile, L"lib_6_3");
            EXPECT_EQ(vertexCompile.arguments, (Arguments{L"-Qstrip_debug", L"-Qstrip_reflect"}));
            EXPECT_EQ(pixelCompile.source, texts.pixel);
            EXPECT_EQ(pixelCompile.entryPoint, L"PSMain");
            EXPECT_EQ(pixelCompile.targetProfile, L"lib_6_3");

            const auto links = library.links();
            ASSERT_GE(links.size(), 2u);
            const auto& vertexLink = links[links.size() - 2];
            const auto& pixelLink = links.back();
            EXPECT_EQ(vertexLink.entryPoint, L"VSMain");
            EXPECT_EQ(vertexLink.targetProfile, L"vs_6_3");
            // The freshly compiled entry library comes first and the prebuilt one second; the
            // registered blobs must follow the same order.
            EXPECT_EQ(vertexLink.names, (Arguments{L"RasterVSEntry", L"RasterVSLibrary"}));
            ASSERT_EQ(vertexLink.registered.size(), 2u);
            // The bytes are the output of this round's vertex compile, which ties the link to the
            // text generated above.
            EXPECT_EQ(vertexLink.registered[0].second, "compiled " + std::to_string(texts.vertex.size()));
            EXPECT_EQ(vertexLink.registered[1].second, "VS library");
            EXPECT_EQ(pixelLink.entryPoint, L"PSMain");
            EXPECT_EQ(pixelLink.targetProfile, L"ps_6_3");
            EXPECT_EQ(pixelLink.names, (Arguments{L"RasterPSEntry", L"RasterPSLibrary"}));
            ASSERT_EQ(pixelLink.registered.size(), 2u);
            EXPECT_EQ(pixelLink.registered[1].second, samples == 4 ? "PS library MS" : "PS library");

            const auto pipelines = fixture.device.pipelines();
            ASSERT_EQ(pipelines.size(), pipelinesBefore + 1);
            const auto& pipeline = pipelines.back();
            EXPECT_EQ(pipeline.vertexShader.entryPoint, "VSMain");
            EXPECT_EQ(pipeline.vertexShader.format, RenderShaderFormat::DXIL);
            // Only the length is compared. With a vertex text of 1000 characters the linked blob
            // would read "linked compiled 1000 VS library", which is 31 bytes.
            EXPECT_EQ(pipeline.vertexShader.size,
                      ("linked compiled " + std::to_string(texts.vertex.size()) + " VS library").size());
            EXPECT_EQ(pipeline.pixelShader.entryPoint, "PSMain");
            EXPECT_EQ(pipeline.desc.pipelineLayout, uber.pipelineLayout.get());
            EXPECT_TRUE(pipeline.desc.depthEnabled);
            EXPECT_TRUE(pipeline.desc.depthWriteEnabled);
            EXPECT_EQ(pipeline.desc.multisampling.sampleCount, samples);
            // Checked while the shader is still alive: it keeps no blob, result or linker once its
            // constructor has returned.
            EXPECT_EQ(library.liveObjects(), 2); // the compiler's own two objects
        }

        // A compile error escapes the build with the compiler's text and leaks nothing.
        library.compileError = "error: X";
        // The constructor throws, so no shader exists to clean up after itself. Whatever the build
        // had obtained must be released on the way out, which the count at the end of the test
        // confirms.
        EXPECT_THROW(RasterShader(&fixture.device, description, uber.pipelineLayout.get(), RenderShaderFormat::DXIL,
                                  RenderMultisampling{}, &compiler, modules),
                     std::runtime_error);
        // Cleared so that the next build can fail only at wrapping.
        library.compileError.reset();
        // A library that cannot be wrapped builds nothing.
        library.pinnedCode = ShaderCompilerCode(0x80004005u);
        ::testing::internal::CaptureStderr();
        // This failure does not throw; the shader is constructed without a pipeline. Two texts
        // would need wrapping, yet one line is expected, so the build stops at the first.
        const RasterShader unwrapped(&fixture.device, description, uber.pipelineLayout.get(), RenderShaderFormat::DXIL,
                                     RenderMultisampling{}, &compiler, modules);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "CreateBlobFromPinned failed with error code 0x80004005.\n");
        EXPECT_EQ(unwrapped.pipeline, nullptr);
        library.pinnedCode = 0;
    }
    // Taken after the compiler is gone, so its own two objects no longer count, and anything left
    // by the four builds, including the two that failed, would show.
    EXPECT_EQ(library.liveObjects(), 0);
}

} // namespace
