#include "glue/guest_diagnostics.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>

#include "glue/tlb.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

// The console's RDRAM as the game sees it in KSEG0: 8 MiB from 0x80000000.
constexpr std::uint32_t kConsoleRdramSize = 0x800000u;
constexpr std::uint32_t kConsoleRdramEnd = plixo::kKseg0Base + kConsoleRdramSize;
constexpr std::uint32_t kViModeWords = 20;

// One record for the process: a trace follows a pointer across every game thread.
struct TracedAddresses {
    std::mutex mutex;
    std::unordered_set<std::uint32_t> seen;
};

TracedAddresses& traced_addresses() {
    static TracedAddresses traced;
    return traced;
}

} // namespace

void check_rdram_bounds(const char* name, std::uint32_t address, std::uint32_t size, std::uint32_t ra) {
    // The end is a 32-bit sum on purpose, as the game computes it; the size bound catches the
    // sizes that would wrap it back into range.
    const bool inside =
        (address & plixo::kKseg0Base) != 0 && address + size <= kConsoleRdramEnd && size <= kConsoleRdramSize;
    if (!inside) {
        std::fprintf(stderr, "[qx] %s(0x%08X, 0x%X) from ra 0x%08X leaves RDRAM\n", name, address, size, ra);
    }
}

void trace_address_once(std::uint32_t address) {
    TracedAddresses& traced = traced_addresses();
    std::lock_guard<std::mutex> lock(traced.mutex);
    if (!traced.seen.insert(address).second) {
        return;
    }
    std::ostringstream thread_id;
    thread_id << std::this_thread::get_id();
    std::fprintf(stderr, "[trace] %08X (thread %s)\n", address, thread_id.str().c_str());
}

void forget_traced_addresses() {
    TracedAddresses& traced = traced_addresses();
    std::lock_guard<std::mutex> lock(traced.mutex);
    traced.seen.clear();
}

void log_guest_value(const char* name, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::fprintf(stderr, "[qx] %s = 0x%08X, 0x%X, %u\n", name, a, b, c);
}

void dump_vi_mode(std::uint8_t* rdram, std::uint32_t address) {
    std::string line(32, '\0');
    line.resize(static_cast<std::size_t>(std::snprintf(line.data(), line.size(), "[qx] OSViMode @%08X:", address)));
    for (std::uint32_t i = 0; i < kViModeWords; i++) {
        char word[16];
        std::snprintf(word, sizeof(word), " %08X", plixo::mem_u32(rdram, resolve_guest_address(address + 4 * i)));
        line += word;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace glue
