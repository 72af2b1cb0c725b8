# Guest MIPS programs for tests, built with Debian's MIPS cross toolchain.
#
# plixo_add_guest_program(<name> SOURCES <files...> [LINK_ADDRESS <addr>] [ENTRY <symbol>])
#   Builds <name>.elf in the current binary folder, linked at a KSEG0 address
#   (default 0x80000400), and a target <name> that tests can depend on. The ELF's path is
#   left in the variable <name>_ELF in the caller's scope.

find_program(MIPS_GUEST_CC mips-linux-gnu-gcc)
set(PLIXO_GUEST_CFLAGS
    -march=vr4300 -mabi=32 -mfix4300 -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
    -O2 -fno-toplevel-reorder -EB -no-pie -static)
set(PLIXO_GUEST_LINKER_SCRIPT_IN "${CMAKE_CURRENT_LIST_DIR}/guest.ld.in")

function(plixo_add_guest_program name)
    cmake_parse_arguments(ARG "" "LINK_ADDRESS;ENTRY" "SOURCES" ${ARGN})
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
    configure_file("${PLIXO_GUEST_LINKER_SCRIPT_IN}" "${script}" @ONLY)

    set(sources)
    foreach(src ${ARG_SOURCES})
        list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endforeach()
    add_custom_command(
        OUTPUT "${elf}"
        COMMAND ${MIPS_GUEST_CC} ${PLIXO_GUEST_CFLAGS} -Wl,-T,${script} -Wl,--build-id=none
                -o "${elf}" ${sources}
        DEPENDS ${sources} "${script}"
        COMMENT "Building guest program ${name}"
        VERBATIM)
    add_custom_target(${name} DEPENDS "${elf}")
    set(${name}_ELF "${elf}" PARENT_SCOPE)
endfunction()
