# Guest MIPS programs for tests, built with Debian's MIPS cross toolchain.
#
# plixo_add_guest_program(<name> SOURCES <files...> [LINK_ADDRESS <addr>] [ENTRY <symbol>]
#                         [SCRIPT_IN <template>] [LINK_OPTIONS <flags...>])
#   Builds <name>.elf in the current binary folder, linked at a KSEG0 address
#   (default 0x80000400) with the linker script made from the template (default guest.ld.in)
#   and the extra link flags, and a target <name> that tests can depend on. The ELF's path is
#   left in the variable <name>_ELF in the caller's scope.

find_program(MIPS_GUEST_CC mips-linux-gnu-gcc)
set(PLIXO_GUEST_CFLAGS
    -march=vr4300 -mabi=32 -mfix4300 -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
    -O2 -fno-toplevel-reorder -EB -no-pie -static)
set(PLIXO_GUEST_LINKER_SCRIPT_IN "${CMAKE_CURRENT_LIST_DIR}/guest.ld.in")
set(PLIXO_GUEST_MOD_LINKER_SCRIPT_IN "${CMAKE_CURRENT_LIST_DIR}/guest_mod.ld.in")

# plixo_guest_depfile_flags(<variable> <output> [<depfile>])
#   The flags that make one preprocessed compile (C or .S) of a custom command write the
#   headers it read to <depfile> (default <output>.d) under the command's first OUTPUT
#   <output>. Give the command DEPFILE <output>.d: ninja then rebuilds the output when a header
#   changes, and scripts/check-deps.py sees the cross C library headers the guest builds read.
#   A command with two such compiles writes two depfiles and joins them into <output>.d.
function(plixo_guest_depfile_flags variable output)
    set(depfile "${output}.d")
    if(ARGC GREATER 2)
        set(depfile "${ARGV2}")
    endif()
    set(${variable} -MD -MF "${depfile}" -MT "${output}" PARENT_SCOPE)
endfunction()

function(plixo_add_guest_program name)
    cmake_parse_arguments(ARG "" "LINK_ADDRESS;ENTRY;SCRIPT_IN" "SOURCES;LINK_OPTIONS" ${ARGN})
    if(NOT MIPS_GUEST_CC)
        message(FATAL_ERROR "mips-linux-gnu-gcc not found: run scripts/install-deps.sh")
    endif()
    if(NOT ARG_LINK_ADDRESS)
        set(ARG_LINK_ADDRESS 0x80000400)
    endif()
    if(NOT ARG_ENTRY)
        set(ARG_ENTRY _start)
    endif()
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/guest")
    set(script "${out_dir}/${name}.ld")
    set(elf "${out_dir}/${name}.elf")
    set(LINK_ADDRESS ${ARG_LINK_ADDRESS})
    set(ENTRY ${ARG_ENTRY})
    if(NOT ARG_SCRIPT_IN)
        set(ARG_SCRIPT_IN "${PLIXO_GUEST_LINKER_SCRIPT_IN}")
    endif()
    configure_file("${ARG_SCRIPT_IN}" "${script}" @ONLY)

    set(sources)
    foreach(src ${ARG_SOURCES})
        list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endforeach()
    # A single preprocessed source records its headers (several would share one depfile, and
    # plain assembly reads none).
    set(depfile_flags)
    set(depfile)
    list(LENGTH sources source_count)
    if(source_count EQUAL 1 AND sources MATCHES "\\.(c|S)$")
        plixo_guest_depfile_flags(depfile_flags "${elf}")
        set(depfile DEPFILE "${elf}.d")
    endif()
    add_custom_command(
        OUTPUT "${elf}"
        COMMAND ${MIPS_GUEST_CC} ${PLIXO_GUEST_CFLAGS} ${depfile_flags} -Wl,-T,${script} -Wl,--build-id=none
                ${ARG_LINK_OPTIONS} -o "${elf}" ${sources}
        DEPENDS ${sources} "${script}"
        ${depfile}
        COMMENT "Building guest program ${name}"
        VERBATIM)
    add_custom_target(${name} DEPENDS "${elf}")
    set(${name}_ELF "${elf}" PARENT_SCOPE)
endfunction()

# plixo_add_guest_mod(<name> SOURCES <files...> [LINK_ADDRESS <addr>] [EXTERNS <names...>])
#   Builds the guest code mod <name>.elf as a mod's own build links it: its relocations kept
#   (--emit-relocs), for the tests' mod builder to turn into a symbol file. The names it
#   calls but takes from elsewhere (imports, game functions) are listed as EXTERNS and
#   become absolute symbols at the link address, so the calls link and keep their relocation
#   against the name. Linked by default at 0x80700000, away from where mods are loaded, so
#   that loading must relocate it. The ELF's path is left in <name>_ELF.
function(plixo_add_guest_mod name)
    cmake_parse_arguments(ARG "" "LINK_ADDRESS" "SOURCES;EXTERNS" ${ARGN})
    if(NOT ARG_LINK_ADDRESS)
        set(ARG_LINK_ADDRESS 0x80700000)
    endif()
    set(link_options -Wl,--emit-relocs)
    foreach(extern ${ARG_EXTERNS})
        list(APPEND link_options "-Wl,--defsym,${extern}=${ARG_LINK_ADDRESS}")
    endforeach()
    plixo_add_guest_program(${name} SOURCES ${ARG_SOURCES} LINK_ADDRESS ${ARG_LINK_ADDRESS} ENTRY __mod_start
                            SCRIPT_IN "${PLIXO_GUEST_MOD_LINKER_SCRIPT_IN}" LINK_OPTIONS ${link_options})
    set(${name}_ELF "${${name}_ELF}" PARENT_SCOPE)
endfunction()
