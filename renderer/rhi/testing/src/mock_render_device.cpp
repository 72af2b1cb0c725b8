/*
 * Stands in for a GPU back end in tests: calls that create, record, submit or bind become lines of
 * text in a shared log, and misuse is raised as a GoogleTest failure. An interface makes devices,
 * a device makes queues, pools and resources, and a queue makes command lists and swap chains.
 * Objects made this way share one registry, which numbers them, knows the parent of each and
 * reports a parent that is destroyed before its children. No GPU work is done; the little state
 * kept, such as barrier results, the recording flag and pending fences, serves the checks and the
 * tests that read it.
 */
#include "vaelo/testing/mock_render_device.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <utility>

namespace Vaelo::testing {

// Shared by shared_ptr among the objects of one tree, so it outlives the last of them and can
// still log that one's destruction. The mutex covers the live table, the counters, the next key
// and the breaches. The call log and the breach list are separate: a breach does not appear in the
// log.
class MockRenderRegistry {
public:
    // Reached directly by MockObject, without mutex_. The registry itself also writes to it only
    // after its own lock has been released.
    CallLog log;

    // Writes the new name into the caller's string and returns the key needed for remove().
    // Numbers run per kind: two buffers and then a texture become buffer#1, buffer#2 and
    // texture#1. Counters only grow, so a name is not reused after its object has gone, and a log
    // line stays unambiguous.
    std::uint64_t add(const char* kind, std::uint64_t parent, std::string& name) {
        std::lock_guard lock(mutex_);
        // A kind seen for the first time gets a counter of 0 from operator[], and the increment
        // before use makes its first number 1.
        name = std::string(kind) + "#" + std::to_string(++counters_[kind]);
        const std::uint64_t key = nextKey_++;
        live_.emplace(key, Entry{name, parent});
        return key;
    }

    // Takes the object out of the live table and reports direct children that are still in it.
    // With buffer#1 and buffer#2 alive, destroying device#1 gives "device#1 destroyed before its
    // children buffer#1, buffer#2". The children stay registered and are removed later by their
    // own destructors.
    void remove(std::uint64_t key) {
        std::string orphans;
        std::string name;
        {
            // This scope must close before breach() is called, because breach() takes the same
            // non-recursive mutex and would otherwise lock it twice on one thread.
            std::lock_guard lock(mutex_);
            for (const auto& [childKey, child] : live_) {
                if (child.parent == key) {
                    orphans += (orphans.empty() ? "" : ", ") + child.name;
                }
            }
            // The name is copied out before the entry is erased, as both messages below need it.
            // at() throws on an unknown key, which would end the program when called from a
            // destructor, so a key must come from add() and be removed once.
            name = live_.at(key).name;
            live_.erase(key);
        }
        if (!orphans.empty()) {
            breach(name + " destroyed before its children " + orphans);
        }
        log.add(name + " destroyed");
    }

    // Keeps the text for tests that inspect breaches and also marks the running test as failed.
    // ADD_FAILURE is not fatal and does not return from the caller, so a caller that must not go
    // on has to return by itself.
    void breach(const std::string& what) {
        {
            std::lock_guard lock(mutex_);
            breaches_.push_back(what);
        }
        ADD_FAILURE() << "render interface misuse: " << what;
    }

    // Returns a copy taken under the lock, so the caller can walk it while other threads add
    // breaches.
    std::vector<std::string> breaches() const {
        std::lock_guard lock(mutex_);
        return breaches_;
    }

private:
    // The parent is held as a key and not as a pointer, so an entry whose parent has already gone
    // refers to nothing dangling.
    struct Entry {
        std::string name;
        std::uint64_t parent;
    };

    // Mutable so that the const breaches() can lock it.
    mutable std::mutex mutex_;
    // Ordered by creation, so that a breach lists children in the order they were made.
    std::map<std::uint64_t, Entry> live_;
    // Last number given out for each kind; it is not lowered when an object is destroyed.
    std::map<std::string, std::uint32_t> counters_;
    // Starts at 1, which leaves 0 free to mean "no parent".
    std::uint64_t nextKey_ = 1;
    std::vector<std::string> breaches_;
};

namespace {

// Joins names as "[list#1, list#2]". A count of 0 gives "[]" without touching the array, so a null
// array is fine then.
template <typename T> std::string namesOf(const T* const* objects, std::uint32_t count) {
    std::string names = "[";
    for (std::uint32_t i = 0; i < count; ++i) {
        names += (i == 0 ? "" : ", ") + mockNameOf(objects[i]);
    }
    return names + "]";
}

// Has no padding or fixed width: 255 becomes 0xff and 0 becomes 0x0.
std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Buffer name and byte offset, as in "buffer#1+256".
std::string reference(const RenderBufferReference& reference) {
    return mockNameOf(reference.ref) + "+" + std::to_string(reference.offset);
}

// Prints corners and not a size: left 0, top 0, right 640, bottom 480 gives "(0,0)-(640,480)".
std::string rect(const RenderRect& rect) {
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom) + ")";
}

// An empty or null list prints as "all", so the log tells a call without rectangles from one that
// names them. Several rectangles are parted by spaces.
std::string rects(const RenderRect* rects, std::uint32_t count) {
    if (count == 0 || rects == nullptr) {
        return "all";
    }
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ") + rect(rects[i]);
    }
    return text;
}

// The switch has no default label, which lets compilers warn when an enumerator is left out. The
// final return covers values outside the enumeration.
const char* listTypeName(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::UNKNOWN:
        return "UNKNOWN";
    case RenderCommandListType::DIRECT:
        return "DIRECT";
    case RenderCommandListType::COMPUTE:
        return "COMPUTE";
    case RenderCommandListType::COPY:
        return "COPY";
    }
    return "?";
}

const char* heapTypeName(RenderHeapType type) {
    switch (type) {
    case RenderHeapType::UNKNOWN:
        return "UNKNOWN";
    case RenderHeapType::DEFAULT:
        return "DEFAULT";
    case RenderHeapType::UPLOAD:
        return "UPLOAD";
    case RenderHeapType::READBACK:
        return "READBACK";
    }
    return "?";
}

