/*
 * Submits command lists to a Direct3D 12 queue and presents to a window through a DXGI flip-model
 * swap chain. An execution wraps the native queue in a NativeSubmission, and
 * submitD3D12CommandLists drives its waits, execute and signals; the fence signal arms the event
 * on which waitForCommandFence later blocks. The swap chain is created on the native queue, and
 * its textures hold back buffers that are detached before a resize and fetched again after it. A
 * failed creation is printed and leaves the native pointer empty, which submission, presenting and
 * resizing test first.
 */
#include <optional>
#include <vector>

#include "platform/thread_exit.h"
#include "vaelo/d3d12_interface.h"

namespace Vaelo {

namespace {

// The native lists of one execution, kept per thread.
struct NativeCommandLists {
    // Raw pointers that hold no references; they serve one execute call, and the next one clears
    // them.
    std::vector<ID3D12CommandList*> lists;
};

// One submission's calls on a native queue, in the order submitD3D12CommandLists makes them.
class NativeSubmission {
public:
    // Stores the pointers as given and copies no lists, so the queue and the array must outlive
    // this object.
    NativeSubmission(ID3D12CommandQueue* queue, const RenderCommandList* const* commandLists,
                     std::uint32_t commandListCount)
        : queue_(queue), commandLists_(commandLists), commandListCount_(commandListCount) {}

    // The cast is unchecked and the result is dereferenced at once, so the pointer must be a
    // non-null D3D12CommandSemaphore.
    D3D12CommandSemaphore& semaphore(RenderCommandSemaphore* semaphore) {
        return *static_cast<D3D12CommandSemaphore*>(semaphore);
    }
    D3D12CommandFence& fence(RenderCommandFence* fence) { return *static_cast<D3D12CommandFence*>(fence); }

    // The wait happens on the GPU: this call returns at once, and later work on the queue is held
    // until the fence reaches the value.
    void wait(D3D12CommandSemaphore& semaphore, std::uint64_t value) {
        if (semaphore.d3d) {
            queue_->Wait(semaphore.d3d.get(), value);
        }
    }

    void execute() {
        // Queues of different threads execute at once; each thread collects its own lists.
        std::vector<ID3D12CommandList*>& nativeLists = platform::thread_object<NativeCommandLists>().lists;
        // Drops the thread's previous lists, which would otherwise be submitted again, but keeps
        // the vector's capacity.
        nativeLists.clear();
        for (std::uint32_t i = 0; i < commandListCount_; ++i) {
            const auto* list = static_cast<const D3D12CommandList*>(commandLists_[i]);
            // Lists without a native object are left out and the rest keep their order: of three
            // lists with an empty middle one, two are submitted.
            if (list->d3d) {
                nativeLists.push_back(list->d3d.get());
            }
        }
        if (!nativeLists.empty()) {
            queue_->ExecuteCommandLists(static_cast<UINT>(nativeLists.size()), nativeLists.data());
        }
    }

    // The signal queues behind work already submitted, so the value is reached only once that work
    // has finished on the GPU.
    void signal(D3D12CommandSemaphore& semaphore, std::uint64_t value) {
        if (semaphore.d3d) {
            queue_->Signal(semaphore.d3d.get(), value);
        }
    }

