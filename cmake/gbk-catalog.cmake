# Writes OUTPUT, the message catalog INPUT (UTF-8) with its texts in code
# page 936 (GBK), as a C++ source that names it NAME: iconv converts the
# texts, and every byte of a Chinese character becomes an octal escape, so
# that any compiler takes the file whatever its source and execution
# character sets (Clang knows no -fexec-charset=GBK).
# Usage: cmake -DINPUT=catalog.inc -DOUTPUT=catalog_gbk.cpp -DNAME=gbk_catalog -P gbk-catalog.cmake
set(converted ${OUTPUT}.gbk)
execute_process(COMMAND iconv -f UTF-8 -t GBK
    INPUT_FILE ${INPUT} OUTPUT_FILE ${converted} ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "iconv cannot convert ${INPUT} to GBK: ${error}")
endif()
file(READ ${converted} hex HEX)
file(REMOVE ${converted})

string(LENGTH "${hex}" length)
get_filename_component(source_name ${INPUT} NAME)
set(text "// Generated from ${source_name} by cmake/gbk-catalog.cmake.\n#define BASE64_CATALOG ${NAME}\n")
set(at 0)
set(trail FALSE)
while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR at "${at} + 2")
    math(EXPR value "0x${byte}")
    # A lead byte (0x80 and up) and the byte after it, which may look like
    # ASCII (a backslash, say), are one character: both escaped.
    if(trail OR value GREATER_EQUAL 128)
        math(EXPR high "${value} / 64")
        math(EXPR middle "(${value} / 8) % 8")
        math(EXPR low "${value} % 8")
        string(APPEND text "\\${high}${middle}${low}")
        if(trail)
            set(trail FALSE)
        else()
            set(trail TRUE)
        endif()
    else()
        string(ASCII ${value} character)
        string(APPEND text "${character}")
    endif()
endwhile()
file(WRITE ${OUTPUT} "${text}")