// The table is indexed by the enumerator's number, so its order must follow RenderTextureLayout.
// Reordering either one alone would put wrong names in the log with no compile error.
const char* layoutName(RenderTextureLayout layout) {
    static const char* const names[] = {"UNKNOWN",        "GENERAL",      "SHADER_READ", "COLOR_WRITE",
                                        "DEPTH_WRITE",    "DEPTH_READ",   "COPY_SOURCE", "COPY_DEST",
                                        "RESOLVE_SOURCE", "RESOLVE_DEST", "PRESENT"};
    const auto index = static_cast<std::size_t>(layout);
    // The table holds 11 names, so 10 gives PRESENT, and 11 or more gives "?" without reading past
    // the end.
    return index < std::size(names) ? names[index] : "?";
}

const char* accessName(RenderBufferAccess access) {
    switch (access) {
    case RenderBufferAccess::UNKNOWN:
        return "UNKNOWN";
    case RenderBufferAccess::READ:
        return "READ";
    case RenderBufferAccess::WRITE:
        return "WRITE";
    }
    return "?";
}

// Shared by the device and the pool, so both log a buffer in the same form, for example "size=256
// heap=UPLOAD flags=0x0".
std::string bufferDescription(const RenderBufferDesc& desc) {
    return "size=" + std::to_string(desc.size) + " heap=" + heapTypeName(desc.heapType) + " flags=" + hex(desc.flags);
}

// Also shared by the device and the pool. The dimension is printed as the enumerator's number
// followed by "D", so the text depends on the values of that enumeration.
std::string textureDescription(const RenderTextureDesc& desc) {
    return std::to_string(static_cast<std::uint32_t>(desc.dimension)) + "D " + std::to_string(desc.width) + "x" +
           std::to_string(desc.height) + "x" + std::to_string(desc.depth) + " mips=" + std::to_string(desc.mipLevels) +
           " samples=" + std::to_string(desc.multisampling.sampleCount) + " format=" + renderFormatName(desc.format) +
           " flags=" + hex(desc.flags);
}

// The type decides which fields are read. A subresource prints as "texture#1[0]"; a placed
// footprint prints the buffer, its offset and the layout of the texels in it. Other types read no
// field and give "unknown-location".
std::string copyLocation(const RenderTextureCopyLocation& location) {
    switch (location.type) {
    case RenderTextureCopyType::SUBRESOURCE:
        return mockNameOf(location.texture) + "[" + std::to_string(location.subresourceIndex) + "]";
    case RenderTextureCopyType::PLACED_FOOTPRINT:
        return mockNameOf(location.buffer) + "+" + std::to_string(location.offset) + "(" +
               renderFormatName(location.format) + " " + std::to_string(location.width) + "x" +
               std::to_string(location.height) + "x" + std::to_string(location.depth) +
               " row=" + std::to_string(location.rowWidth) + ")";
    case RenderTextureCopyType::UNKNOWN:
        break;
    }
    return "unknown-location";
}

// Ends the log line of a creation, as in " -> buffer#1" or " -> buffer#1 (failed)". A failed
// creation still has an object with a name of its own, because the creators return that object and
// not null.
std::string created(const MockObject& object, bool inert) {
    return " -> " + object.mockName() + (inert ? " (failed)" : "");
}

} // namespace

// MockObject

MockObject::MockObject(std::shared_ptr<MockRenderRegistry> registry, const char* kind, const MockObject* parent)
    : registry_(std::move(registry)) {
    // The registry fills name_ while handing out the key. Passing the parent's key here is what
    // ties this object's lifetime to the parent's; a null parent becomes 0, which is no object's
    // key.
    key_ = registry_->add(kind, parent != nullptr ? parent->key_ : 0, name_);
}

// As a base destructor this runs after the derived part is gone, so children owned by members of
// the derived class have been removed before their parent is checked.
MockObject::~MockObject() {
    registry_->remove(key_);
}

// Any object of the tree gives the same log, so a test can read the calls of all of them through
// whichever one it holds.
CallLog& MockObject::log() const {
    return registry_->log;
}

std::vector<std::string> MockObject::breaches() const {
    return registry_->breaches();
}

// Puts the object's own name in front: begin on the first list is logged as "list#1 begin".
void MockObject::record(const std::string& call) const {
    registry_->log.add(name_ + " " + call);
}

// Uses the same name prefix as record(), but the text goes to the breaches and the test result,
// not to the call log.
void MockObject::breach(const std::string& what) const {
    registry_->breach(name_ + " " + what);
}

// MockRenderInterface

MockRenderInterface::MockRenderInterface() : MockObject(std::make_shared<MockRenderRegistry>(), "interface", nullptr) {}

MockRenderInterface::~MockRenderInterface() = default;

// Gives null when deviceAvailable is false, unlike failCreations on a device, which yields named
// objects. The interface becomes the device's parent, so the device must be destroyed first.
std::unique_ptr<RenderDevice> MockRenderInterface::createDevice() {
    if (!deviceAvailable) {
        record("createDevice -> null");
        return nullptr;
    }
    // The object is built before the call is recorded, because its name exists only once its
    // constructor has registered it. The other creation methods keep the same order.
    auto device = std::make_unique<MockRenderDevice>(registry(), this, deviceSettings);
    record("createDevice" + created(*device, false));
    return device;
}

// MockRenderDevice

MockRenderDevice::MockRenderDevice() : MockRenderDevice(std::make_shared<MockRenderRegistry>(), nullptr, {}) {}

// The settings are copied into the device's own base, so a later change to the interface's
// deviceSettings does not reach a device that already exists. A null parent makes the device the
// root of its own tree.
MockRenderDevice::MockRenderDevice(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                   const MockDeviceSettings& settings)
    : MockObject(std::move(registry), "device", parent), MockDeviceSettings(settings) {}

MockRenderDevice::~MockRenderDevice() = default;

// With failCreations set, the set is built inert and holds no descriptors, so the log shows
// "descriptors=0" whatever the description asks for.
std::unique_ptr<RenderDescriptorSet> MockRenderDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    auto set = std::make_unique<MockRenderDescriptorSet>(registry(), this, desc, failCreations);
    record("createDescriptorSet ranges=" + std::to_string(desc.descriptorRangesCount) +
           " descriptors=" + std::to_string(set->descriptorCount()) + created(*set, failCreations));
    return set;
}