    // Also arms the event with the same value, so a waiter needs only the event. Arming after
    // Signal loses nothing: if the GPU has already reached the value, SetEventOnCompletion sets
    // the event immediately.
    void signalFence(D3D12CommandFence& fence, std::uint64_t value) {
        if (fence.d3d) {
            queue_->Signal(fence.d3d.get(), value);
            fence.d3d->SetEventOnCompletion(value, fence.fenceEvent);
        }
    }

private:
    ID3D12CommandQueue* queue_;
    const RenderCommandList* const* commandLists_;
    std::uint32_t commandListCount_;
};

// A client rectangle starts at 0,0, so a right of 1280 and a bottom of 720 give 1280 by 720. A
// failed query gives a value-initialised extent.
D3D12SwapChainExtent clientExtent(RenderWindow window) {
    RECT rect = {};
    if (!GetClientRect(window, &rect)) {
        return {};
    }
    return {static_cast<std::uint32_t>(rect.right - rect.left), static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

} // namespace

// A type without a native counterpart leaves d3d empty and prints nothing; a failed creation
// prints. Either way the object exists, and executeCommandLists does nothing.
D3D12CommandQueue::D3D12CommandQueue(D3D12Device* device, RenderCommandListType type) : device(device), type(type) {
    const std::optional<std::uint32_t> listType = d3d12CommandListType(type);
    if (!listType) {
        return;
    }
    D3D12_COMMAND_QUEUE_DESC desc = {};
    desc.Type = static_cast<D3D12_COMMAND_LIST_TYPE>(*listType);
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    desc.NodeMask = 0;
    const HRESULT result = device->d3d->CreateCommandQueue(&desc, IID_PPV_ARGS(d3d.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandQueue", result);
    }
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList(RenderCommandListType type) {
    return std::make_unique<D3D12CommandList>(this, type);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(RenderWindow renderWindow,
                                                                    std::uint32_t textureCount, RenderFormat format) {
    return std::make_unique<D3D12SwapChain>(this, renderWindow, textureCount, format);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                            std::uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores,
                                            std::uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    if (!d3d) {
        return;
    }
    // The submission carries the list array itself, since the helper receives only the count
    // beside the semaphores and the fence.
    NativeSubmission submission(d3d.get(), commandLists, commandListCount);
    submitD3D12CommandLists(submission, commandListCount, waitSemaphores, waitSemaphoreCount, signalSemaphores,
                            signalSemaphoreCount, signalFence);
}

// Blocks without a time-out. One armed signal lets one wait through, as the event resets when it
// releases a waiter, so each wait needs its own execution with this fence.
void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    const auto* d3d12Fence = static_cast<const D3D12CommandFence*>(fence);
    // The event is auto-reset and armed by the execution that signalled the fence last.
    if (d3d12Fence != nullptr && d3d12Fence->fenceEvent != nullptr) {
        WaitForSingleObjectEx(d3d12Fence->fenceEvent, INFINITE, FALSE);
    }
}

D3D12CommandFence::D3D12CommandFence(D3D12Device* device) : device(device) {
    const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(d3d.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateFence", result);
        return;
    }
    // The two FALSE arguments make the event auto-reset and initially unsignalled.
    fenceEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The native fence starts at 0, so a signal value of 0 would count as reached before any work
    // ran.
    fenceValue = 1;
}

D3D12CommandFence::~D3D12CommandFence() {
    // The fence is released before the handle it was given for completion is closed.
    d3d.reset();
    if (fenceEvent != nullptr) {
        CloseHandle(fenceEvent);
    }
}

// Semaphores are native fences too, but they order work between queue operations only, so no event
// is created for the CPU.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* device) : device(device) {
    const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(d3d.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateFence", result);
    }
    semaphoreValue = 0;
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

// Any return before the texture loop leaves textures empty, so getTexture then gives null for
// every index. A failed MakeWindowAssociation is only printed, because the swap chain works
// without it.
D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, RenderWindow renderWindow, std::uint32_t textureCount,
                               RenderFormat format)
    : commandQueue(commandQueue), renderWindow(renderWindow), textureCount(textureCount), format(format),
      nativeFormat(static_cast<DXGI_FORMAT>(renderFormatToDXGI(format))) {
    D3D12Device* device = commandQueue->device;
    extent = clientExtent(renderWindow);

    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = extent.width;
    desc.Height = extent.height;
    desc.Format = nativeFormat;
    desc.Stereo = FALSE;
    // Flip-model buffers must be single-sampled; multisampled rendering has to be resolved into
    // them.
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // The flip model needs at least two buffers, and DXGI allows at most 16.
    desc.BufferCount = textureCount;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    // Without this flag the swap chain offers no latency object, and SetMaximumFrameLatency on it
    // fails.
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
    IDXGIFactory4* factory = device->renderInterface->dxgiFactory.get();
    ComReference<IDXGISwapChain1> swapChain1;
    // Direct3D 12 takes the command queue here instead of the device, so the queue must have been
    // created successfully.
    HRESULT result = factory->CreateSwapChainForHwnd(commandQueue->d3d.get(), renderWindow, &desc, nullptr, nullptr,
                                                     swapChain1.put());
    if (FAILED(result)) {
        printD3D12Failure("CreateSwapChainForHwnd", result);
        return;
    }
    // The renderer handles full-screen changes itself.
    result = factory->MakeWindowAssociation(renderWindow, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(result)) {
        printD3D12Failure("MakeWindowAssociation", result);
    }
    result = swapChain1->QueryInterface(IID_PPV_ARGS(d3d.put()));
    if (FAILED(result)) {
        printD3D12Failure("QueryInterface", result);
        return;
    }
    // With a latency of one, the waitable object is signalled when DXGI can accept the next frame.
    d3d->SetMaximumFrameLatency(1);
    waitableObject = d3d->GetFrameLatencyWaitableObject();

    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.depth = 1;
    textureDesc.mipLevels = 1;
    textureDesc.format = format;
    textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
    for (std::uint32_t i = 0; i < textureCount; ++i) {
        // The textures start without a buffer. The same objects are refilled after a resize, so
        // pointers from getTexture stay valid across it.
        textures.push_back(std::make_unique<D3D12Texture>(device, textureDesc, D3D12Texture::SwapChainBuffer{}));
    }
    fetchBuffers();
}

D3D12SwapChain::~D3D12SwapChain() {
    // Back buffers are given up while the swap chain still exists; the emptied texture objects go
    // last.
    releaseBuffers();
    if (waitableObject != nullptr) {
        CloseHandle(waitableObject);
    }
    d3d.reset();
    textures.clear();
}

void D3D12SwapChain::fetchBuffers() {
    for (std::uint32_t j = 0; j < textures.size(); ++j) {
        // GetBuffer adds a reference that is not released here, so it passes to the texture with
        // the pointer. On failure the texture gets null but still the current extent.
        ID3D12Resource* buffer = nullptr;
        const HRESULT result = d3d->GetBuffer(j, IID_PPV_ARGS(&buffer));
        if (FAILED(result)) {
            printD3D12Failure("GetBuffer", result);
            buffer = nullptr;
        }
        textures[j]->attachSwapChainBuffer(buffer, extent.width, extent.height);
    }
}

// ResizeBuffers fails while references to back buffers remain, so every texture must let go of its
// own first.
void D3D12SwapChain::releaseBuffers() {
    for (const std::unique_ptr<D3D12Texture>& texture : textures) {
        texture->detachSwapChainBuffer();
    }
}

// The arguments are unused, as DXGI presents the current back buffer in order with the queue's
// work. Success codes such as an occluded window also return true.
bool D3D12SwapChain::present(std::uint32_t, RenderCommandSemaphore* const*, std::uint32_t) {
    if (!d3d) {
        return false;
    }
    return SUCCEEDED(d3d->Present(d3d12PresentInterval(vsyncEnabled), 0));
}

void D3D12SwapChain::wait() {
    // Bounded, so that a latency object in error cannot hold the present thread for good; a
    // time-out or a failure just lets the frame go ahead.
    if (waitableObject != nullptr) {
        WaitForSingleObjectEx(waitableObject, D3D12SwapChainWaitMilliseconds, FALSE);
    }
}

bool D3D12SwapChain::resize() {
    if (!d3d) {
        return false;
    }
    // Hands the helper the three steps of a resize. Release must precede resize, and extent must
    // hold the new size before fetch, because fetchBuffers reads it.
    struct Buffers {
        D3D12SwapChain& swapChain;

        void release() { swapChain.releaseBuffers(); }
        // The flag repeats the one from creation, since ResizeBuffers cannot add or remove the
        // latency object.
        bool resize() {
            // Keeps the count and the format, and takes the window's size.
            const HRESULT result = swapChain.d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN,
                                                                DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
            if (FAILED(result)) {
                printD3D12Failure("ResizeBuffers", result);
                return false;
            }
            return true;
        }
        void fetch() { swapChain.fetchBuffers(); }
    } buffers{*this};
    return resizeD3D12SwapChain(clientExtent(renderWindow), extent, buffers);
}

bool D3D12SwapChain::needsResize() {
    return d3d12SwapChainNeedsResize(static_cast<bool>(d3d), extent, clientExtent(renderWindow));
}

void D3D12SwapChain::setVsyncEnabled(bool enabled) {
    vsyncEnabled = enabled;
}

bool D3D12SwapChain::isVsyncEnabled() const {
    return vsyncEnabled;
}

std::uint32_t D3D12SwapChain::getWidth() const {
    return extent.width;
}

std::uint32_t D3D12SwapChain::getHeight() const {
    return extent.height;
}

RenderTexture* D3D12SwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// The count asked for at construction, even if creation failed and no textures exist.
std::uint32_t D3D12SwapChain::getTextureCount() const {
    return textureCount;
}

// Does not block and leaves the semaphore unused; wait() does the pacing. Without a swap chain
// *textureIndex stays untouched.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, std::uint32_t* textureIndex) {
    if (!d3d) {
        return false;
    }
    *textureIndex = d3d->GetCurrentBackBufferIndex();
    return true;
}

RenderWindow D3D12SwapChain::getWindow() const {
    return renderWindow;
}

bool D3D12SwapChain::isEmpty() const {
    return d3d12SwapChainIsEmpty(static_cast<bool>(d3d), extent);
}

std::uint32_t D3D12SwapChain::getRefreshRate() const {
    return 0;
}

} // namespace Vaelo
