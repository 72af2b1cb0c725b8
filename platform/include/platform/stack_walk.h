#pragma once

// Reading the host's own stacks and naming code addresses, for crash and freeze reports.
// Generated code and the program itself keep rbp frames, so a stack is walked by following
// the chain of saved frame pointers; every read goes through read_memory, which cannot fault.
// (Windows walks by the unwind tables instead: see crash_return_addresses.)

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Copies up to `size` bytes from `address` of this process into `out` and returns how many
// bytes could be read: the copy stops at the first unreadable page. Never faults, takes no
// lock and does not allocate, so it may be used inside a signal handler.
std::size_t read_memory(std::uintptr_t address, void* out, std::size_t size);

// Follows saved frame pointers from `frame_pointer` and stores up to `max` return addresses
// (callers' code addresses, innermost first). Stops at an unreadable or misaligned frame,
// at a frame that does not lie above the previous one and at a zero return address.
// Signal-safe.
std::size_t walk_return_addresses(std::uintptr_t frame_pointer, std::uintptr_t* out, std::size_t max);

// The loaded module (executable or shared library) that contains a code address, and the
// nearest exported symbol at or below it when the module exports one (on Windows read from
// the module's export table: the system's symbol handler, under Wine, names neither the
// program's own functions nor those of a module loaded after it started).
struct CodeLocation {
    const char* module_path = nullptr; // owned by the loader; valid while the module is loaded
    std::uintptr_t module_base = 0;
    const char* symbol = nullptr; // raw (mangled) name, or null
    std::uintptr_t symbol_address = 0;
};
// False when no module contains the address (generated code, for one). Takes the loader's
// lock, so a signal handler may use it only on a thread that is about to die anyway. On
// Windows the module path is a copy kept for the life of the process.
bool locate_code(std::uintptr_t address, CodeLocation& out);

// The file name at the end of a module path (as CodeLocation gives it): what follows its last
// '/' or '\\' (Windows paths use either), the whole path when it has neither; "?" for a null
// or empty path or one that ends in a separator. Neither allocates nor locks: signal-safe.
const char* module_file_name(const char* path);

// The load address of the program's own executable.
std::uintptr_t executable_base();

// A symbol's name as a reader wants it: C++ names demangled, others as given. Allocates.
std::string readable_symbol_name(const char* raw);

} // namespace platform