// The entry point is read back from the shader, which has turned a null name into an empty string,
// so the log line never builds text from a null pointer. Failure shows only in the log; the shader
// is not told of it.
std::unique_ptr<RenderShader> MockRenderDevice::createShader(const void* data, std::uint64_t size,
                                                             const char* entryPointName, RenderShaderFormat format) {
    auto shader = std::make_unique<MockRenderShader>(registry(), this, data, size, entryPointName, format);
    record("createShader size=" + std::to_string(size) + " entry=\"" + shader->entryPointName() +
           "\" format=" + std::to_string(static_cast<std::uint32_t>(format)) + created(*shader, failCreations));
    return shader;
}

// The description is not read, so samplers with different settings leave the same log text apart
// from their numbers.
std::unique_ptr<RenderSampler> MockRenderDevice::createSampler(const RenderSamplerDesc&) {
    auto sampler = std::make_unique<MockRenderSampler>(registry(), "sampler", this);
    record("createSampler" + created(*sampler, failCreations));
    return sampler;
}

// Keeps nothing of the description in the pipeline; the layout and shader survive only as names in
// the log.
std::unique_ptr<RenderPipeline> MockRenderDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    auto pipeline = std::make_unique<MockRenderPipeline>(registry(), this);
    record("createComputePipeline layout=" + mockNameOf(desc.pipelineLayout) +
           " shader=" + mockNameOf(desc.computeShader) + created(*pipeline, failCreations));
    return pipeline;
}

std::unique_ptr<RenderPipeline> MockRenderDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    auto pipeline = std::make_unique<MockRenderPipeline>(registry(), this);
    record("createGraphicsPipeline layout=" + mockNameOf(desc.pipelineLayout) + " vs=" + mockNameOf(desc.vertexShader) +
           " ps=" + mockNameOf(desc.pixelShader) + " samples=" + std::to_string(desc.multisampling.sampleCount) +
           created(*pipeline, failCreations));
    return pipeline;
}

// The previous pipeline is only logged. The new one numbers its programs from its own description
// and takes over none from the previous one.
std::unique_ptr<RenderPipeline> MockRenderDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                           const RenderPipeline* previousPipeline) {
    auto pipeline = std::make_unique<MockRenderPipeline>(registry(), this, desc);
    record("createRaytracingPipeline previous=" + mockNameOf(previousPipeline) + created(*pipeline, failCreations));
    return pipeline;
}

// Passes the device as the settings as well as the parent. The queue hands those settings on to
// its swap chains, which take their window size and refresh rate from them.
std::unique_ptr<RenderCommandQueue> MockRenderDevice::createCommandQueue(RenderCommandListType type) {
    auto queue = std::make_unique<MockRenderCommandQueue>(registry(), this, type, *this);
    record(std::string("createCommandQueue ") + listTypeName(type) + created(*queue, failCreations));
    return queue;
}

// failCreations goes to the buffer as its inert flag, which makes map() return null, and to the
// log text as "(failed)".
std::unique_ptr<RenderBuffer> MockRenderDevice::createBuffer(const RenderBufferDesc& desc) {
    auto buffer = std::make_unique<MockRenderBuffer>(registry(), this, desc, failCreations);
    record("createBuffer " + bufferDescription(desc) + created(*buffer, failCreations));
    return buffer;
}

// The texture gets the same flag; an inert texture ignores setName() and marks its views as failed
// in the log.
std::unique_ptr<RenderTexture> MockRenderDevice::createTexture(const RenderTextureDesc& desc) {
    auto texture = std::make_unique<MockRenderTexture>(registry(), this, desc, failCreations);
    record("createTexture " + textureDescription(desc) + created(*texture, failCreations));
    return texture;
}

// The structure keeps none of the description, so the type, the backing buffer and the size can be
// checked only through the log.
std::unique_ptr<RenderAccelerationStructure>
MockRenderDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    auto structure = std::make_unique<MockRenderAccelerationStructure>(registry(), "accelerationStructure", this);
    record("createAccelerationStructure type=" + std::to_string(static_cast<std::uint32_t>(desc.type)) + " buffer=" +
           reference(desc.buffer) + " size=" + std::to_string(desc.size) + created(*structure, failCreations));
    return structure;
}

// The pool receives the device's settings because it reads failCreations itself when it creates
// buffers and textures.
std::unique_ptr<RenderPool> MockRenderDevice::createPool(const RenderPoolDesc& desc) {
    auto pool = std::make_unique<MockRenderPool>(registry(), this, desc, *this);
    record(std::string("createPool heap=") + heapTypeName(desc.heapType) + created(*pool, failCreations));
    return pool;
}

std::unique_ptr<RenderPipelineLayout> MockRenderDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    auto layout = std::make_unique<MockRenderPipelineLayout>(registry(), "pipelineLayout", this);
    record("createPipelineLayout pushConstantRanges=" + std::to_string(desc.pushConstantRangesCount) +
           " sets=" + std::to_string(desc.descriptorSetDescsCount) + created(*layout, failCreations));
    return layout;
}

std::unique_ptr<RenderCommandFence> MockRenderDevice::createCommandFence() {
    auto fence = std::make_unique<MockRenderCommandFence>(registry(), this);
    record("createCommandFence" + created(*fence, failCreations));
    return fence;
}

std::unique_ptr<RenderCommandSemaphore> MockRenderDevice::createCommandSemaphore() {
    auto semaphore = std::make_unique<MockRenderCommandSemaphore>(registry(), "semaphore", this);
    record("createCommandSemaphore" + created(*semaphore, failCreations));
    return semaphore;
}

// The attachments must still be alive here, since both the framebuffer's constructor and the log
// text read them.
std::unique_ptr<RenderFramebuffer> MockRenderDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    auto framebuffer = std::make_unique<MockRenderFramebuffer>(registry(), this, desc);
    record("createFramebuffer color=" + namesOf(desc.colorAttachments, desc.colorAttachmentsCount) +
           " depth=" + mockNameOf(desc.depthAttachment) + created(*framebuffer, failCreations));
    return framebuffer;
}

