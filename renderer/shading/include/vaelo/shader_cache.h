#pragma once

// Specialized raster shaders by description. The full sync submits the description of every
// draw call that is not a fill; each distinct description is queued once, "Vaelo Shader"
// compile threads build its specialized shader in the background, and the workload thread draws
// with the ubershader (which the cache also owns) until the shader is published. Submitting
// never blocks on a build.
//
// Threads: the thread that owns the renderer state calls `setup`, `submit`, `discardAndWait` and
// `reset`; the workload thread calls `getSpecializedShader` and `getUbershader`; the inspector
// `specializedShaderCount`. `requestedMutex`, `descriptionQueueMutex` and `specializedMutex` are
// never held together. What the compile threads read without a lock (device, ubershader,
// format, multisampling, compiler, modules, builder) changes only in `setup`, which runs only
// while every compile thread waits on the queue (after `discardAndWait`). Pointers handed out
// by `getSpecializedShader` and `getUbershader` stay valid until `reset`, the next `setup` or
// destruction, which run only once the workload and present threads have finished with them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vaelo/raster_shader.h"
#include "vaelo/raster_shader_uber.h"
#include "vaelo/render_device.h"
#include "vaelo/shader_compiler.h"
#include "vaelo/shader_description.h"

namespace Vaelo {

struct ShaderLibrary;

class ShaderCache {
public:
    // Builds the specialized shader of one description on a compile thread; null when the build
    // failed. The default builds a `RasterShader` from the cache's set-up and counts one without
    // a pipeline as failed.
    using Builder = std::function<std::unique_ptr<RasterShader>(const ShaderDescription&)>;

    // What the application passes for a machine with `hardwareThreads` threads (at least 1):
    // half of them for compiling, all but two for the ubershader's pipelines, at least one each.
    static std::uint32_t compileThreadCountFor(std::uint32_t hardwareThreads);
    static std::uint32_t ubershaderThreadCountFor(std::uint32_t hardwareThreads);

    // Starts the compile threads, which wait for descriptions. Throws std::system_error when a
    // thread cannot be started, after stopping those that were. `builder` replaces the default
    // build (tests).
    ShaderCache(std::uint32_t compileThreadCount, std::uint32_t uberThreadCount, Builder builder = {});
    // Stops and joins the compile threads, then releases the shaders and the ubershader.
    ~ShaderCache();
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

    // Replaces the ubershader (its pipelines are made on its own threads; the old one is joined
    // first) and, for SPIR-V, parses the specialization modules again.
    void setup(RenderDevice* device, RenderShaderFormat shaderFormat, const ShaderLibrary& library,
               const RenderMultisampling& multisampling);
    // The modules every later `setup` parses instead of the embedded ones (tests hand in broken
    // ones); null-free pointers that must stay valid while the cache may use them.
    void setSpecializationModuleSource(const RasterShaderModules& modules);

    // Queues the description for a compile thread unless it was requested since the last `reset`.
    void submit(const ShaderDescription& description);
    // The published shader of the description, or null while it is queued or building, after its
    // build failed or when it was never submitted.
    RasterShader* getSpecializedShader(const ShaderDescription& description);
    // Null before the first `setup`.
    RasterShaderUber* getUbershader();
    std::uint32_t specializedShaderCount();
    // Drops every queued description (they stay requested) and returns once no compile thread is
    // busy.
    void discardAndWait();
    // Destroys every specialized shader and forgets every requested description.
    void reset();
    // Nothing queued and no compile thread busy: every description submitted so far has been
    // built, published or failed (tests poll this; it never blocks).
    bool isIdle();

    // One compile thread. `running` is raised before the thread starts (so that a cache destroyed
    // at once cannot lower it before the thread would raise it) and lowered only by the
    // destructor, under `descriptionQueueMutex`.
    struct CompilationThread {
        explicit CompilationThread(ShaderCache* cache);
        ~CompilationThread();
        CompilationThread(const CompilationThread&) = delete;
        CompilationThread& operator=(const CompilationThread&) = delete;
        void loop();

        ShaderCache* cache = nullptr;
        std::thread thread;
        std::atomic<bool> running = false;
    };

private:
    std::unique_ptr<RasterShader> buildShader(const ShaderDescription& description);
    // Builds and publishes one description; nothing escapes, a failure prints one line.
    void compile(const ShaderDescription& description);

    RenderDevice* device = nullptr;
    std::unique_ptr<RasterShaderUber> ubershader;
    RasterSpecializationModules specializationModules;
    std::mutex requestedMutex;
    std::deque<ShaderDescription> descriptionQueue;
    std::mutex descriptionQueueMutex;
    std::int32_t busyThreadCount = 0;
    std::condition_variable descriptionQueueChanged;
    std::unordered_map<std::uint64_t, bool> requestedDescriptions;
    std::unordered_map<std::uint64_t, std::unique_ptr<RasterShader>> specializedShaders;
    std::mutex specializedMutex;
    std::vector<std::unique_ptr<CompilationThread>> compilationThreads;
    std::uint32_t threadCount = 0;
    std::uint32_t uberThreadCount = 0;
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
    std::unique_ptr<ShaderCompiler> shaderCompiler;
    RenderMultisampling multisampling;
    Builder builder;
    std::optional<RasterShaderModules> moduleSource;
};

} // namespace Vaelo
