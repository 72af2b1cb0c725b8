/*
 * Pairs the names of console library and game functions with the native code that stands in for
 * them. Most rows name their native directly in a table fixed at compile time. The two TLB rows
 * point to small forwarders instead, which call whatever `set_tlb_natives` installed at run time.
 * That installation has to happen before the game calls either function, since a forwarder that
 * finds nothing installed ends the program.
 */
#include "plixo/native_table.h"

#include <atomic>
#include <string>

#include "plixo/eep.h"
#include "plixo/natives.h"
#include "plixo/pi.h"
#include "thalvix/error.h"

namespace plixo {
namespace {

constexpr const char* kNativeTableSource = "lib/Drovane/libplixo/src/native_table";

// Installed once during start-up, before any game thread exists; read by game threads.
std::atomic<plixo_func*> map_tlb_native{nullptr};
// Held apart from the other pointer and checked on its own, so each forwarder depends only on the
// native it calls.
std::atomic<plixo_func*> virtual_to_physical_native{nullptr};

// Never returns, so the forwarders can call their pointer right after the null check. The line and
// function are passed in so that the exit names the forwarder and not this helper.
[[noreturn]] void tlb_native_missing(const char* name, int line, const char* function) {
    const std::string message =
        std::string("The game called ") + name + " before the TLB emulation was installed; the program cannot go on.";
    thalvix::report_error(message.c_str());
    thalvix::fatal_exit(kNativeTableSource, line, function, 1);
}

// The pointer is loaded once, so the value checked is the value called. The acquire load pairs
// with the release store in `set_tlb_natives`: a thread that sees the pointer also sees what the
// installing thread wrote before storing it.
void osMapTLB_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    plixo_func* const native = map_tlb_native.load(std::memory_order_acquire);
    if (native == nullptr) {
        tlb_native_missing("osMapTLB", __LINE__, "osMapTLB_plixo");
    }
    native(rdram, ctx);
}

// Works like `osMapTLB_plixo`, with its own pointer and its own name in the error.
void qx_osVirtualToPhysical_plixo(std::uint8_t* rdram, plixo_context* ctx) {
    plixo_func* const native = virtual_to_physical_native.load(std::memory_order_acquire);
    if (native == nullptr) {
        tlb_native_missing("qx_osVirtualToPhysical", __LINE__, "qx_osVirtualToPhysical_plixo");
    }
    native(rdram, ctx);
}

} // namespace

// The two stores are separate steps, so a thread running meanwhile could find the first native
// installed and the second still null; installing before game threads start rules that out. A null
// argument puts the matching forwarder back to ending the program.
void set_tlb_natives(plixo_func* map_tlb, plixo_func* virtual_to_physical) {
    map_tlb_native.store(map_tlb, std::memory_order_release);
    virtual_to_physical_native.store(virtual_to_physical, std::memory_order_release);
}