// Fills in the counts and the two preferences and leaves the other fields of buildInfo as the
// caller had them.
void MockRenderDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                                 const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                                 bool preferFastBuild, bool preferFastTrace) {
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = 0;
    for (std::uint32_t i = 0; i < meshCount; ++i) {
        // Indexed meshes count by indices, others by vertices, and each mesh is divided by 3 on
        // its own. A mesh with 36 indices gives 12 and one with no indices and 6 vertices gives 2,
        // together 14. A remainder is dropped per mesh: 7 indices give 2.
        buildInfo.primitiveCount += (meshes[i].indexCount > 0 ? meshes[i].indexCount : meshes[i].vertexCount) / 3;
    }
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    record("setBottomLevelASBuildInfo meshes=" + std::to_string(meshCount));
}

// The instance array is not read, so only its count matters here.
void MockRenderDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance*,
                                              std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    record("setTopLevelASBuildInfo instances=" + std::to_string(instanceCount));
}

// Leaves the table info exactly as the caller passed it; just the pipeline's name is logged.
void MockRenderDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo&, const RenderShaderBindingGroups&,
                                                 const RenderPipeline* pipeline, RenderDescriptorSet* const*) {
    record("setShaderBindingTableInfo pipeline=" + mockNameOf(pipeline));
}

// A test lists formats in sampleCounts to give them more samples; a format that is not listed gets
// COUNT_1. Uses find() because operator[] would insert and cannot be called in a const method.
RenderSampleCounts MockRenderDevice::getSampleCountsSupported(RenderFormat format) const {
    const auto found = sampleCounts.find(format);
    return found != sampleCounts.end() ? found->second : COUNT_1;
}

// MockRenderBuffer

MockRenderBuffer::MockRenderBuffer(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                   const RenderBufferDesc& desc, bool inert)
    : MockObject(std::move(registry), "buffer", parent), desc_(desc), inert_(inert) {
    // Only upload and readback buffers get memory behind them, since those are the heaps map()
    // allows. A large buffer on the default heap therefore costs no memory in a test.
    const bool hostVisible = desc.heapType == RenderHeapType::UPLOAD || desc.heapType == RenderHeapType::READBACK;
    if (hostVisible && !inert) {
        bytes_.resize(desc.size);
    }
}

// Logs the call whatever its outcome, and then returns the start of the buffer's storage; the
// subresource and range do not move the pointer. The storage is sized in the constructor, so
// repeated maps see the same bytes.
void* MockRenderBuffer::map(std::uint32_t subresource, const RenderRange*) {
    record("map " + std::to_string(subresource));
    // Tested before the heap, so mapping a failed buffer gives null without a breach, even on a
    // heap that cannot be mapped.
    if (inert_) {
        return nullptr;
    }
    if (desc_.heapType != RenderHeapType::UPLOAD && desc_.heapType != RenderHeapType::READBACK) {
        breach(std::string("maps memory the CPU cannot reach (heap ") + heapTypeName(desc_.heapType) + ")");
        return nullptr;
    }
    return bytes_.data();
}

// The storage stays in place, so data written through map() can still be read after this call.
void MockRenderBuffer::unmap(std::uint32_t subresource, const RenderRange*) {
    record("unmap " + std::to_string(subresource));
}

// The buffer is the view's parent, so destroying the buffer while the view lives is a breach. A
// view of an inert buffer is logged as failed.
std::unique_ptr<RenderBufferFormattedView> MockRenderBuffer::createBufferFormattedView(RenderFormat format) {
    auto view = std::make_unique<MockRenderBufferFormattedView>(registry(), "bufferView", this);
    record(std::string("createBufferFormattedView ") + renderFormatName(format) + created(*view, inert_));
    return view;
}

// The debug name is kept apart from the registry name; log lines go on using the latter, such as
// buffer#1. An inert buffer logs the call but does not store the name.
void MockRenderBuffer::setName(const std::string& name) {
    record("setName \"" + name + "\"");
    if (!inert_) {
        debugName_ = name;
    }
}

// MockRenderTexture

MockRenderTexture::MockRenderTexture(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                     const RenderTextureDesc& desc, bool inert)
    : MockObject(std::move(registry), "texture", parent), desc_(desc), inert_(inert) {
    // The description holds a pointer to the caller's clear value, which may not outlive this
    // call, so the value itself is copied.
    if (desc.optimizedClearValue != nullptr) {
        clearValue_ = *desc.optimizedClearValue;
    }
    // Cleared so that the stored description cannot point at the caller's memory. Code that needs
    // the clear value has to read clearValue_.
    desc_.optimizedClearValue = nullptr;
}

// The mips are logged as first slice plus count, so "mips=2+3" covers slices 2, 3 and 4. The view
// is a child of the texture and must go before it.
std::unique_ptr<RenderTextureView> MockRenderTexture::createTextureView(const RenderTextureViewDesc& desc) {
    auto view = std::make_unique<MockRenderTextureView>(registry(), "textureView", this);
    record(std::string("createTextureView ") + renderFormatName(desc.format) +
           " mips=" + std::to_string(desc.mipSlice) + "+" + std::to_string(desc.mipLevels) + created(*view, inert_));
    return view;
}

void MockRenderTexture::setName(const std::string& name) {
    record("setName \"" + name + "\"");
    if (!inert_) {
        debugName_ = name;
    }
}

// MockRenderCommandFence

MockRenderCommandFence::MockRenderCommandFence(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent)
    : MockObject(std::move(registry), "fence", parent) {}

// MockRenderCommandList

MockRenderCommandList::MockRenderCommandList(std::shared_ptr<MockRenderRegistry> registry, const MockObject* queue,
                                             RenderCommandListType type)
    : MockObject(std::move(registry), "list", queue), queue_(queue), type_(type) {}

// Gate for the list's commands: outside begin and end the call becomes a breach, such as "list#1
// dispatch 1 1 1 without begin", and is left out of the log.
void MockRenderCommandList::command(const std::string& call) {
    if (!recording_) {
        breach(call + " without begin");
        return;
    }
    record(call);
}

// For commands that need a framebuffer as well: draws and clears.
void MockRenderCommandList::drawCommand(const std::string& call) {
    // The framebuffer is checked only while recording. Otherwise the call falls through to
    // command(), which reports the missing begin, so one bad call gives one breach and not two.
    if (recording_ && framebuffer_ == nullptr) {
        breach(call + " without a framebuffer");
        return;
    }
    command(call);
}

