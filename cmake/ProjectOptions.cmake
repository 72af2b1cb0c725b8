# Build types:
#   Test     sanitised build for the test suite (ASan + UBSan, frame pointers kept)
#   Release  optimised build with debug information (the program as players run it)
#   Debug    plain unoptimised build
#   Tsan     ThreadSanitizer build for the threading suites (scripts/test.sh runs them)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(_sanitize "-fsanitize=address,undefined -fno-sanitize-recover=undefined")
# The sanitised builds (Test, Tsan) carry line tables only (-g1): a sanitiser's report names each
# frame's function, file and line from them. Full debug information (types, locals) was 40% of
# the CPU time of their compiles; the Debug build is the one to step through in a debugger.
set(CMAKE_C_FLAGS_TEST "-O1 -g1 -fno-omit-frame-pointer ${_sanitize}")
set(CMAKE_CXX_FLAGS_TEST "-O1 -g1 -fno-omit-frame-pointer ${_sanitize}")
# Test programs start thousands of times a run (one process per test case). Linked as position-
# dependent executables they start with nothing to relocate: the sanitised globals' records put
# a million pointers into a large test program, and relocating them was half its start-up.
# gold links these large programs in about half the time of the default linker.
set(CMAKE_EXE_LINKER_FLAGS_TEST "${_sanitize} -no-pie -fuse-ld=gold")
set(CMAKE_SHARED_LINKER_FLAGS_TEST "${_sanitize} -fuse-ld=gold")
# The queue library's fences are invisible to ThreadSanitizer, which warns about each one;
# its atomics carry the ordering we rely on.
set(_tsan "-fsanitize=thread")
set(CMAKE_C_FLAGS_TSAN "-O1 -g1 -fno-omit-frame-pointer ${_tsan}")
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g1 -fno-omit-frame-pointer ${_tsan} -Wno-tsan")
set(CMAKE_EXE_LINKER_FLAGS_TSAN "${_tsan}")
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "${_tsan}")
# The Windows program carries line tables only: its crash reports walk the unwind tables, and
# mingw-w64 spent 40% of a library's compile time on the rest of the debug information.
if(WIN32)
    set(_release_debug_information -g1)
else()
    set(_release_debug_information -g)
endif()
set(CMAKE_C_FLAGS_RELEASE "-O2 ${_release_debug_information} -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 ${_release_debug_information} -fno-omit-frame-pointer")

# Tests that open a window under Xvfb or run the whole program end when their work is done; the
# time-out only ends a hang. They draw through the CPU's Vulkan driver, whose shader compiles take
# minutes on a small or busy machine.
set(PLIXO_WINDOW_TEST_TIMEOUT 600)

# How every test that needs an X server starts one, the program's runs and the scripts' window
# suites included: scripts/on-x-server.sh <command> runs the command on an Xvfb of its own, on a
# free display, that never resets (a test program that closes one test's window and opens the
# next test's would meet the reset, and a connection made during it is refused: SDL then finds no
# X11 at all). XVFB_RUN says whether there is one.
find_program(XVFB Xvfb)
# (Build folders configured before kept xvfb-run's path under that name.)
unset(XVFB_RUN CACHE)
if(XVFB)
    set(PLIXO_XVFB_RUN ${CMAKE_SOURCE_DIR}/scripts/on-x-server.sh)
    set(XVFB_RUN ${PLIXO_XVFB_RUN})
endif()

# Warnings for our own targets only; third-party headers come in as system includes.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra)

# The sources of a library or a test program compile in batches, each batch one unit that includes
# its sources (a unity build): the headers they share are parsed once a batch instead of once a
# source. This is done in every build type, so that a source that compiles only after its batch's
# others (a missing include) fails everywhere alike. A source that must compile alone is marked
# SKIP_UNITY_BUILD_INCLUSION beside the reason; 0 compiles every source alone.
set(PLIXO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources compiled as one unit (0: each alone)")

# plixo_unity_build(target): compiles the target's sources in batches of PLIXO_UNITY_BATCH_SIZE.
function(plixo_unity_build name)
    if(PLIXO_UNITY_BATCH_SIZE GREATER 0)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PLIXO_UNITY_BATCH_SIZE})
    endif()
