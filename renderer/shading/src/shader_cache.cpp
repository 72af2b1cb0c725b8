#include "vaelo/shader_cache.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <utility>

#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_library.h"
#include "vaelo/thread.h"

namespace Vaelo {

std::uint32_t ShaderCache::compileThreadCountFor(std::uint32_t hardwareThreads) {
    return hardwareThreads >= 2 ? hardwareThreads / 2 : 1;
}

std::uint32_t ShaderCache::ubershaderThreadCountFor(std::uint32_t hardwareThreads) {
    return hardwareThreads >= 4 ? hardwareThreads - 2 : 1;
}

ShaderCache::ShaderCache(std::uint32_t compileThreadCount, std::uint32_t uberThreadCount, Builder builder)
    : busyThreadCount(static_cast<std::int32_t>(compileThreadCount)), threadCount(compileThreadCount),
      uberThreadCount(uberThreadCount),
      // The compiler serves only Direct3D 12's specialised shaders, which a build that carries no
      // Direct3D 12 shaders never makes: it goes without one (and its libraries are not loaded).
      shaderCompiler(ShaderLibrary::carriesShaderFormat(RenderShaderFormat::DXIL) ? std::make_unique<ShaderCompiler>()
                                                                                  : nullptr),
      builder(std::move(builder)) {
    // A thread that fails to start throws out of the constructor; the threads already in the
    // list are then stopped and joined as the list is destroyed, before the queue's mutex and
    // condition variable.
    compilationThreads.reserve(compileThreadCount);
    for (std::uint32_t i = 0; i < compileThreadCount; ++i) {
        compilationThreads.push_back(std::make_unique<CompilationThread>(this));
    }
}

ShaderCache::~ShaderCache() {
    // One after another; each stop wakes every thread, and the others go back to waiting.
    compilationThreads.clear();
    shaderCompiler.reset();
    specializedShaders.clear();
    requestedDescriptions.clear();
    descriptionQueue.clear();
    specializationModules = {};
    ubershader.reset();
}

void ShaderCache::setup(RenderDevice* newDevice, RenderShaderFormat newShaderFormat, const ShaderLibrary& library,
                        const RenderMultisampling& newMultisampling) {
    device = newDevice;
    shaderFormat = newShaderFormat;
    multisampling = newMultisampling;
    ubershader.reset();
    ubershader = std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, library, uberThreadCount);

    specializationModules = {};
    if (device == nullptr) {
        return;
    }
    const RasterShaderModules source =
        moduleSource
            ? *moduleSource
            : RasterShaderModules::embedded(textureArrayLength(device->getCapabilities()) == TextureArrayLengthIndexed);
    if (shaderFormat == RenderShaderFormat::SPIRV) {
        RasterShader::parseSpecializationModules(specializationModules, source);
    } else {
        specializationModules.source = source;
    }
}

void ShaderCache::setSpecializationModuleSource(const RasterShaderModules& modules) {
    moduleSource = modules;
}

void ShaderCache::submit(const ShaderDescription& description) {
    {
        std::lock_guard lock(requestedMutex);
        bool& requested = requestedDescriptions[description.hash()];
        if (requested) {
            return;
        }
        requested = true;
    }
    {
        std::lock_guard lock(descriptionQueueMutex);
        descriptionQueue.push_back(description);
    }
    descriptionQueueChanged.notify_all();
}

RasterShader* ShaderCache::getSpecializedShader(const ShaderDescription& description) {
    const std::uint64_t hash = description.hash();
    std::lock_guard lock(specializedMutex);
    const auto it = specializedShaders.find(hash);
    return it != specializedShaders.end() ? it->second.get() : nullptr;
}

RasterShaderUber* ShaderCache::getUbershader() {
    return ubershader.get();
}

std::uint32_t ShaderCache::specializedShaderCount() {
    std::lock_guard lock(specializedMutex);
    return static_cast<std::uint32_t>(specializedShaders.size());
}

void ShaderCache::discardAndWait() {
    {
        std::lock_guard lock(descriptionQueueMutex);
        descriptionQueue.clear();
    }
    // Polls without sleeping: it runs only at a multisampling change, and a build in progress is
    // what it waits for.
    for (;;) {
        std::lock_guard lock(descriptionQueueMutex);
        if (busyThreadCount <= 0) {
            return;
        }
    }
}

bool ShaderCache::isIdle() {
    std::lock_guard lock(descriptionQueueMutex);
    return descriptionQueue.empty() && busyThreadCount <= 0;
}

void ShaderCache::reset() {
    {
        std::lock_guard lock(specializedMutex);
        specializedShaders.clear();
    }
    std::lock_guard lock(requestedMutex);
    requestedDescriptions.clear();
}

std::unique_ptr<RasterShader> ShaderCache::buildShader(const ShaderDescription& description) {
    if (builder) {
        return builder(description);
    }
    // Never set up (a State tested without a GPU): nothing to build with, nothing to report.
    if (ubershader == nullptr) {
        return nullptr;
    }
    auto shader = std::make_unique<RasterShader>(
        device, description, ubershader != nullptr ? ubershader->pipelineLayout.get() : nullptr, shaderFormat,
        multisampling, shaderCompiler.get(), specializationModules);
    if (shader->pipeline == nullptr) {
        return nullptr;
    }
    return shader;
}

void ShaderCache::compile(const ShaderDescription& description) {
    // A failed build publishes nothing and its description stays requested until `reset`, so
    // the draw calls that use it keep drawing with the ubershader instead of retrying forever.
    std::unique_ptr<RasterShader> shader;
    const unsigned long long hash = description.hash();
    try {
        shader = buildShader(description);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "Failed to build the specialized shader of description %016llX: %s\n", hash,
                     exception.what());
        return;
    } catch (...) {
        std::fprintf(stderr, "Failed to build the specialized shader of description %016llX.\n", hash);
        return;
    }
    if (shader == nullptr) {
        if (!builder && ubershader == nullptr) {
            return;
        }
        std::fprintf(stderr, "Failed to build the specialized shader of description %016llX.\n", hash);
        return;
    }
    std::lock_guard lock(specializedMutex);
    specializedShaders[hash] = std::move(shader);
}

ShaderCache::CompilationThread::CompilationThread(ShaderCache* cache) : cache(cache), running(true) {
    thread = std::thread(&CompilationThread::loop, this);
}

ShaderCache::CompilationThread::~CompilationThread() {
    {
        std::lock_guard lock(cache->descriptionQueueMutex);
        running = false;
    }
    cache->descriptionQueueChanged.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void ShaderCache::CompilationThread::loop() {
    Thread::setCurrentThreadName("Vaelo Shader");
    Thread::setCurrentThreadPriority(Thread::Priority::Lowest);
    while (running) {
        ShaderDescription description;
        {
            std::unique_lock lock(cache->descriptionQueueMutex);
            --cache->busyThreadCount;
            cache->descriptionQueueChanged.wait(lock, [this] { return !running || !cache->descriptionQueue.empty(); });
            // Busy from leaving the wait until waiting again, so the count stays raised while the
            // thread builds and publishes.
            ++cache->busyThreadCount;
            if (!running || cache->descriptionQueue.empty()) {
                continue;
            }
            description = cache->descriptionQueue.front();
            cache->descriptionQueue.pop_front();
        }
        cache->compile(description);
    }
}

} // namespace Vaelo