// A begin during recording is a breach and leaves the current recording and its framebuffer as
// they were.
void MockRenderCommandList::begin() {
    if (recording_) {
        breach("begin while recording");
        return;
    }
    recording_ = true;
    // A framebuffer does not carry over from the last recording, so each recording must set its
    // own before it draws or clears.
    framebuffer_ = nullptr;
    record("begin");
}

// The flag is cleared after command(), which tests it; clearing it first would turn every end into
// a breach. An end without begin is reported there too.
void MockRenderCommandList::end() {
    command("end");
    recording_ = false;
}

// Applies the new access and layout while recording, not when the list is executed, so a test sees
// the state right after this call. The text lists buffers first and then textures, as in "barriers
// stages=0x1 buffer#1:READ texture#1:COPY_DEST".
void MockRenderCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                     std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                                     std::uint32_t textureBarrierCount) {
    std::string call = "barriers stages=" + hex(stages);
    for (std::uint32_t i = 0; i < bufferBarrierCount; ++i) {
        call += " " + mockNameOf(bufferBarriers[i].buffer) + ":" + accessName(bufferBarriers[i].access);
    }
    for (std::uint32_t i = 0; i < textureBarrierCount; ++i) {
        call += " " + mockNameOf(textureBarriers[i].texture) + ":" + layoutName(textureBarriers[i].layout);
    }
    // The recording_ test in the loop condition keeps a call made outside a recording from
    // changing any state; command() below then reports it.
    for (std::uint32_t i = 0; recording_ && i < bufferBarrierCount; ++i) {
        // The cast gives null for a null pointer or for a buffer of another back end, and such an
        // entry is skipped. If a buffer appears twice, the last entry wins.
        if (auto* buffer = dynamic_cast<MockRenderBuffer*>(bufferBarriers[i].buffer)) {
            buffer->access_ = bufferBarriers[i].access;
        }
    }
    for (std::uint32_t i = 0; recording_ && i < textureBarrierCount; ++i) {
        if (auto* texture = dynamic_cast<MockRenderTexture*>(textureBarriers[i].texture)) {
            texture->layout_ = textureBarriers[i].layout;
        }
    }
    command(call);
}

// Goes through command() and not drawCommand(), since compute work needs no framebuffer.
void MockRenderCommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    command("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
}

// Logs the shader binding table's buffer and offset; the groups info is not read.
void MockRenderCommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                      RenderBufferReference shaderBindingTable, const RenderShaderBindingGroupsInfo&) {
    command("traceRays " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(depth) +
            " table=" + reference(shaderBindingTable));
}

// The numbers follow the parameter order, so three vertices in one instance from the start read
// "drawInstanced 3 1 0 0".
void MockRenderCommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                          std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    drawCommand("drawInstanced " + std::to_string(vertexCountPerInstance) + " " + std::to_string(instanceCount) + " " +
                std::to_string(startVertexLocation) + " " + std::to_string(startInstanceLocation));
}

// The fourth number, the base vertex, is signed and can appear as negative in the log.
void MockRenderCommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                                 std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                                 std::uint32_t startInstanceLocation) {
    drawCommand("drawIndexedInstanced " + std::to_string(indexCountPerInstance) + " " + std::to_string(instanceCount) +
                " " + std::to_string(startIndexLocation) + " " + std::to_string(baseVertexLocation) + " " +
                std::to_string(startInstanceLocation));
}

// The list does not remember the pipeline, so the check in drawCommand() depends on the
// framebuffer alone.
void MockRenderCommandList::setPipeline(const RenderPipeline* pipeline) {
    command("setPipeline " + mockNameOf(pipeline));
}

void MockRenderCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    command("setComputePipelineLayout " + mockNameOf(pipelineLayout));
}

// The constants themselves are not read; the log shows which range was set but not its values. The
// graphics and raytracing variants do the same.
void MockRenderCommandList::setComputePushConstants(std::uint32_t rangeIndex, const void*) {
    command("setComputePushConstants " + std::to_string(rangeIndex));
}

// Set name first, then the set index, as in "setComputeDescriptorSet descriptorSet#1 0". The
// graphics and raytracing variants use the same order.
void MockRenderCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    command("setComputeDescriptorSet " + mockNameOf(descriptorSet) + " " + std::to_string(setIndex));
}

void MockRenderCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    command("setGraphicsPipelineLayout " + mockNameOf(pipelineLayout));
}

void MockRenderCommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void*) {
    command("setGraphicsPushConstants " + std::to_string(rangeIndex));
}

void MockRenderCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    command("setGraphicsDescriptorSet " + mockNameOf(descriptorSet) + " " + std::to_string(setIndex));
}

void MockRenderCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    command("setRaytracingPipelineLayout " + mockNameOf(pipelineLayout));
}

void MockRenderCommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void*) {
    command("setRaytracingPushConstants " + std::to_string(rangeIndex));
}

void MockRenderCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    command("setRaytracingDescriptorSet " + mockNameOf(descriptorSet) + " " + std::to_string(setIndex));
}

// A null view is accepted and logged as "setIndexBuffer null"; the view's fields are read only
// when there is one.
void MockRenderCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    command(view != nullptr ? "setIndexBuffer " + reference(view->buffer) + " size=" + std::to_string(view->size) +
                                  " " + renderFormatName(view->format)
                            : std::string("setIndexBuffer null"));
}

// Entry i belongs to slot startSlot + i. Each prints as buffer, offset and size, so 1024 bytes
// from the start of buffer#1 read "buffer#1+0:1024". The input slots are not read.
void MockRenderCommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                             std::uint32_t viewCount, const RenderInputSlot*) {
    std::string call = "setVertexBuffers " + std::to_string(startSlot);
    for (std::uint32_t i = 0; i < viewCount; ++i) {
        call += " " + reference(views[i].buffer) + ":" + std::to_string(views[i].size);
    }
    command(call);
}

void MockRenderCommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    // A stream prints a depth of 1 as "1", where std::to_string on a float would give "1.000000".
    std::ostringstream call;
    call << "setViewports";
    for (std::uint32_t i = 0; i < count; ++i) {
        const RenderViewport& v = viewports[i];
        call << " (" << v.x << "," << v.y << " " << v.width << "x" << v.height << " " << v.minDepth << "-" << v.maxDepth
             << ")";
    }
    command(call.str());
}