endfunction()

# plixo_add_library(name [STATIC|INTERFACE] SOURCES ... DEPS ...)
# A subsystem library with its public headers under include/.
function(plixo_add_library name)
    cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(ARG_INTERFACE)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE project_warnings ${ARG_PRIVATE_DEPS})
        plixo_unity_build(${name})
        # A source of a win32 folder includes the system's headers, whose macros (min, max,
        # ERROR, near...) would reach the sources after it in a batch: it compiles alone.
        if(WIN32)
            foreach(source IN LISTS ARG_SOURCES)
                if(source MATCHES "(^|/)win32/")
                    set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
                endif()
            endforeach()
        endif()
    endif()
endfunction()

# Test code compiles unoptimised in the sanitised builds; the libraries it tests keep -O1, and
# the sanitisers check both. A test source is mostly the framework's macros and matchers, whose
# code -O1 spent twice the compile time on, and each is compiled once a build and run briefly.
# The Windows build's test code takes -O1, against the libraries' -O2: with mingw-w64 that cuts
# its compile time by a fifth, where -O0 does not (its objects hold every instantiation out of
# line).
if(CMAKE_BUILD_TYPE MATCHES "^(Test|Tsan)$")
    set(PLIXO_TEST_CODE_OPTIONS -O0)
elseif(WIN32)
    set(PLIXO_TEST_CODE_OPTIONS -O1)
else()
    set(PLIXO_TEST_CODE_OPTIONS)
endif()

# The test framework's headers dominate a test file's compile time. They are precompiled once,
# in plixo_test_pch, and the test programs reuse that header (in the sanitised build one is over
# 100 MB). Test programs compiled with other target options (-m...) cannot use it: a folder that
# sets PLIXO_TEST_OWN_PCH gives each of its test programs a header of its own.
function(plixo_test_precompiled_headers name)
    # C sources of test programs (layout checks) get a header of their own language, or the
    # programs that have some could not reuse the shared one.
    set(headers "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
                "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
                "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
    if(PLIXO_TEST_OWN_PCH)
        target_precompile_headers(${name} PRIVATE ${headers})
        return()
    endif()
    if(NOT TARGET plixo_test_pch)
        # An executable, so that the header is compiled as the test programs are (-fPIE).
        file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/plixo_test_pch.cpp"
             CONTENT "// Holds the test programs' precompiled header.\nint main() { return 0; }\n")
        file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/plixo_test_pch.c"
             CONTENT "// Holds the C header of the test programs.\ntypedef int plixo_test_pch_c;\n")
        add_executable(plixo_test_pch "${CMAKE_BINARY_DIR}/plixo_test_pch.cpp"
                                      "${CMAKE_BINARY_DIR}/plixo_test_pch.c")
        target_link_libraries(plixo_test_pch PRIVATE GTest::gtest GTest::gmock project_warnings)
        target_compile_options(plixo_test_pch PRIVATE ${PLIXO_TEST_CODE_OPTIONS})
        target_precompile_headers(plixo_test_pch PRIVATE ${headers})
    endif()
    target_precompile_headers(${name} REUSE_FROM plixo_test_pch)
endfunction()

