#pragma once

// The renderer State: the display-list side of the renderer on the thread that runs the game's
// graphics tasks. It owns the RSP and RDP state the display-list handlers change, and turns
// their stream of state changes and primitives into draw calls: a state change only marks an
// attribute dirty, and the next primitive closes the call being built into the current
// framebuffer pair of the workload at the workload ring's write cursor and refreshes it from the
// RSP and RDP. At the RDP's full sync the workload goes to the workload thread.
//
// No lock: everything here runs on one thread. Other threads are reached only through the
// workload and present rings, the texture cache, the shader cache and the buffer uploaders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vaelo/debugger.h"
#include "vaelo/draw_attribute.h"
#include "vaelo/draw_call.h"
#include "vaelo/draw_call_library_editor.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/preset_draw_call.h"
#include "vaelo/preset_library.h"
#include "vaelo/preset_library_editor.h"
#include "vaelo/preset_lights.h"
#include "vaelo/preset_material.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/rdp.h"
#include "vaelo/rdram_write_back.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_target.h"
#include "vaelo/render_target_manager.h"
#include "vaelo/rsp.h"
#include "vaelo/texture_manager.h"
#include "vaelo/user_configuration.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {

class Application;
class ApplicationWindow;
class BufferUploader;
class FramebufferRenderer;
class Interpreter;
class PresentQueue;
class RSPProcessor;
class TimeSource;
class ShaderCache;
class State;
class TextureCache;
class WorkloadQueue;
struct DisplayList;
struct PhaseTotals;
struct PresentRequest;
struct RDRAMRenderPass;
struct RenderDevice;
struct RenderSwapChain;
struct RenderWorker;
struct ShaderLibrary;
struct SharedQueueState;

// Everything the renderer application made that the State works with, handed over once by
// `State::setup`. Nothing here is owned by the State.
struct StateSetup {
    Application* application = nullptr;
    ApplicationWindow* window = nullptr;
    Interpreter* interpreter = nullptr;
    RenderDevice* device = nullptr;
    RenderSwapChain* swapChain = nullptr;
    // The "Framebuffer Graphics" worker: the State's own synchronous GPU jobs.
    RenderWorker* framebufferWorker = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    BufferUploader* bufferUploaders[3] = {};
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueState* sharedQueueState = nullptr;
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    EmulatorConfiguration* emulatorConfig = nullptr;
    EnhancementConfiguration* enhancementConfig = nullptr;
    UserConfiguration* userConfig = nullptr;
    // The application's display-list and screen-update timers, for the inspector.
    ProfilingTimer* applicationTimers[2] = {};
    std::uintptr_t graphicsAPI = 0;
};

static_assert(sizeof(StateSetup) == 21 * sizeof(void*));

// How the full sync treats a call's blender: the fast-path mode the raster shaders take (0 the
// general path, 1 and 2 the two memory-blend patterns they special-case) and whether a
// developer is warned that the render mode has no fast path.
struct BlenderAnalysis {
    std::uint32_t mode = 0;
    bool warning = false;
};

// From the call's other mode: its cycle type and the blender cycles FORCE_BL enables.
BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH);

// A light of a material's light preset placed for the call that matched the material: scaled
// and moved with the call's world transform, tinted and narrowed by the call's colours.
LightDesc adjustPresetLight(const LightDesc& light, const PresetMaterial& material, const DrawCall& drawCall,
                            const DrawData& data);

// The host's notice that a bit was set in its MI interrupt word.
using CheckInterruptsCallback = std::function<void(State*)>;

class State {
public:
    // Bits of `dirtyMask`: which attributes of the call being built changed since it was last
    // refreshed.
    using AttributeBit = DrawAttribute;
    using enum DrawAttribute;
    // Every attribute: the first primitive after construction refreshes the whole call.
    static constexpr std::uint32_t allAttributes = 0x0FFFFFFF;
    // Nested display lists the return stack holds; the console's microcodes stop far below.
    static constexpr std::size_t returnStackLimit = 32;
    // Bits of the host's MI interrupt word.
    static constexpr std::uint32_t miInterruptSP = 0x01;
    static constexpr std::uint32_t miInterruptDP = 0x20;
    // Values of `renderToRAMOverride` and `framerateOverride` that leave the choice to the
    // configuration and to the VI history.
    static constexpr std::uint8_t followConfiguration = 0xFF;
    static constexpr std::uint16_t noFramerateOverride = 0xFFFF;

    // RDRAM copies taken by the full sync.
    using RDRAMCopy = Vaelo::RDRAMCopy;

    // What the inspector's light estimation uses.
    struct LightEstimation {
        float intensity = 1.5f;
        float distance = 25000.0f;
        std::uint8_t enabled = 0;
        // Use `callFactor` as each call's material factor.
        std::uint8_t useCallFactor = 0;
        float callFactor = 1.0f;
    };