void MockRenderCommandList::setScissors(const RenderRect* scissorRects, std::uint32_t count) {
    command("setScissors " + rects(scissorRects, count));
}

// The pointer is stored only during recording, so a rejected call has no effect on the list. Null
// is allowed and unsets the framebuffer, after which draws and clears are breaches until another
// is set.
void MockRenderCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (recording_) {
        framebuffer_ = framebuffer;
    }
    command("setFramebuffer " + mockNameOf(framebuffer));
}

// Needs a framebuffer like a draw does. Without rectangles the text ends in "all".
void MockRenderCommandList::clearColor(std::uint32_t attachmentIndex, const RenderColor& color,
                                       const RenderRect* clearRects, std::uint32_t clearRectCount) {
    std::ostringstream call;
    call << "clearColor " << attachmentIndex << " (" << color.r << "," << color.g << "," << color.b << "," << color.a
         << ") " << rects(clearRects, clearRectCount);
    drawCommand(call.str());
}

// The flag is logged as a word, so clearing to 1 without rectangles reads "clearDepth true 1 all".
void MockRenderCommandList::clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRects,
                                       std::uint32_t clearRectCount) {
    std::ostringstream call;
    call << "clearDepth " << (clearDepth ? "true" : "false") << " " << depthValue << " "
         << rects(clearRects, clearRectCount);
    drawCommand(call.str());
}

// The destination comes first, in the log as in the parameters; the other copy and resolve
// commands keep that order.
void MockRenderCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                             std::uint64_t size) {
    command("copyBufferRegion " + reference(dstBuffer) + " " + reference(srcBuffer) + " " + std::to_string(size));
}

// The coordinates after "at" belong to the destination named before them; the source follows.
void MockRenderCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                              const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                              std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    std::string call = "copyTextureRegion " + copyLocation(dstLocation) + " at " + std::to_string(dstX) + "," +
                       std::to_string(dstY) + "," + std::to_string(dstZ) + " " + copyLocation(srcLocation);
    // A null box adds no text, so a log line without "box=" means that none was passed.
    if (srcBox != nullptr) {
        call += " box=(" + std::to_string(srcBox->left) + "," + std::to_string(srcBox->top) + "," +
                std::to_string(srcBox->front) + ")-(" + std::to_string(srcBox->right) + "," +
                std::to_string(srcBox->bottom) + "," + std::to_string(srcBox->back) + ")";
    }
    command(call);
}

void MockRenderCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    command("copyBuffer " + mockNameOf(dstBuffer) + " " + mockNameOf(srcBuffer));
}

void MockRenderCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    command("copyTexture " + mockNameOf(dstTexture) + " " + mockNameOf(srcTexture));
}

void MockRenderCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    command("resolveTexture " + mockNameOf(dstTexture) + " " + mockNameOf(srcTexture));
}

// A null source rectangle is logged as "all", the same word that rects() uses for an empty list.
void MockRenderCommandList::resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX,
                                                 std::uint32_t dstY, const RenderTexture* srcTexture,
                                                 const RenderRect* srcRect) {
    command("resolveTextureRegion " + mockNameOf(dstTexture) + " at " + std::to_string(dstX) + "," +
            std::to_string(dstY) + " " + mockNameOf(srcTexture) + " " + (srcRect != nullptr ? rect(*srcRect) : "all"));
}

// Of the build info only the mesh count is logged; no check compares it with the destination or
// the scratch buffer.
void MockRenderCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                               RenderBufferReference scratchBuffer,
                                               const RenderBottomLevelASBuildInfo& buildInfo) {
    command("buildBottomLevelAS " + mockNameOf(dstAccelerationStructure) + " scratch=" + reference(scratchBuffer) +
            " meshes=" + std::to_string(buildInfo.meshCount));
}

void MockRenderCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                            RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                            const RenderTopLevelASBuildInfo& buildInfo) {
    command("buildTopLevelAS " + mockNameOf(dstAccelerationStructure) + " scratch=" + reference(scratchBuffer) +
            " instances=" + reference(instancesBuffer) + " count=" + std::to_string(buildInfo.instanceCount));
}

// MockRenderSwapChain

MockRenderSwapChain::MockRenderSwapChain(std::shared_ptr<MockRenderRegistry> registry, const MockObject* queue,
                                         RenderWindow window, std::uint32_t textureCount, RenderFormat format,
                                         const MockDeviceSettings& settings)
    : MockObject(std::move(registry), "swapChain", queue), window_(window), textureCount_(textureCount),
      format_(format), windowWidth_(settings.windowWidth), windowHeight_(settings.windowHeight),
      refreshRate_(settings.refreshRate) {
    // Runs once the window size and format are set, as it reads them. A window with no area gives
    // a chain without textures.
    buildTextures();
}

MockRenderSwapChain::~MockRenderSwapChain() {
    // The swap chain's own textures go first, so they do not count as children left behind.
    textures_.clear();
}

// Replaces all textures with new ones of the current window size. The old ones log their
// destruction, and pointers got from getTexture() no longer hold. The textures draw on the same
// "texture" counter as the device's, so a chain of two shifts the number of the next device
// texture by two.
void MockRenderSwapChain::buildTextures() {
    textures_.clear();
    width_ = windowWidth_;
    height_ = windowHeight_;
    if (isEmpty()) {
        return;
    }
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width_;
    desc.height = height_;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = format_;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    for (std::uint32_t i = 0; i < textureCount_; ++i) {
        // Always built as working textures, whatever failCreations says, with the swap chain as
        // parent. No createTexture line is logged for them.
        textures_.push_back(std::make_unique<MockRenderTexture>(registry(), this, desc, false));
    }
    // Acquiring starts again at index 0 after a rebuild.
    nextTexture_ = 0;
}

// An index outside the chain returns false and is no breach: with two textures, 1 gives true and 2
// gives false. The call is logged either way.
bool MockRenderSwapChain::present(std::uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                                  std::uint32_t waitSemaphoreCount) {
    record("present " + std::to_string(textureIndex) + " wait=" + namesOf(waitSemaphores, waitSemaphoreCount));
    return textureIndex < textures_.size();
}