# plixo_test_paths(target PRIVATE|PUBLIC NAME=path ...)
# Compile definitions that name files a test reads, from the checkout or from the build. Each
# path is given relative to the build folder, and the test makes it whole again with
# test_support::build_path when it runs: an object file then holds no absolute path, so the
# compiler cache serves it in every checkout (its base_dir makes the rest of the command line
# relative; a definition it cannot see into). A path may be a generator expression, such as
# $<TARGET_FILE:tool>.
function(plixo_test_paths target scope)
    foreach(definition IN LISTS ARGN)
        if(NOT definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
            message(FATAL_ERROR "plixo_test_paths: '${definition}' is not NAME=path")
        endif()
        set(name "${CMAKE_MATCH_1}")
        set(path "${CMAKE_MATCH_2}")
        if(path MATCHES "^\\$<")
            set(relative "$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>")
        else()
            file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${path}")
        endif()
        target_compile_definitions(${target} ${scope} ${name}="${relative}")
    endforeach()
    target_link_libraries(${target} ${scope} test_build_paths)
endfunction()

# The ThreadSanitizer build runs only the threading suites of scripts/tsan-suites.txt. It builds
# a test program listed there from the sources that declare one of its suites there and those
# that declare no test (helpers): the program's other tests would be compiled for nothing.
if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
    file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/tsan-suites.txt" _plixo_tsan_lines REGEX "^[^#]")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${CMAKE_SOURCE_DIR}/scripts/tsan-suites.txt")
    foreach(line IN LISTS _plixo_tsan_lines)
        string(REGEX REPLACE "^window[ \t]+" "" line "${line}")
        if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)$")
            message(FATAL_ERROR "scripts/tsan-suites.txt: '${line}' is not 'program filter'")
        endif()
        get_filename_component(program "${CMAKE_MATCH_1}" NAME)
        # The filter as regular expressions, one per pattern (gtest's * and ?).
        string(REPLACE ":" ";" patterns "${CMAKE_MATCH_2}")
        foreach(pattern IN LISTS patterns)
            string(REPLACE "." "\\." pattern "${pattern}")
            string(REPLACE "*" ".*" pattern "${pattern}")
            string(REPLACE "?" "." pattern "${pattern}")
            set_property(GLOBAL APPEND PROPERTY PLIXO_TSAN_SUITES_${program} "^${pattern}$")
        endforeach()
    endforeach()
endif()

# plixo_tsan_sources(out name sources...): the sources of test program <name> that the Tsan
# build compiles.
function(plixo_tsan_sources out name)
    get_property(patterns GLOBAL PROPERTY PLIXO_TSAN_SUITES_${name})
    if(NOT patterns)
        set(${out} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    set(kept)
    set(space "[ \t\r\n]*")
    set(word "[A-Za-z0-9_]+")
    foreach(source IN LISTS ARGN)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set(names)
        if(EXISTS "${path}" AND path MATCHES "\\.(cpp|cc|c)$")
            file(READ "${path}" text)
            string(REGEX MATCHALL "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)${space}\\(${space}${word}${space},${space}${word}"
                   declarations "${text}")
            foreach(declaration IN LISTS declarations)
                string(REGEX REPLACE "^[A-Z_]+${space}\\(${space}(${word})${space},${space}(${word})$" "\\1;\\2"
                       parts "${declaration}")
                list(GET parts 0 suite)
                list(GET parts 1 test)
                # The names gtest may give it: plain, parameterised (Prefix/Suite.Test/N) and typed
                # (Suite/N.Test).
                list(APPEND names "${suite}.${test}" "P/${suite}.${test}/0" "${suite}/0.${test}")
            endforeach()
        endif()
        set(keep FALSE)
        if(NOT names)
            set(keep TRUE)
        endif()
        foreach(test_name IN LISTS names)
            foreach(pattern IN LISTS patterns)
                if(test_name MATCHES "${pattern}")
                    set(keep TRUE)
                    break()
                endif()
            endforeach()
            if(keep)
                break()
            endif()
        endforeach()
        if(keep)
            list(APPEND kept "${source}")
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# plixo_add_test(name SOURCES ... DEPS ... [LABELS ...] [DEVICE_SUITES ...])
# One GoogleTest executable. The CTest test <name>.shuffled runs the whole program in one process,
# its cases in a random order: a case that passes alone but not after another (state one case
# leaves to the next) fails there, and the seed it printed (--gtest_random_seed=N) runs the same
# order again. Every case is also its own CTest test, labelled "case", for running cases alone
# (ctest -R <Suite.Case>); scripts/test.sh leaves them out of its default run, in which each
# program runs once, whole: a process per case (each setting up its own Vulkan device, say)
# cost twice the time of the whole run.
#
# DEVICE_SUITES lists gtest patterns of the cases that need a Vulkan device or a window. In the
# Windows build <name>.shuffled leaves those cases out, and <name>.device runs them alone,
# labelled "device" (a run without a display or Vulkan device leaves that label out); under Wine
# the program starts through scripts/wine-vulkan-validation.sh, which turns on the host's
# validation layer that the test kit checks. Other builds ignore it.
function(plixo_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS;DEVICE_SUITES" ${ARGN})
    if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
        plixo_tsan_sources(ARG_SOURCES ${name} ${ARG_SOURCES})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock
                                          test_exact_output project_warnings)
    # Tests' child processes (platform/child_process.h): on Windows a library of their own, as
    # they need googletest there; linked in only by a program that starts one.
    if(WIN32 AND TARGET platform_child_process)
        target_link_libraries(${name} PRIVATE platform_child_process)
    endif()
    target_compile_options(${name} PRIVATE ${PLIXO_TEST_CODE_OPTIONS})
    plixo_test_precompiled_headers(${name})
    # A test program compiles as a unity build: its sources, PLIXO_UNITY_BATCH_SIZE at a time, are
    # compiled as one translation unit, so the headers they share (ours, the C++ library's, the
    # graphics APIs') are parsed and their inline code instantiated once a batch, not once a source:
    # this was most of the CPU time of the sanitised test build. The sources of a batch share one
    # file scope: a helper in an anonymous namespace or a static one needs a name that no other
    # source of its program defines differently, and a file-scope using-directive or a macro
    # reaches the sources after it.
    plixo_unity_build(${name})
    # Listing the cases of a program run under an emulator (Wine, for the Windows build) may
    # take longer than the 5 s CMake allows by default, the emulator starting first.
    set(timeout)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(timeout DISCOVERY_TIMEOUT 120)
    endif()
    # In the folder the per-case tests run in (gtest_discover_tests' default), and with gtest's
    # full output, whose first line gives the seed of the order.
    set(filter)
    if(WIN32 AND ARG_DEVICE_SUITES AND CMAKE_CROSSCOMPILING_EMULATOR)
        # Under Wine the validation layer is turned on from outside the program.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "${PROJECT_SOURCE_DIR}/scripts/wine-vulkan-validation.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    if(WIN32 AND ARG_DEVICE_SUITES)
        list(JOIN ARG_DEVICE_SUITES ":" device_filter)
        set(filter --gtest_filter=-${device_filter})
        add_test(NAME ${name}.device COMMAND ${name} --gtest_shuffle --gtest_filter=${device_filter}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name}.device PROPERTIES LABELS device)
    endif()
    add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_shuffle ${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # One long serial run: started first, not last, when CTest runs tests side by side.
    set_tests_properties(${name}.shuffled PROPERTIES COST 1000)
    set(case_labels case ${ARG_LABELS})
    # RESOURCE_LOCK <name>: no run of the program, whole or case by case, runs beside another test
    # that holds the same lock (tests that share something of the system's, such as a folder).
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        set_tests_properties(${name}.shuffled PROPERTIES ${lock})
        if(TEST ${name}.device)
            set_tests_properties(${name}.device PROPERTIES ${lock})
        endif()
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${timeout} PROPERTIES LABELS "${case_labels}" ${lock})
    if(ARG_LABELS)
        set_tests_properties(${name}.shuffled PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# plixo_add_subsystem(name DEPS ... [TEST_DEPS ...] [DEVICE_SUITES ...] [RESOURCE_LOCK lock] [NO_WINDOWS_TESTS])
# A subsystem library laid out as include/, src/ and tests/: every source under src/ is part
# of the library and every tests/*_test.cpp part of its test program <name>_tests. Adding a
# file needs no change here (the globs are checked again at every build). NO_WINDOWS_TESTS: the
# Windows build makes no test program (its tests need a tool or library only the host has).
# DEVICE_SUITES and RESOURCE_LOCK: see plixo_add_test.
function(plixo_add_subsystem name)
    cmake_parse_arguments(ARG "NO_WINDOWS_TESTS" "RESOURCE_LOCK" "DEPS;PRIVATE_DEPS;TEST_DEPS;DEVICE_SUITES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    if(NOT sources)
        return()
    endif()
    plixo_add_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests AND NOT (WIN32 AND ARG_NO_WINDOWS_TESTS))
        set(lock)
        if(ARG_RESOURCE_LOCK)
            set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
        endif()
        plixo_add_test(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS} DEVICE_SUITES ${ARG_DEVICE_SUITES}
                       ${lock})
    endif()
endfunction()