    // `rdram` points at `rdramSize` bytes of the console's RDRAM (words in host order);
    // `miInterrupt` at the host's MI interrupt word, whose changes `checkInterrupts` is told of.
    State(std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t* miInterrupt,
          CheckInterruptsCallback checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Takes the objects the application made and makes the State's GPU objects on its device.
    void setup(const StateSetup& setup);
    // After the application changed the sample count and waited for both queues: everything
    // made for the old count goes.
    void updateMultisampling();
    void updateSampleCountIndex();

    // Draw-call building. Draw paths, once per primitive batch, update the call's texture
    // fields (marking TextureBit when any differs), let the RDP start a new framebuffer pair,
    // make sure the pair's last projection is theirs (flushing and adding it when not), then
    // `if (flushIfDirty()) updateDrawCall();`, and finally append their vertices and add their
    // triangles to `call.triangleCount`.
    void markAttributeDirty(std::uint32_t bit) { dirtyMask.set(bit); }
    bool flushIfDirty();
    // Closes the call being built into the current pair; a call without triangles stays open.
    void flush();
    // Refreshes the dirty attributes of the call from the RSP and RDP and clears the mask.
    void updateDrawCall();
    // Commands that expand into many calls (backgrounds, rectangles) group them by owner.
    void beginCallGroup(const void* owner);
    void endCallGroup();

    // The combiner inputs of one cycle (0 first, else second) decoded into the colour code
    // space (0 combined, 1 texel 0, 2 texel 1, 3 primitive, 4 shade, 5 environment, 6 centre,
    // 7 scale, 8-13 the alphas of 0-5, 14 LOD fraction, 15 primitive LOD fraction, 16 noise,
    // 17 K4, 18 K5, 19 one, 20 zero) and the alpha code space (0 combined, 1 texel 0, 2 texel 1,
    // 3 primitive, 4 shade, 5 environment, 6 LOD fraction, 7 primitive LOD fraction, 8 one,
    // 9 zero). Inputs: 0 a, 1 b, 2 c, 3 d. `w0` and `w1` are SETCOMBINE's two words (the call's
    // `combineL` and `combineH`).
    static std::uint32_t decodeColorInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle);
    static std::uint32_t decodeAlphaInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle);
    // Whether a draw with this combiner and cycle type samples texel `texel` (0 or 1).
    // `forceCycles` analyses one-cycle mode like the hardware pipeline does (the second cycle
    // only) instead of asking whether any texel input appears at all.
    static bool combinerUsesTexel(std::uint32_t w0, std::uint32_t w1, std::uint32_t otherModeH, std::uint32_t texel,
                                  bool forceCycles);

    // The end of a frame: RDP full sync. Finishes the workload at the ring's write cursor and
    // commits it (waiting while the workload thread holds every other slot), presents early when
    // the presentation mode asks for it, and starts the next workload.
    void fullSync();
    // Replays the pair's TMEM loads into TMEM and gives each of its tiles a texture: the hash of
    // what it samples (queued into the texture cache when new) or the reinterpreted copy of the
    // framebuffer region it reads. The cursors walk the workload's load and tile records.
    void uploadTextures(Workload* workload, FramebufferPair* pair, std::uint32_t* loadCursor,
                        std::uint32_t* tileCursor);
    // A VI update: queues a present request when something visible changed (the VI registers,
    // the displayed image, or a CPU drawing into the displayed framebuffer, which is first
    // uploaded to its render target), or always when `fromFullSync`.
    void updateScreen(const VI& vi, bool fromFullSync);
    // Stamp a workload or request with the next id of its kind, the other kind's current id and
    // the debugger's view.
    void fillWorkloadHeader(Workload* workload, bool repeat);
    void fillPresentHeader(PresentRequest* request, bool repeat);
    // One frame of the developer's Game editor window, in developer mode once per full sync
    // (before the workload is queued) and once per screen update while the debugger pauses. The
    // window comes from the game editor library the program installs (`setGameEditor`); without
    // it nothing is drawn.
    void inspect();
    // A raw RDP triangle (opcodes 0x08-0x0F), its command words in memory order.
    void drawRDPTriangle(const std::uint32_t* words);

    // Framebuffers shared with the full sync.
    void syncFramebuffersFromRDRAM();
    // Ends the workload's current framebuffer pair; `reason` 1-2 a load reads the colour or
    // depth image being drawn, 3-4 the colour or depth image changed, 5 full sync.
    void submitFramebufferPair(int reason);
    void transferFramebufferOperations(FramebufferPair* pair);
    bool hasPendingFramebufferOperations() const;

    // The display-list return stack. A push beyond `returnStackLimit` entries is refused
    // (false); the caller ends the list. An empty stack pops null.
    bool pushReturnAddress(const DisplayList* command);
    const DisplayList* popReturnAddress();

    void raiseDPInterrupt();
    void raiseSPInterrupt();

    // Extended overrides; all last until the next full sync.
    void setFramerateOverride(std::uint16_t value) { framerateOverride = value; }
    void setRenderToRAM(std::uint8_t value) { renderToRAMOverride = value; }
    void setExtendedScale(float value) { extendedScale = value; }
    void setDirectAddressing(bool value) { directAddressing = value ? 1 : 0; }
    void setExtendedOpcode(std::uint8_t opcode);
    void clearExtendedOpcode();
    // Overrides back to their defaults and the RSP's and RDP's extended state with them.
    void reset();

    // Render to RDRAM (the full sync's branch when the switch is on). Copies RDRAM [address,
    // address + size) before the frame is rendered; misaligned, empty or already covered requests
    // are ignored, and nothing past the console's 8 MiB is taken.
    void snapshotRDRAM(std::uint32_t address, std::uint32_t size);
    // Writes rows [rowStart, rowEnd) of the framebuffer's next recorded read-back into RDRAM,
    // keeping every word the CPU changed since its snapshot; returns how many were kept. Without
    // a covering snapshot, or on a misaligned range, the rows are written directly. Nothing is
    // written past the console's 8 MiB.
    std::uint32_t mergeWriteBack(Framebuffer* framebuffer, std::uint32_t writeWidth, std::uint32_t rowStart,
                                 std::uint32_t rowEnd);
    // Renders the current workload's pairs on the framebuffer worker and writes them back;
    // `mark` names each finished step for the full sync's phase timer.
    void renderFramebuffersToRDRAM(const std::function<void(const char*)>& mark);
    void renderPairsToRDRAM(RDRAMRenderPass& pass, std::uint32_t pairEnd);
    void fitDepthTargets(RDRAMRenderPass& pass);
    // All 8 MiB of the console's RDRAM as raw bytes; nothing when the file cannot be opened.
    void dumpRDRAM(const std::string& path) const;

    // The `length` bytes of RDRAM at `address`, or null when they do not lie inside RDRAM (a
    // display list may name any address; callers skip such an access).
    std::uint8_t* fromRDRAM(std::uint32_t address, std::uint32_t length) const;
    // Tells the user, once per display list, that an access `fromRDRAM` refused was skipped.
    void warnOutsideRDRAM(const char* use, std::uint32_t address, std::uint32_t length);

    // The workload at the workload ring's write cursor: the one being filled.
    Workload& currentWorkload();
    FramebufferPair& currentFramebufferPair();

    std::uint8_t* rdram = nullptr;
    std::uint32_t rdramSize = 0;
    std::uint32_t* miInterrupt = nullptr;
    CheckInterruptsCallback checkInterrupts;
    // `w1` of the last G_RDPHALF_1 and G_RDPHALF_2.
    std::uint32_t rdpHalf1 = 0;
    std::uint32_t rdpHalf2 = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    TextureManager textureManager;
    // Folder the texture manager dumps new textures into; empty while dumping is off.
    std::filesystem::path textureDumpPath;
    // The Game editor's question before it loads or unloads texture packs while a pack folder's
    // database holds changes that were not saved, until the developer answers: the packs to load
    // (an unload when `unload`), the folder, and why the last answer could not be carried out.
    struct TexturePackQuestion {
        bool unload = false;
        std::vector<std::filesystem::path> load;
        std::filesystem::path folder;
        std::string failure;
    };
    std::optional<TexturePackQuestion> texturePackQuestion;
    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChangePool;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    RenderTargetManager renderTargetManager;
    std::unique_ptr<RenderFramebufferCache> framebufferCache;
    std::unique_ptr<RSPProcessor> rspProcessor;
    // Full syncs so far: the frame number of the texture cache and of each new workload.
    std::uint64_t fullSyncCount = 0;
    std::vector<std::uint64_t> evictedTextureHashes;
    // Made on first need by the render to RDRAM.
    std::unique_ptr<RenderTarget> dummyRenderTarget;
    // The draw call being built: the head of the DrawCall it is closed into.
    DrawCall call;
    DrawAttributeSet dirtyMask = allAttributes;
    // The open call group; no group while `owner` is null.
    CallGroup callGroup;
    // The RSP had lights when the call was last refreshed.
    bool callHasLights = false;
    // Made by the RDRAM sync, handed to the next submitted pair.
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<std::uint32_t> discardedFramebufferAddresses;
    std::vector<const DisplayList*> returnStack;
    // Scratch list of the RDRAM sync.
    std::vector<Framebuffer*> cpuChangedFramebuffers;
    LightEstimation lightEstimation;
    // The display list being run and how many have run; stamped on every submitted pair.
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCount = 0;
    // The next display list first looks for framebuffers the CPU changed in RDRAM.
    bool rdramSyncArmed = true;
    std::uint32_t workloadCursorAtSync = 0;
    VI lastVI;
    std::uint64_t displayedHash = 0;
    // Write stamps of the framebuffer manager: the last one of the last full sync; the last one of
    // the last full sync that did not write its frame back to RDRAM (whose drawing RDRAM never
    // shows); and the first of these as it stood at the last present request.
    std::uint64_t committedWriteStamp = 0;
    std::uint64_t unwrittenWriteStamp = 0;
    std::uint64_t presentedWriteStamp = 0;
    std::int32_t viChangeCount = 0;
    VIHistory viHistory;
    // Presets: the draw-call presets with their match cache, the light and material presets.
    DrawCallPresetLibrary drawCallPresets;
    PresetLibrary<PresetLights> lightPresets;
    PresetLibrary<PresetMaterial> materialPresets;
    // Scene presets: edited and saved, read by no drawing step.
    PresetLibrary<PresetScene> scenePresets;
    // The editors of the libraries, run on this thread by the game editor.
    DrawCallLibraryEditor drawCallPresetEditor;
    PresetLibraryEditor<PresetMaterial> materialPresetEditor{"##materialPresets"};
    PresetLibraryEditor<PresetLights> lightPresetEditor{"##lightPresets"};
    PresetLibraryEditor<PresetScene> scenePresetEditor{"##scenePresets"};
    Debugger debugger;
    // The mouse position of the last game editor frame, which the free camera moves by.
    CursorPosition previousCursor;
    // The inspector's text scratch.
    std::ostringstream inspectorStream;
    std::wstring inspectorText;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenTimer{120};
    ProfilingTimer viChangeTimer{120};
    // Set by the inspector; the application saves the user configuration and clears it.
    std::uint8_t saveRequested = 0;
    // The last ids handed out.
    std::uint64_t workloadId = 0;
    std::uint64_t presentId = 0;
    std::uint32_t readbackCount = 0;
    // log2 of the render targets' sample count.
    std::int32_t sampleCountIndex = 0;
    StateSetup setupInfo;
    // Extended overrides.
    std::uint16_t framerateOverride = noFramerateOverride;
    std::uint8_t renderToRAMOverride = followConfiguration;
    std::uint8_t vertexTestActive = 0;
    float extendedScale = 1.0f;
    std::uint8_t directAddressing = 0;
    std::vector<RDRAMCopy> rdramSnapshots;
    // `displayListCount` when the last access outside RDRAM was reported.
    std::uint64_t outsideRDRAMReportedList = UINT64_MAX;
    // The full sync's phase clock and the totals its reports sum; null: the system clock and the
    // process's totals.
    TimeSource* clock = nullptr;
    PhaseTotals* phaseTotals = nullptr;

    // Whether the user lets framebuffer copies and TMEM loads from framebuffers run on the GPU.
    bool copyWithGPU() const;