void MockRenderSwapChain::wait() {
    record("wait");
}

// A window with zero width or height is logged with "-> false", and the existing textures and size
// stay as they are. Otherwise the textures are rebuilt even if the size has not changed.
bool MockRenderSwapChain::resize() {
    const bool usable = windowWidth_ != 0 && windowHeight_ != 0;
    record("resize " + std::to_string(windowWidth_) + "x" + std::to_string(windowHeight_) +
           (usable ? "" : " -> false"));
    if (!usable) {
        return false;
    }
    buildTextures();
    return true;
}

// Compares the window with the size the textures were built for, so it stays true after
// setWindowSize() with a new size until resize() succeeds. It leaves no log line.
bool MockRenderSwapChain::needsResize() {
    return isEmpty() || windowWidth_ != width_ || windowHeight_ != height_;
}

void MockRenderSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    record(std::string("setVsyncEnabled ") + (vsyncEnabled ? "true" : "false"));
    vsyncEnabled_ = vsyncEnabled;
}

// The chain keeps ownership, and the pointer is good until the next rebuild. An index outside the
// chain gives null.
RenderTexture* MockRenderSwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures_.size() ? textures_[textureIndex].get() : nullptr;
}

// Hands the textures out in turn: with three the indices run 0, 1, 2, 0. An empty chain returns
// false and leaves *textureIndex untouched. The semaphore is only logged.
bool MockRenderSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) {
    if (textures_.empty()) {
        record("acquireTexture -> false");
        return false;
    }
    *textureIndex = nextTexture_;
    // The size cannot be 0 here because an empty chain has returned above; otherwise this would
    // divide by zero.
    nextTexture_ = (nextTexture_ + 1) % static_cast<std::uint32_t>(textures_.size());
    record("acquireTexture signal=" + mockNameOf(signalSemaphore) + " -> " + std::to_string(*textureIndex));
    return true;
}

// Plays the part of the user resizing the window. The textures keep their old size until resize()
// is called, and nothing is logged.
void MockRenderSwapChain::setWindowSize(std::uint32_t width, std::uint32_t height) {
    windowWidth_ = width;
    windowHeight_ = height;
}

// MockRenderCommandQueue

MockRenderCommandQueue::MockRenderCommandQueue(std::shared_ptr<MockRenderRegistry> registry, const MockObject* device,
                                               RenderCommandListType type, const MockDeviceSettings& settings)
    : MockObject(std::move(registry), "queue", device), type_(type), settings_(settings) {}

// The list keeps this queue as its parent, and executeCommandLists() later compares against it.
// Command lists do not follow failCreations.
std::unique_ptr<RenderCommandList> MockRenderCommandQueue::createCommandList(RenderCommandListType type) {
    auto list = std::make_unique<MockRenderCommandList>(registry(), this, type);
    record(std::string("createCommandList ") + listTypeName(type) + created(*list, false));
    return list;
}

// The window's size comes from the settings and not from renderWindow, so no real window is
// measured.
std::unique_ptr<RenderSwapChain>
MockRenderCommandQueue::createSwapChain(RenderWindow renderWindow, std::uint32_t textureCount, RenderFormat format) {
    auto swapChain =
        std::make_unique<MockRenderSwapChain>(registry(), this, renderWindow, textureCount, format, settings_);
    record("createSwapChain textures=" + std::to_string(textureCount) + " format=" + renderFormatName(format) +
           created(*swapChain, false));
    return swapChain;
}

// Checks each list and then logs the submission and signals the fence even if a check failed,
// since a breach does not stop the call.
void MockRenderCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                                 std::uint32_t commandListCount,
                                                 RenderCommandSemaphore* const* waitSemaphores,
                                                 std::uint32_t waitSemaphoreCount,
                                                 RenderCommandSemaphore* const* signalSemaphores,
                                                 std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    for (std::uint32_t i = 0; i < commandListCount; ++i) {
        // The cast gives null both for a null entry and for a list of another back end. The three
        // checks form one chain, so a list gets one breach at most, for the first rule it breaks.
        const auto* list = dynamic_cast<const MockRenderCommandList*>(commandLists[i]);
        if (list == nullptr) {
            breach("executes " + mockNameOf(commandLists[i]) + ", which is not a command list of this back end");
        } else if (list->recording()) {
            breach("executes " + list->mockName() + " while it is recording");
        } else if (list->queue() != this) {
            breach("executes " + list->mockName() + ", a list of another queue");
        }
    }
    record("executeCommandLists " + namesOf(commandLists, commandListCount) +
           " wait=" + namesOf(waitSemaphores, waitSemaphoreCount) +
           " signal=" + namesOf(signalSemaphores, signalSemaphoreCount) + " fence=" + mockNameOf(signalFence));
    // The fence counts as signalled at once, as there is no work to wait for. It is a flag and not
    // a counter: two submissions with the same fence before a wait still allow one wait.
    if (auto* fence = dynamic_cast<MockRenderCommandFence*>(signalFence)) {
        fence->signalPending_ = true;
    }
}

// Does not block. A signal is used up by the wait, so waiting a second time without another
// submission in between is a breach.
void MockRenderCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* mockFence = dynamic_cast<MockRenderCommandFence*>(fence);
    // exchange() reads and clears the flag in one step, so two threads cannot both use the same
    // signal. The null test comes first, so a null fence is reported and not followed.
    if (mockFence == nullptr || !mockFence->signalPending_.exchange(false)) {
        breach("waits on " + mockNameOf(fence) + ", which no execution signalled since the last wait");
        return;
    }
    record("waitForCommandFence " + mockFence->mockName());
}

// MockRenderDescriptorSet

namespace {

// Adds up the ranges, except that a boundless last range counts with boundlessRangeSize in place
// of its own count. Ranges of 4 and 1 give 5, or 1004 if the last is boundless with a size of
// 1000.
std::uint32_t countDescriptors(const RenderDescriptorSetDesc& desc) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < desc.descriptorRangesCount; ++i) {
        const bool boundless = desc.lastRangeIsBoundless && i + 1 == desc.descriptorRangesCount;
        count += boundless ? desc.boundlessRangeSize : desc.descriptorRanges[i].count;
    }
    return count;
}

} // namespace