// `constinit` makes the compiler refuse a row that needs code at start-up, so the table can be
// read even by other static initialisers. That is why the natives known only at run time go
// through forwarders. `kNativeFunctionCount` must change with the rows: too many do not compile,
// too few leave blank rows at the end. The game's block starts again at `__osContRamRead`, so the
// table as a whole is not in name order and a binary search over it would miss names. One native
// may serve several names, as `osStartThread_plixo` does.
constinit const std::array<NativeFunctionRow, kNativeFunctionCount> native_function_table{{
    // Console library, sorted by name.
    {"__osDisableInt", no_effect},
    {"__osMotorAccess", osMotorAccess_plixo},
    {"__osRestoreInt", no_effect},
    {"__osSetFpcCsr", return_zero_in_v0},
    {"__osSpSetPc", no_effect},
    {"osAiGetLength", osAiGetLength_plixo},
    {"osAiGetStatus", return_zero_in_v0},
    {"osAiSetFrequency", osAiSetFrequency_plixo},
    {"osAiSetNextBuffer", osAiSetNextBuffer_plixo},
    {"osCartRomInit", osCartRomInit_plixo},
    {"osContGetQuery", osContGetQuery_plixo},
    {"osContGetReadData", osContGetReadData_plixo},
    {"osContInit", osContInit_plixo},
    {"osContStartQuery", osContStartQuery_plixo},
    {"osContStartReadData", osContStartReadData_plixo},
    {"osCreateMesgQueue", osCreateMesgQueue_plixo},
    {"osCreatePiManager", osCreatePiManager_plixo},
    {"osCreateThread", osCreateThread_plixo},
    {"osCreateViManager", no_effect},
    {"osDestroyThread", osDestroyThread_plixo},
    {"osEPiRawStartDma", osEPiRawStartDma_plixo},
    {"osEPiStartDma", osEPiStartDma_plixo},
    {"osEepromLongRead", osEepromLongRead_plixo},
    {"osEepromLongWrite", osEepromLongWrite_plixo},
    {"osEepromProbe", osEepromProbe_plixo},
    {"osEepromRead", osEepromRead_plixo},
    {"osEepromWrite", osEepromWrite_plixo},
    {"osGetCount", osGetCount_plixo},
    {"osGetThreadId", osGetThreadId_plixo},
    {"osGetThreadPri", osGetThreadPri_plixo},
    {"osGetTime", osGetTime_plixo},
    {"osInitialize", no_effect},
    {"osInvalDCache", no_effect},
    {"osInvalICache", no_effect},
    {"osJamMesg", osJamMesg_plixo},
    {"osMotorInit", osMotorInit_plixo},
    {"osRecvMesg", osRecvMesg_plixo},
    {"osSendMesg", osSendMesg_plixo},
    {"osSetEventMesg", osSetEventMesg_plixo},
    {"osSetIntMask", no_effect},
    {"osSetThreadPri", osSetThreadPri_plixo},
    {"osSetTimer", osSetTimer_plixo},
    {"osSpTaskLoad", no_effect},
    {"osSpTaskStartGo", osSpTaskStartGo_plixo},
    {"osSpTaskYield", no_effect},
    {"osSpTaskYielded", return_zero_in_v0},
    {"osStartThread", osStartThread_plixo},
    {"osStopThread", osStopThread_plixo},
    {"osViBlack", osViBlack_plixo},
    {"osViGetCurrentFramebuffer", osViGetCurrentFramebuffer_plixo},
    {"osViGetNextFramebuffer", osViGetNextFramebuffer_plixo},
    {"osViSetEvent", osViSetEvent_plixo},
    {"osViSetMode", osViSetMode_plixo},
    {"osViSetSpecialFeatures", osViSetSpecialFeatures_plixo},
    // The scale in f12 is ignored: the renderer scales the whole frame itself.
    {"osViSetXScale", no_effect},
    {"osViSetYScale", no_effect},
    {"osViSwapBuffer", osViSwapBuffer_plixo},
    {"osWritebackDCache", no_effect},
    {"osWritebackDCacheAll", no_effect},

    // This game's own functions.
    {"__osContRamRead", return_one_in_v0},
    {"__osContRamWrite", return_one_in_v0},
    {"__osPfsGetStatus", return_one_in_v0},
    {"osMapTLB", osMapTLB_plixo},
    // Mappings stay in force until osMapTLB reuses their entry.
    {"osUnmapTLBAll", no_effect},
    {"qx_osVirtualToPhysical", qx_osVirtualToPhysical_plixo},
    // The game's own wrapper of osStartThread.
    {"func_80031C4C", osStartThread_plixo},
    {"func_80048F38", return_one_in_v0},
    {"func_80049224", return_one_in_v0},
    {"func_80049388", return_one_in_v0},
    {"func_80049554", return_one_in_v0},
    {"func_8004960C", return_one_in_v0},
    {"func_80049950", return_one_in_v0},
}};

} // namespace plixo
