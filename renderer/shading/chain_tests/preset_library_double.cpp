// A stand-in for the preset library, for the shader-chain tests: see preset_library_double.h.
//
// Every entry point is exported through a GNU indirect function whose resolver answers null for
// the names LIBRA_DOUBLE_MISSING lists, so one built library can lack any entry point a test
// asks it to. On Windows the library takes the listed names out of its export table when it is
// loaded.

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "preset_library_double.h"

namespace {

// Imitates a shader-chain library without running a shader: the entry points log their calls and
// keep counts and arguments in this one global record, which the test reads through
// libra_double_state. Presets, chains, errors and strings are heap records tagged with a magic
// word, so a wrong handle is counted instead of freed. The environment can make a create or frame
// call fail; the caller then gets an error handle, reads it with errorWrite and releases both text
// and error. A Vulkan frame blits the input into the output's viewport, while a Direct3D 12 frame
// only notes its arguments. The record has no lock, so calls must come one at a time.
PresetLibraryDoubleState state;

// Each kind of handle has its own tag, so passing, say, a chain where a preset belongs is noticed
// by live.
constexpr std::uint32_t PresetMagic = 0x54455250;
constexpr std::uint32_t ChainMagic = 0x4E494843;
constexpr std::uint32_t ErrorMagic = 0x52525245;
constexpr std::uint32_t StringMagic = 0x474E5453;

// Holds nothing but its tag, because the path goes into the shared state and the preset file is
// never opened.
struct Preset {
    std::uint32_t magic;
};

// The two function pointers start null from calloc and are filled in only by vulkanChainCreate, so
// a Direct3D 12 chain keeps them null.
struct Chain {
    std::uint32_t magic;
    VkDevice device;
    PFN_vkCmdPipelineBarrier cmdPipelineBarrier;
    PFN_vkCmdBlitImage cmdBlitImage;
};

// Owns its text, a strdup copy that errorFree must release before the record itself.
struct Error {
    std::uint32_t magic;
    // Null: the error has no text.
    char* text;
};

// The text runs on past the declared single byte into extra space allocated behind the record.
// Callers are given the address of text, not of the record, so errorFreeString has to step back to
// find the tag.
struct String {
    std::uint32_t magic;
    char text[1];
};

void logCall(const char* name) {
    const std::size_t used = std::strlen(state.calls);
    const std::size_t length = std::strlen(name);
    // The 2 covers the separating space and the terminator. A name that does not fit is dropped
    // whole, so the log never ends in half a name; with 10 bytes used, an 11-character name needs
    // a buffer of at least 23.
    if (used + length + 2 <= sizeof(state.calls)) {
        std::memcpy(state.calls + used, name, length);
        state.calls[used + length] = ' ';
        state.calls[used + length + 1] = '\0';
    }
}

// Whether `name` is one of the comma-separated entries of `list`.
bool listed(const char* list, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* entry = list; entry != nullptr && *entry != '\0';) {
        const char* end = std::strchr(entry, ',');
        const std::size_t entryLength = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        // Lengths are compared first, so only whole entries match: the list "ab,c" contains "c"
        // but not "a". Spaces are not trimmed, and a null list contains nothing.
        if (entryLength == length && std::strncmp(entry, name, length) == 0) {
            return true;
        }
        entry = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

// Logs the call; a scripted failure of it gives its error, else null.
Error* enter(const char* name) {
    // Skips the prefix, so the log reads "preset_create" for "libra_preset_create". Each name
    // passed in must therefore begin with that prefix.
    logCall(name + std::strlen("libra_"));
    // Read on every call, so a test can change the script between calls. The form is a full entry
    // point name, optionally followed by a colon and the error's text.
    const char* fail = std::getenv("LIBRA_DOUBLE_FAIL");
    if (fail == nullptr) {
        return nullptr;
    }
    const char* colon = std::strchr(fail, ':');
    const std::size_t nameLength = colon != nullptr ? static_cast<std::size_t>(colon - fail) : std::strlen(fail);
    if (nameLength != std::strlen(name) || std::strncmp(fail, name, nameLength) != 0) {
        return nullptr;
    }
    auto* error = static_cast<Error*>(std::calloc(1, sizeof(Error)));
    error->magic = ErrorMagic;
    // "libra_preset_create:bad file" gives the text "bad file". Only the first colon separates, so
    // the text may contain others; with no colon the text stays null and errorWrite reports
    // failure.
    if (colon != nullptr) {
        error->text = strdup(colon + 1);
    }
    ++state.errorsCreated;
    return error;
}

template <typename T> bool live(const T* object, std::uint32_t magic) {
    return object != nullptr && object->magic == magic;
}

// Frees a handle of the library through its address, as every free entry point does.
template <typename T> void freeHandle(void** handle, std::uint32_t magic, int& counter) {
    auto* object = static_cast<T*>(*handle);
    // Freeing a null handle is allowed and counted nowhere. As a successful free sets the caller's
    // handle to null, a second free through the same variable ends here.
    if (object == nullptr) {
        return;
    }
    // A handle with the wrong tag is left as it is, neither freed nor nulled, and shows up only in
    // badFrees.
    if (!live(object, magic)) {
        ++state.badFrees;
        return;
    }
    object->magic = 0;
    std::free(object);
    *handle = nullptr;
    ++counter;
}

void copyRecord(std::uint8_t* to, const void* from, std::size_t size) {
    // A null argument leaves the bytes of the previous call in place. Otherwise the caller's
    // record must be at least as long as the destination array, whose size is what gets copied.
    if (from != nullptr) {
        std::memcpy(to, from, size);
    }
}

Chain* makeChain(void** preset, void** chainOut) {
    // calloc zeroes the device and function pointers, which is what vulkanChainFrame relies on to
    // recognise a chain without Vulkan functions.
    auto* chain = static_cast<Chain*>(std::calloc(1, sizeof(Chain)));
    chain->magic = ChainMagic;
    *chainOut = chain;
    ++state.chainsCreated;
    // The chain takes the preset over.
    freeHandle<Preset>(preset, PresetMagic, state.presetsFreed);
    return chain;
}

void imageBarrier(const Chain& chain, VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages) {
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Broad read and write access on both sides lets one helper serve all four transitions;
    // callers vary only the layouts and stages.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored on both sides, so the barrier transfers no ownership between queue families.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Covers the first mip level and first array layer only, the same part that recordBlit copies.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    chain.cmdPipelineBarrier(commandBuffer, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Filled by memcpy from the caller's memory, so the order and size of the fields must match the
// caller's struct. On a 64-bit build it takes 24 bytes, the last four of them padding.
struct VulkanImageRecord {
    VkImage image;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
};

// Copied the same way: two floats for the position, then two integers for the size, 16 bytes in
// all.
struct ViewportRecord {
    float x;
    float y;
    std::uint32_t width;
    std::uint32_t height;
};

// The input shader-read and the output colour-written on the way in and on the way out.
void recordBlit(const Chain& chain, VkCommandBuffer commandBuffer, const VulkanImageRecord& input,
                const VulkanImageRecord& output, const ViewportRecord& viewport) {
    // Waiting on all commands makes earlier writes to the input finish before the blit reads it.
    imageBarrier(chain, commandBuffer, input.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
    imageBarrier(chain, commandBuffer, output.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Zeroing leaves the first source offset at the origin, so the whole input is the source and
    // is scaled to the viewport.
    VkImageBlit region = {};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = {static_cast<std::int32_t>(input.width), static_cast<std::int32_t>(input.height), 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The cast drops any fraction. A viewport at 10.5, 20 of 640 x 480 fills the output from (10,
    // 20) to (650, 500).
    const auto x = static_cast<std::int32_t>(viewport.x);
    const auto y = static_cast<std::int32_t>(viewport.y);
    region.dstOffsets[0] = {x, y, 0};
    region.dstOffsets[1] = {x + static_cast<std::int32_t>(viewport.width),
                            y + static_cast<std::int32_t>(viewport.height), 1};
    // The nearest filter takes single source texels, so scaling does not mix neighbouring colours.
    chain.cmdBlitImage(commandBuffer, input.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
    // Both images go back to the layouts they came in with, since the first barriers of the next
    // frame assume them again.
    imageBarrier(chain, commandBuffer, input.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    imageBarrier(chain, commandBuffer, output.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

// The entry points.

std::size_t abiVersion() {
    // Uses logCall rather than enter, because this call returns a number and has no way to hand
    // back an error.
    logCall("instance_abi_version");
    ++state.abiVersionCalls;
    const char* version = std::getenv("LIBRA_DOUBLE_ABI");
    // The answer is 2 unless the variable is set; text that is not a number makes atoi answer 0.
    return version != nullptr ? static_cast<std::size_t>(std::atoi(version)) : 2;
}

void* presetCreate(const char* path, void** preset) {
    // A scripted failure returns before the preset handle, the path or the count is touched.
    if (Error* error = enter("libra_preset_create")) {
        return error;
    }
    // Copies at most one byte less than the array holds, so the zero in its last byte stays and
    // ends a path that was cut short.
    std::strncpy(state.lastPresetPath, path, sizeof(state.lastPresetPath) - 1);
    auto* created = static_cast<Preset*>(std::calloc(1, sizeof(Preset)));
    created->magic = PresetMagic;
    *preset = created;
    ++state.presetsCreated;
    return nullptr;
}

void* presetFree(void** preset) {
    logCall("preset_free");
    freeHandle<Preset>(preset, PresetMagic, state.presetsFreed);
    return nullptr;
}

void* vulkanChainCreate(void** preset, const void* objects, void* /*commandBuffer*/, const void* options,
                        void** chainOut) {
    // Both records are copied before enter, so a test can inspect the arguments of a call that was
    // scripted to fail.
    copyRecord(state.options, options, sizeof(state.options));
    copyRecord(state.deviceObjects, objects, sizeof(state.deviceObjects));
    if (Error* error = enter("libra_vk_filter_chain_create_deferred")) {
        return error;
    }
    // A dead preset creates no chain and leaves chainOut unwritten. The call still returns null,
    // so badFrees is where it shows.
    if (!live(static_cast<Preset*>(*preset), PresetMagic)) {
        ++state.badFrees;
        return nullptr;
    }
    // Mirrors the start of the caller's device record and is filled by memcpy, so the order of the
    // fields matters; on a 64-bit build it is five fields of eight bytes.
    struct Objects {
        VkPhysicalDevice physicalDevice;
        VkInstance instance;
        VkDevice device;
        std::uint64_t reserved;
        PFN_vkGetInstanceProcAddr getInstanceProcAddr;
    } deviceObjects;
    std::memcpy(&deviceObjects, objects, sizeof(deviceObjects));
    Chain* chain = makeChain(preset, chainOut);
    chain->device = deviceObjects.device;
    // VK_NO_PROTOTYPES leaves no Vulkan functions to link against, so the look-up goes from the
    // caller's instance function to the device function and then to the two commands.
    const auto getDeviceProcAddr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
        deviceObjects.getInstanceProcAddr(deviceObjects.instance, "vkGetDeviceProcAddr"));
    if (getDeviceProcAddr != nullptr) {
        chain->cmdPipelineBarrier =
            reinterpret_cast<PFN_vkCmdPipelineBarrier>(getDeviceProcAddr(chain->device, "vkCmdPipelineBarrier"));
        chain->cmdBlitImage = reinterpret_cast<PFN_vkCmdBlitImage>(getDeviceProcAddr(chain->device, "vkCmdBlitImage"));
    }
    return nullptr;
}

void* vulkanChainFrame(void** chainHandle, void* commandBuffer, std::size_t frameCount, const void* input,
                       const void* output, const void* viewport, const float* /*mvp*/, const void* /*options*/) {
    // Copied before enter for the same reason as in vulkanChainCreate: a failed frame still shows
    // its images and viewport.
    copyRecord(state.inputImage, input, sizeof(state.inputImage));
    copyRecord(state.outputImage, output, sizeof(state.outputImage));
    copyRecord(state.viewport, viewport, sizeof(state.viewport));
    if (Error* error = enter("libra_vk_filter_chain_frame")) {
        return error;
    }
    const auto* chain = static_cast<const Chain*>(*chainHandle);
    if (!live(chain, ChainMagic)) {
        ++state.badFrees;
        return nullptr;
    }
    // Without both commands nothing is recorded, yet the frame is counted below. With them, the
    // command buffer must be recording and outside a render pass, as Vulkan demands for a blit.
    if (chain->cmdBlitImage != nullptr && chain->cmdPipelineBarrier != nullptr) {
        VulkanImageRecord in;
        VulkanImageRecord out;
        ViewportRecord area;
        std::memcpy(&in, input, sizeof(in));
        std::memcpy(&out, output, sizeof(out));
        std::memcpy(&area, viewport, sizeof(area));
        recordBlit(*chain, static_cast<VkCommandBuffer>(commandBuffer), in, out, area);
    }
    ++state.frames;
    state.lastFrameCount = frameCount;
    return nullptr;
}

void* d3d12ChainCreate(void** preset, void* /*device*/, void* /*commandList*/, const void* options, void** chainOut) {
    copyRecord(state.options, options, sizeof(state.options));
    if (Error* error = enter("libra_d3d12_filter_chain_create_deferred")) {
        return error;
    }
    // The device and command list are not used, and the chain gets only its tag and the counts.
    makeChain(preset, chainOut);
    return nullptr;
}

void* d3d12ChainFrame(void** /*chain*/, void* /*commandList*/, std::size_t frameCount, const void* /*input*/,
                      const void* /*output*/, const void* viewport, const float* /*mvp*/, const void* /*options*/) {
    // Only the viewport is kept from the arguments. The chain handle is not examined, so this call
    // never adds to badFrees.
    copyRecord(state.viewport, viewport, sizeof(state.viewport));
    if (Error* error = enter("libra_d3d12_filter_chain_frame")) {
        return error;
    }
    ++state.frames;
    state.lastFrameCount = frameCount;
    return nullptr;
}

void* chainFree(void** chain) {
    // One function serves both graphics interfaces, so the log does not tell which was used. A
    // chain owns no Vulkan objects, so nothing on the device has to be released with it.
    logCall("filter_chain_free");
    freeHandle<Chain>(chain, ChainMagic, state.chainsFreed);
    return nullptr;
}

std::int32_t errorWrite(void* handle, char** text) {
    logCall("error_write");
    const auto* error = static_cast<const Error*>(handle);
    // Returns 1 for a dead error or one without text, and then leaves the caller's pointer
    // untouched.
    if (!live(error, ErrorMagic) || error->text == nullptr) {
        return 1;
    }
    const std::size_t length = std::strlen(error->text);
    // The record's size already includes the terminator's byte. For "boom" the tag takes 4 bytes
    // and the text 5, which fits in the 8 + 4 bytes allocated. The copy is independent, so the
    // error may be freed before its string.
    auto* string = static_cast<String*>(std::calloc(1, sizeof(String) + length));
    string->magic = StringMagic;
    std::memcpy(string->text, error->text, length + 1);
    *text = string->text;
    ++state.stringsCreated;
    return 0;
}

std::int32_t errorFreeString(char** text) {
    logCall("error_free_string");
    if (*text == nullptr) {
        return 1;
    }
    // Steps back from the text to the start of its record, four bytes earlier, so the pointer must
    // be one that errorWrite gave out.
    void* string = *text - offsetof(String, text);
    freeHandle<String>(&string, StringMagic, state.stringsFreed);
    *text = nullptr;
    return 0;
}

std::int32_t errorFree(void** handle) {
    logCall("error_free");
    auto* error = static_cast<Error*>(*handle);
    // The text goes first, and only for a live error, because freeHandle releases the record
    // alone. A null handle passes through and still returns 0.
    if (live(error, ErrorMagic)) {
        std::free(error->text);
        error->text = nullptr;
    }
    freeHandle<Error>(handle, ErrorMagic, state.errorsFreed);
    return 0;
}

using Entry = void (*)();

Entry exported(const char* name, auto function) {
    // The variable must be set before the loader resolves the symbol, since the answer is decided
    // there and not when the function is called.
    return listed(std::getenv("LIBRA_DOUBLE_MISSING"), name) ? nullptr : reinterpret_cast<Entry>(function);
}

} // namespace

#ifdef _WIN32
// Windows has no indirect functions. Each entry point is a jump through a pointer to its function
// (whatever the function's parameters, they pass through untouched), exported by the linker
// directive GCC writes for dllexport. A name LIBRA_DOUBLE_MISSING lists is taken out when the
// library is loaded: its address entry is pointed at its own name, which makes it a forwarder to
// no library ("<library>.<name>" has a dot), and the system's look-up finds nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    const char* missing = std::getenv("LIBRA_DOUBLE_MISSING");
    // Only loading into the process edits the table; thread and unload notices leave it alone.
    if (reason != DLL_PROCESS_ATTACH || missing == nullptr) {
        return TRUE;
    }
    // The module handle is the address the library is loaded at, and the header and table fields
    // read below are offsets from it.
    auto* base = reinterpret_cast<std::uint8_t*>(instance);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + table.VirtualAddress);
    auto* addresses = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) {
        // Only a name inside the export table reads as a forwarder.
        const bool inTable = names[i] >= table.VirtualAddress && names[i] < table.VirtualAddress + table.Size;
        if (!inTable || !listed(missing, reinterpret_cast<const char*>(base + names[i]))) {
            continue;
        }
        // Names and addresses are numbered differently, so the ordinal table has to translate the
        // name's index into its address slot.
        DWORD* address = &addresses[ordinals[i]];
        DWORD protection = 0;
        // The slot is made writable for the one store and then gets its old protection back. If
        // that is refused, the name stays exported.
        if (VirtualProtect(address, sizeof(*address), PAGE_READWRITE, &protection)) {
            *address = names[i];
            VirtualProtect(address, sizeof(*address), protection, &protection);
        }
    }
    return TRUE;
}

// The pointer variable has C linkage so that the assembly can refer to it by its plain name. The
// jump is relative to rip, which ties this form to x86-64.
#define LIBRA_DOUBLE_EXPORT(name, function)                                                                            \
    extern "C" Entry name##_target;                                                                                    \
    Entry name##_target = reinterpret_cast<Entry>(&function);                                                          \
    asm(".text\n.globl " #name "\n" #name ":\n\tjmp *" #name "_target(%rip)\n"                                         \
        ".section .drectve\n\t.ascii \" -export:" #name "\"\n.text\n");
#define LIBRA_DOUBLE_VISIBLE __declspec(dllexport)
#else
// The attribute names the resolver as a string, so the resolver needs C linkage to keep that name
// unmangled. The exported void signature is only a placeholder; callers cast the address to the
// real one.
#define LIBRA_DOUBLE_EXPORT(name, function)                                                                            \
    extern "C" Entry name##_resolver() {                                                                               \
        return exported(#name, &function);                                                                             \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"), ifunc(#name "_resolver"))) void name();
#define LIBRA_DOUBLE_VISIBLE __attribute__((visibility("default")))
#endif

// Names listed here can be hidden by LIBRA_DOUBLE_MISSING; libra_double_state below is exported
// directly and so stays available.
LIBRA_DOUBLE_EXPORT(libra_instance_abi_version, abiVersion)
LIBRA_DOUBLE_EXPORT(libra_preset_create, presetCreate)
LIBRA_DOUBLE_EXPORT(libra_preset_free, presetFree)
LIBRA_DOUBLE_EXPORT(libra_d3d12_filter_chain_create_deferred, d3d12ChainCreate)
LIBRA_DOUBLE_EXPORT(libra_d3d12_filter_chain_frame, d3d12ChainFrame)
LIBRA_DOUBLE_EXPORT(libra_d3d12_filter_chain_free, chainFree)
LIBRA_DOUBLE_EXPORT(libra_vk_filter_chain_create_deferred, vulkanChainCreate)
LIBRA_DOUBLE_EXPORT(libra_vk_filter_chain_frame, vulkanChainFrame)
LIBRA_DOUBLE_EXPORT(libra_vk_filter_chain_free, chainFree)
LIBRA_DOUBLE_EXPORT(libra_error_write, errorWrite)
LIBRA_DOUBLE_EXPORT(libra_error_free_string, errorFreeString)
LIBRA_DOUBLE_EXPORT(libra_error_free, errorFree)

extern "C" LIBRA_DOUBLE_VISIBLE PresetLibraryDoubleState* libra_double_state() {
    // Gives the live record rather than a copy, so later calls show through the same pointer until
    // the library is unloaded.
    return &state;
}