// An inert set gets a count of 0 without its ranges being read.
MockRenderDescriptorSet::MockRenderDescriptorSet(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                                 const RenderDescriptorSetDesc& desc, bool inert)
    : MockObject(std::move(registry), "descriptorSet", parent), descriptorCount_(inert ? 0 : countDescriptors(desc)),
      inert_(inert) {}

// Common path of the setters: logs the call, then checks the index. In a set of 5 descriptors,
// index 4 passes and 5 is a breach, with the call still in the log.
void MockRenderDescriptorSet::write(std::uint32_t descriptorIndex, const std::string& call) {
    record(call);
    // Inert sets are exempt; with their count of 0 every index would otherwise be a breach.
    if (!inert_ && descriptorIndex >= descriptorCount_) {
        breach("descriptor " + std::to_string(descriptorIndex) + " is past its " + std::to_string(descriptorCount_) +
               " descriptors");
    }
}

// The stride and first element appear only with a structured view, and "view=" only with a
// formatted view, so the text shows which kind of binding was made.
void MockRenderDescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer,
                                        std::uint64_t bufferSize, const RenderBufferStructuredView* structuredView,
                                        const RenderBufferFormattedView* formattedView) {
    std::string call = "setBuffer " + std::to_string(descriptorIndex) + " " + mockNameOf(buffer) +
                       " size=" + std::to_string(bufferSize);
    if (structuredView != nullptr) {
        call += " stride=" + std::to_string(structuredView->structureByteStride) +
                " first=" + std::to_string(structuredView->firstElement);
    }
    if (formattedView != nullptr) {
        call += " view=" + mockNameOf(formattedView);
    }
    write(descriptorIndex, call);
}

// Logs the layout passed in and does not compare it with the one that barriers() last gave the
// texture.
void MockRenderDescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                                         RenderTextureLayout layout, const RenderTextureView* view) {
    write(descriptorIndex, "setTexture " + std::to_string(descriptorIndex) + " " + mockNameOf(texture) + " " +
                               layoutName(layout) + (view != nullptr ? " view=" + mockNameOf(view) : std::string()));
}

void MockRenderDescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    write(descriptorIndex, "setSampler " + std::to_string(descriptorIndex) + " " + mockNameOf(sampler));
}

void MockRenderDescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                       const RenderAccelerationStructure* accelerationStructure) {
    write(descriptorIndex,
          "setAccelerationStructure " + std::to_string(descriptorIndex) + " " + mockNameOf(accelerationStructure));
}

// MockRenderShader

MockRenderShader::MockRenderShader(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                   const void* data, std::uint64_t size, const char* entryPointName,
                                   RenderShaderFormat format)
    : MockObject(std::move(registry), "shader", parent), entryPointName_(entryPointName ? entryPointName : ""),
      format_(format) {
    // The shader code is copied, so the caller may free its data after creation. Null data or a
    // size of 0 leaves the shader without bytes.
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytes_.assign(bytes, bytes + size);
    }
}

// MockRenderPipeline

MockRenderPipeline::MockRenderPipeline(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent)
    : MockObject(std::move(registry), "pipeline", parent) {}

// Numbers the programs in one run: first the symbols of each library in order, then the hit
// groups. Two symbols in one library, one in the next and a single hit group get 0, 1, 2 and 3.
MockRenderPipeline::MockRenderPipeline(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                       const RenderRaytracingPipelineDesc& desc)
    : MockObject(std::move(registry), "pipeline", parent) {
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < desc.librariesCount; ++i) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[i];
        for (std::uint32_t j = 0; j < library.symbolsCount; ++j) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[j];
            // A symbol is known by its export name if it has one, otherwise by its import name,
            // which must then not be null. emplace() keeps the first entry for a repeated name,
            // while the index still moves on.
            programs_.emplace(symbol.exportName != nullptr ? symbol.exportName : symbol.importName, index++);
        }
    }
    for (std::uint32_t i = 0; i < desc.hitGroupsCount; ++i) {
        programs_.emplace(desc.hitGroups[i].hitGroupName, index++);
    }
}

// An unknown name gives 0, which is also the index of the first program. Compute and graphics
// pipelines register no programs, so they give 0 for each name.
RenderPipelineProgram MockRenderPipeline::getProgram(const std::string& name) const {
    const auto found = programs_.find(name);
    return {found != programs_.end() ? found->second : 0};
}

// MockRenderFramebuffer

MockRenderFramebuffer::MockRenderFramebuffer(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                                             const RenderFramebufferDesc& desc)
    : MockObject(std::move(registry), "framebuffer", parent) {
    // The first color attachment sets the size, and the depth attachment does so only if there is
    // no color. If the chosen one is null or not a mock texture, the size keeps its initial value.
    const RenderTexture* sizing = desc.colorAttachmentsCount > 0 ? desc.colorAttachments[0] : desc.depthAttachment;
    if (const auto* texture = dynamic_cast<const MockRenderTexture*>(sizing)) {
        width_ = texture->desc().width;
        height_ = texture->desc().height;
    }
}

// MockRenderPool

MockRenderPool::MockRenderPool(std::shared_ptr<MockRenderRegistry> registry, const MockObject* parent,
                               const RenderPoolDesc& desc, const MockDeviceSettings& settings)
    : MockObject(std::move(registry), "pool", parent), desc_(desc), settings_(settings) {}

// The pool, not the device, is the buffer's parent, so the buffer must be destroyed before the
// pool. The log line also starts with the pool's name, which tells it from a buffer made on the
// device.
std::unique_ptr<RenderBuffer> MockRenderPool::createBuffer(const RenderBufferDesc& desc) {
    auto buffer = std::make_unique<MockRenderBuffer>(registry(), this, desc, settings_.failCreations);
    record("createBuffer " + bufferDescription(desc) + created(*buffer, settings_.failCreations));
    return buffer;
}

// The same ownership holds for textures: one still alive when the pool goes is reported as a child
// left behind.
std::unique_ptr<RenderTexture> MockRenderPool::createTexture(const RenderTextureDesc& desc) {
    auto texture = std::make_unique<MockRenderTexture>(registry(), this, desc, settings_.failCreations);
    record("createTexture " + textureDescription(desc) + created(*texture, settings_.failCreations));
    return texture;
}

} // namespace Vaelo::testing
