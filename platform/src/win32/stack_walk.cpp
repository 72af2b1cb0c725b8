#include "platform/stack_walk.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "win32_stack_unwind.h"

namespace platform {
namespace {

bool readable(const MEMORY_BASIC_INFORMATION& region) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

// The module paths handed out by locate_code, one per module base, kept for the life of the
// process (a module's path stays its own while it is loaded). Filled without a lock: a slot is
// claimed with one atomic step and published once its path is written.
struct ModulePath {
    std::atomic<std::uintptr_t> base{0};
    std::atomic<bool> ready{false};
    char path[MAX_PATH] = {};
};
constexpr std::size_t kModulePathSlots = 128;
ModulePath module_paths[kModulePathSlots];
std::atomic<std::size_t> module_paths_used{0};

const char* module_path(HMODULE module) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const std::size_t used = std::min(module_paths_used.load(std::memory_order_acquire), kModulePathSlots);
    for (std::size_t i = 0; i < used; ++i) {
        if (module_paths[i].base.load(std::memory_order_acquire) == base) {
            return module_paths[i].ready.load(std::memory_order_acquire) ? module_paths[i].path : nullptr;
        }
    }
    const std::size_t slot = module_paths_used.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= kModulePathSlots) {
        return nullptr;
    }
    ModulePath& entry = module_paths[slot];
    entry.base.store(base, std::memory_order_release);
    if (GetModuleFileNameA(module, entry.path, MAX_PATH) == 0) {
        entry.path[0] = '\0';
    }
    entry.ready.store(true, std::memory_order_release);
    return entry.path;
}

// The exported function nearest at or below `address` in the loaded module at `base`, read
// from the module's export table: names that live in the module's image, found without a lock
// or an allocation.
void find_export(std::uintptr_t base, std::uintptr_t address, CodeLocation& out) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return;
    }
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (headers->Signature != IMAGE_NT_SIGNATURE ||
        headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
        return;
    }
    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) {
        return;
    }
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] >= exports->NumberOfFunctions) {
            continue;
        }
        const DWORD rva = functions[ordinals[i]];
        // An export that forwards to another module names text, not code, here.
        if (rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size) {
            continue;
        }
        const std::uintptr_t function = base + rva;
        if (function <= address && function >= out.symbol_address) {
            out.symbol_address = function;
            out.symbol = reinterpret_cast<const char*>(base + names[i]);
        }
    }
    if (out.symbol == nullptr) {
        out.symbol_address = 0;
    }
}

// Unwinds `context` through an epilogue that ends in the jump of a tail call when its program
// counter lies in one: add rsp, the pops, then an indirect jump with REX.W (the form the system
// takes for such an epilogue's end). Windows' unwinder reads these epilogues itself; Wine's
// (8.0) takes only a ret for an epilogue's end, and from such a jump would find the frame
// through its frame register, which already holds the caller's value. False, with `context`
// as it was, anywhere else.
template <typename OnStack> bool unwind_tail_jump_epilogue(CONTEXT& context, const OnStack& on_stack) {
    // add rsp, imm32 (7 bytes), seven pushable registers and rbp (2 bytes each), the jump (3).
    std::uint8_t code[7 + 8 * 2 + 3];
    const std::size_t size = read_memory(static_cast<std::uintptr_t>(context.Rip), code, sizeof(code));
    std::size_t at = 0;
    DWORD64 sp = context.Rsp;
    DWORD64 fp = context.Rbp;
    if (size >= 4 && code[0] == 0x48 && code[1] == 0x83 && code[2] == 0xC4) {
        sp += static_cast<DWORD64>(static_cast<std::int8_t>(code[3]));
        at = 4;
    } else if (size >= 7 && code[0] == 0x48 && code[1] == 0x81 && code[2] == 0xC4) {
        std::int32_t bytes = 0;
        std::memcpy(&bytes, code + 3, sizeof(bytes));
        sp += static_cast<DWORD64>(static_cast<std::int64_t>(bytes));
        at = 7;
    }
    for (;;) {
        const bool rex = at < size && (code[at] & 0xF0) == 0x40;
        const std::size_t op = at + (rex ? 1 : 0);
        if (op < size && code[op] >= 0x58 && code[op] <= 0x5F) { // pop
            if (!on_stack(sp)) {
                return false;
            }
            if (code[op] == 0x5D && !(rex && (code[at] & 1) != 0)) {
                fp = *reinterpret_cast<const DWORD64*>(sp);
            }
            sp += 8;
            at = op + 1;
            continue;
        }
        // jmp r/m64 with REX.W: FF /4.
        if (at + 3 <= size && (code[at] & 0xF8) == 0x48 && code[at + 1] == 0xFF && (code[at + 2] & 0x38) == 0x20 &&
            on_stack(sp)) {
            context.Rip = *reinterpret_cast<const DWORD64*>(sp);
            context.Rsp = sp + 8;
            context.Rbp = fp;
            return true;
        }
        return false;
    }
}

} // namespace

