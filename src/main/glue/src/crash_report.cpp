#include "glue/crash_report.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>

#include "platform/signal_safe_output.h"
#include "platform/stack_walk.h"
#include "platform/thread_sampler.h"

namespace glue {
namespace {

std::atomic<GameFunctionLookup> game_function_lookup{nullptr};

constexpr std::size_t kMaxReturnAddressLines = 16;
constexpr std::size_t kMaxCrashFrames = 32;
constexpr std::size_t kMaxHostThreadFrames = 14;
// A thread whose innermost stack words hold a game code address runs game code even when
// its frame chain does not show it (it is inside a native routine called from game code).
constexpr std::size_t kGameCodeProbeWords = 128;
constexpr std::uintptr_t kHighestProbedStack = 0xFFFFFFFFFFFFFC00u;
// The frame text of one host thread stops growing past this (its buffer holds 2,048 bytes).
constexpr std::size_t kFrameTextLimit = 1984;

// The return-address lines for consecutive stack words; `printed` counts the lines of the
// whole scan, which may come in several pieces.
void print_game_return_addresses(std::span<const std::uint64_t> words, std::size_t& printed) {
    for (std::uint64_t word : words) {
        if (printed == kMaxReturnAddressLines) {
            return;
        }
        std::uint64_t offset = 0;
        const char* name = lookup_game_function(static_cast<std::uintptr_t>(word), &offset);
        // A function's first instruction is a call target, not a return address.
        if (name != nullptr && offset != 0) {
            platform::SignalSafeLine().text("[qx]       called from ").text(name).text("+0x").hex(offset).text("\n");
            ++printed;
        }
    }
}

void print_game_code_line(std::uintptr_t code) {
    std::uint64_t offset = 0;
    if (const char* name = lookup_game_function(code, &offset)) {
        platform::SignalSafeLine().text("[qx]     in game code: ").text(name).text("+0x").hex(offset).text("\n");
    }
}

// Words from `stack` rounded down to 8 bytes while below stack + range.
std::size_t scanned_word_count(std::uintptr_t stack, std::size_t range) {
    const std::uintptr_t first = stack & ~std::uintptr_t{7};
    return (stack + range - first + 7) / 8;
}

void print_crash_frame(std::uintptr_t pc) {
    platform::SignalSafeLine line;
    std::uint64_t offset = 0;
    if (const char* name = lookup_game_function(pc, &offset)) {
        line.text("[qx]   at game code ").text(name).text("+0x").hex(offset).text("\n");
        return;
    }
    platform::CodeLocation location;
    if (!platform::locate_code(pc, location)) {
        line.text("[qx]   at ?+0x").hex(pc).text("\n");
        return;
    }
    const char* module = platform::module_file_name(location.module_path);
    if (location.symbol != nullptr) {
        line.text("[qx]   at ").text(module).text("!").text(location.symbol).text("+0x");
        line.hex(pc - location.symbol_address).text("\n");
    } else {
        line.text("[qx]   at ").text(module).text("+0x").hex(pc - location.module_base).text("\n");
    }
}

std::string frame_symbol(std::uintptr_t pc) {
    platform::CodeLocation location;
    if (!platform::locate_code(pc, location) || location.symbol == nullptr) {
        return "?";
    }
    return platform::readable_symbol_name(location.symbol);
}

bool names_renderer(const std::string& symbol) {
    return symbol.find("Vaelo") != std::string::npos || symbol.find("render") != std::string::npos ||
           symbol.find("Render") != std::string::npos;
}

bool runs_game_code(const platform::ThreadSample& sample) {
    if (lookup_game_function(sample.pc, nullptr) != nullptr) {
        return true;
    }
    if (sample.sp >= kHighestProbedStack) {
        return false;
    }
    const std::size_t probed = std::min(sample.stack.size(), kGameCodeProbeWords);
    return std::any_of(sample.stack.begin(), sample.stack.begin() + static_cast<std::ptrdiff_t>(probed),
                       [](std::uint64_t word) { return lookup_game_function(word, nullptr) != nullptr; });
}

void report_host_thread(const platform::ThreadSample& sample) {
    std::string frames;
    bool renderer = false;
    const std::size_t frame_count = std::min(kMaxHostThreadFrames, sample.return_addresses.size() + 1);
    for (std::size_t i = 0; i < frame_count && frames.size() < kFrameTextLimit; ++i) {
        const std::uintptr_t pc = i == 0 ? sample.pc : sample.return_addresses[i - 1];
        const std::string symbol = frame_symbol(pc);
        renderer = renderer || names_renderer(symbol);
        frames += "\n[prof]       ";
        frames += symbol;
    }
    if (frames.size() >= 2048) {
        frames.resize(2047);
    }
    if (renderer) {
        std::fprintf(stderr, "[prof]   host thread %lu:%s\n", static_cast<unsigned long>(sample.thread_id),
                     frames.c_str());
    }
    if (runs_game_code(sample)) {
        std::fprintf(stderr, "[prof]   host thread %lu runs game code (first frame %s):\n",
                     static_cast<unsigned long>(sample.thread_id), frames.c_str());
        std::fflush(stderr);
        print_game_code_line(sample.pc);
        const std::size_t words = std::min(sample.stack.size(), scanned_word_count(sample.sp, kGameCallStackRange));
        std::size_t printed = 0;
        print_game_return_addresses(std::span(sample.stack).first(words), printed);
    }
}

} // namespace

void set_game_function_lookup(GameFunctionLookup lookup) {
    game_function_lookup.store(lookup, std::memory_order_release);
}

const char* lookup_game_function(std::uintptr_t address, std::uint64_t* offset) {
    GameFunctionLookup lookup = game_function_lookup.load(std::memory_order_acquire);
    return lookup != nullptr ? lookup(address, offset) : nullptr;
}

void dump_game_call_stack(const void* code, const void* stack, std::size_t range) {
    print_game_code_line(reinterpret_cast<std::uintptr_t>(code));
    // The stack is read in pieces through the fault-free reader: the scan ends where the
    // readable memory that holds the stack ends.
    const auto start = reinterpret_cast<std::uintptr_t>(stack);
    std::size_t remaining = scanned_word_count(start, range);
    std::uintptr_t address = start & ~std::uintptr_t{7};
    std::size_t printed = 0;
    std::uint64_t chunk[64];
    while (remaining > 0 && printed < kMaxReturnAddressLines) {
        const std::size_t wanted = std::min(remaining, std::size(chunk));
        const std::size_t words = platform::read_memory(address, chunk, wanted * sizeof(chunk[0])) / sizeof(chunk[0]);
        print_game_return_addresses(std::span(chunk, words), printed);
        if (words < wanted) {
            break;
        }
        remaining -= words;
        address += words * sizeof(chunk[0]);
    }
}

void dump_crash_stack(const platform::CrashContext& context) {
    std::uintptr_t frames[kMaxCrashFrames];
    std::size_t count = 0;
    frames[count++] = context.pc;
    count += platform::crash_return_addresses(context, frames + count, kMaxCrashFrames - count);
    for (std::size_t i = 0; i < count && frames[i] != 0; ++i) {
        print_crash_frame(frames[i]);
    }
    // Every line went straight to the descriptor: there is nothing to flush, and stdio's
    // lock may be held by the very code that crashed.
}

void dump_host_threads(std::chrono::milliseconds answer_timeout) {
    platform::ThreadSamplingLimits limits;
    limits.answer_timeout = answer_timeout;
    limits.max_return_addresses = kMaxHostThreadFrames - 1;
    limits.stack_bytes = kGameCallStackRange + 8;
    for (const platform::ThreadSample& sample : platform::sample_other_threads(limits)) {
        report_host_thread(sample);
    }
    std::fflush(stderr);
}

} // namespace glue
