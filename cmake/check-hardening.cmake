# Fails unless the program FILE carries the exploit mitigations of its
# platform, naming each one that is missing.
#   Linux:   cmake -DFORMAT=ELF -DREADELF=... -DOBJDUMP=... -DFILE=... -DPIE=ON
#                  -DFUNCTIONS=main,base64_encode -DPROTECTED=main -P check-hardening.cmake
#   Windows: cmake -DFORMAT=PE -DOBJDUMP=... -DFILE=... -P check-hardening.cmake
# PIE=OFF: a static program of a target without static PIEs, which has no
# dynamic section to check. FUNCTIONS (comma-separated) must start with the
# processor's branch-target instruction; PROTECTED, those among them with
# arrays, must call the stack protector's failure routine.
cmake_minimum_required(VERSION 3.25)

function(read_tool output)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "'${ARGN}' failed: ${errors}")
    endif()
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

set(missing "")

if(FORMAT STREQUAL "ELF")
    read_tool(header ${READELF} -hW ${FILE})
    if(PIE)
        if(NOT header MATCHES "Type: +DYN ")
            string(REGEX MATCH "Type: +([A-Z]+)" type "${header}")
            list(APPEND missing "position-independent type: ELF type DYN (it has ${CMAKE_MATCH_1})")
        endif()
        read_tool(dynamic ${READELF} -dW ${FILE})
        string(REGEX MATCH "\\(FLAGS_1\\)[^\n]*" flags_1 "${dynamic}")
        if(NOT flags_1 MATCHES " PIE")
            list(APPEND missing "the PIE flag: DF_1_PIE in the dynamic section's FLAGS_1")
        endif()
        if(NOT flags_1 MATCHES " NOW")
            list(APPEND missing "immediate binding: DF_1_NOW in the dynamic section's FLAGS_1")
        endif()
        if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]* BIND_NOW")
            list(APPEND missing "immediate binding: DF_BIND_NOW in the dynamic section's FLAGS")
        endif()
    else()
        message(STATUS "${FILE}: static at a fixed address (the target has no static PIE); "
                       "position independence and binding not checked")
    endif()

    read_tool(segments ${READELF} -lW ${FILE})
    if(NOT segments MATCHES "\n +GNU_RELRO ")
        list(APPEND missing "RELRO: a GNU_RELRO segment")
    endif()
    # Without a GNU_STACK entry the kernel makes the stack executable. Its
    # flags are three columns: R, W and E, or a space each.
    set(hex " +0x[0-9a-f]+")
    if(NOT segments MATCHES "\n +GNU_STACK${hex}${hex}${hex}${hex}${hex} ([R ][W ][E ]) +0x")
        list(APPEND missing "a non-executable stack: no GNU_STACK segment")
    else()
        set(stack_flags ${CMAKE_MATCH_1})
        if(stack_flags MATCHES "E")
            list(APPEND missing "a non-executable stack: GNU_STACK has flags '${stack_flags}'")
        endif()
    endif()

    # The instruction an indirect branch may land on, by processor; arm64
    # functions that sign their return address start with that instead.
    if(header MATCHES "Machine: +Advanced Micro Devices X86-64")
        set(landing "endbr64")
    elseif(header MATCHES "Machine: +Intel 80386")
        set(landing "endbr32")
    elseif(header MATCHES "Machine: +AArch64")
        set(landing "bti\tc|paciasp")
    else()
        string(REGEX MATCH "Machine: +([^\n]*)" machine "${header}")
        message(STATUS "${FILE}: no branch-target instruction on ${CMAKE_MATCH_1}; function entries not checked")
        set(landing "")
    endif()

    read_tool(symbols ${READELF} -sW ${FILE})
    string(REPLACE "," ";" FUNCTIONS "${FUNCTIONS}")
    string(REPLACE "," ";" PROTECTED "${PROTECTED}")
    foreach(function IN LISTS FUNCTIONS)
        # A free C++ function's symbol is _Z, the name's length, the name and
        # the parameter types.
        string(LENGTH "${function}" length)
        if(NOT symbols MATCHES " FUNC +[A-Z]+ +[A-Z]+ +[0-9]+ (${function}|_Z${length}${function}[A-Za-z0-9_]*)\n")
            list(APPEND missing "the function ${function} (no symbol for it to check)")
            continue()
        endif()
        set(symbol ${CMAKE_MATCH_1})
        read_tool(code ${OBJDUMP} -d --no-show-raw-insn --disassemble=${symbol} ${FILE})
        string(REGEX MATCH "<${symbol}>:\n +[0-9a-f]+:\t+([^\n]*)" entry "${code}")
        set(first ${CMAKE_MATCH_1})
        if(landing AND NOT first MATCHES "^(${landing})$")
            list(APPEND missing "${landing} at the entry of ${function} (it starts with '${first}')")
        endif()
        # __stack_chk_fail, or its local alias on 32-bit x86.
        if(function IN_LIST PROTECTED AND NOT code MATCHES "<__stack_chk_fail")
            list(APPEND missing "a stack protector in ${function}: no call to __stack_chk_fail")
        endif()
    endforeach()
elseif(FORMAT STREQUAL "PE")
    read_tool(headers ${OBJDUMP} -p ${FILE})
    # The flags objdump names under the DllCharacteristics value.
    string(REGEX MATCH "DllCharacteristics[^\n]*(\n\t+[A-Z_]+)*" characteristics "${headers}")
    foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
        if(NOT characteristics MATCHES "\t${flag}(\n|$)")
            list(APPEND missing "${flag} in the PE header's DllCharacteristics")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "FORMAT must be ELF or PE, not '${FORMAT}'")
endif()

if(missing)
    list(JOIN missing "\n  " lines)
    message(FATAL_ERROR "${FILE} lacks:\n  ${lines}")
endif()
message(STATUS "${FILE}: all mitigations present")