private:
    // Full sync steps.
    void snapshotPairs(const Workload& workload);
    void checkTiles(Workload& workload, bool developerMode);
    void addTileWarning(Workload& workload, std::uint32_t tile, const char* format);
    void finishDrawCalls(Workload& workload, bool developerMode);
    std::uint32_t shaderFlags(const Workload& workload, const Projection& projection, const DrawCall& drawCall,
                              const BlenderAnalysis& blender) const;
    void uploadDrawData(Workload& workload);
    void copyUploads();
    void uploadTileTexture(TileRequest& tile);
    void reinterpretTileCopy(FramebufferPair& pair, const DrawCall& drawCall, TileRequest& tile);
    void applyMaterials(Workload& workload);
    // With light estimation on, each perspective projection's estimated light joins its lights.
    void addEstimatedLights(Workload& workload);
    static void resetMaterial(DrawCall& drawCall, float estimationFactor);
    static void applyMaterial(DrawCall& drawCall, const PresetMaterial& material);
    std::uint32_t workloadFrameRate() const;
    bool renderToRAMEnabled() const;
    void presentEarly(const Workload& workload);
    // Screen update: brings the CPU's drawing in the displayed framebuffer to the GPU; true when
    // an upload was queued into the request.
    bool uploadDisplayedChanges(Framebuffer& framebuffer, std::uint64_t hash, PresentRequest& request);

    // The workload's recorded tiles for the call: how many and which, per the combiner or the
    // texture LOD, then one RDPTile and tile record each.
    void updateTiles(Workload& workload);
    // The sample count the user configured, as far as the device can place the samples.
    RenderMultisampling configuredMultisampling() const;
};

} // namespace Vaelo