std::size_t read_memory(std::uintptr_t address, void* out, std::size_t size) {
    // Region by region: ReadProcessMemory copies all or nothing, and the copy has to stop at
    // the first page that cannot be read. It cannot fault, even when another thread frees
    // the memory meanwhile.
    const DWORD saved_error = GetLastError();
    std::size_t done = 0;
    while (done < size) {
        MEMORY_BASIC_INFORMATION region{};
        const std::uintptr_t at = address + done;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof(region)) == 0 || !readable(region)) {
            break;
        }
        const std::uintptr_t region_end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        const std::size_t wanted = std::min<std::size_t>(size - done, region_end - at);
        SIZE_T copied = 0;
        if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at), static_cast<char*>(out) + done,
                               wanted, &copied) ||
            copied != wanted) {
            done += copied;
            break;
        }
        done += wanted;
    }
    SetLastError(saved_error);
    return done;
}

bool locate_code(std::uintptr_t address, CodeLocation& out) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        module == nullptr) {
        return false;
    }
    out = {};
    out.module_path = module_path(module);
    out.module_base = reinterpret_cast<std::uintptr_t>(module);
    find_export(out.module_base, address, out);
    return true;
}

std::uintptr_t executable_base() {
    return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

std::size_t unwind_return_addresses(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t fp, std::uintptr_t* out,
                                    std::size_t max) {
    // Every read of the walk stays inside the stack the walk starts on: the committed run of
    // pages that holds sp. A corrupt frame ends the walk instead of faulting in it.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(sp), &region, sizeof(region)) == 0 || !readable(region)) {
        return 0;
    }
    const auto stack_low = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
    const std::uintptr_t stack_high = stack_low + region.RegionSize;
    const auto on_stack = [&](std::uintptr_t address) { return address >= stack_low && address + 8 <= stack_high; };

    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    context.Rip = pc;
    context.Rsp = sp;
    context.Rbp = fp;
    std::size_t count = 0;
    while (count < max && on_stack(context.Rsp)) {
        const DWORD64 callee_sp = context.Rsp;
        DWORD64 image_base = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function == nullptr) {
            // A leaf function (or no code at all, such as the target of a bad jump): nothing
            // was pushed but the return address.
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else if (!unwind_tail_jump_epilogue(context, on_stack)) {
            // A function with a frame register finds its frame through it.
            const auto* info = reinterpret_cast<const std::uint8_t*>(image_base + function->UnwindData);
            if ((info[3] & 0x0F) != 0 && !on_stack(context.Rbp)) {
                break;
            }
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                             &establisher, nullptr);
        }
        // Each caller's frame lies above its callee's; anything else is no stack.
        if (context.Rip == 0 || context.Rsp <= callee_sp) {
            break;
        }
        out[count++] = static_cast<std::uintptr_t>(context.Rip);
    }
    return count;
}

} // namespace platform
