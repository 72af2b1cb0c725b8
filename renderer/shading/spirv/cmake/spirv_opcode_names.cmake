# Writes the opcode name table of the SPIR-V grammar as switch cases for spirvOpcodeName:
#   cmake -DGRAMMAR=<spirv.core.grammar.json> -DOUTPUT=<file.inc> -P spirv_opcode_names.cmake
# The headers carry opcode numbers only; the grammar also lists aliases under an opcode
# number already named, and the first name given for a number is the one kept.
file(READ "${GRAMMAR}" grammar)
string(JSON instructions GET "${grammar}" instructions)
string(JSON count LENGTH "${instructions}")
math(EXPR last "${count} - 1")
set(cases "// Generated from ${GRAMMAR}; do not edit.\n")
foreach(i RANGE ${last})
    string(JSON instruction GET "${instructions}" ${i})
    string(JSON name GET "${instruction}" opname)
    string(JSON opcode GET "${instruction}" opcode)
    if(NOT DEFINED seen_${opcode})
        set(seen_${opcode} TRUE)
        string(APPEND cases "case ${opcode}: return \"${name}\";\n")
    endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${cases}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
