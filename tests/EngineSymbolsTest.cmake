# SPDX-License-Identifier: GPL-3.0-or-later
# The engine's 8-wide file is compiled for AVX2, which the engine runs only on CPUs that have it.
# An inline function or template that file compiles without inlining becomes a weak symbol, and
# the linker keeps one copy of each for the whole program: if the AVX2 file's copy of a function
# other files use were kept, they would run AVX2 code on any CPU. This builds the engine without
# optimisation (as DEB_BUILD_OPTIONS=noopt does, where nothing is inlined), links it, and lists the
# AVX2 object's weak symbols that another object of the engine defines or uses: there must be none.
#
#   cmake -D CXX=<compiler> -D SOURCE_DIR=<checkout> -D WORK_DIR=<scratch folder> -P EngineSymbolsTest.cmake

foreach(variable CXX SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
find_program(NM nm REQUIRED)
set(flags -std=c++17 -O0 -fno-fast-math -ffp-contract=off -I "${SOURCE_DIR}/source")

file(WRITE "${WORK_DIR}/main.cpp" "
#include \"dsp/FastReverb.h\"
int main()
{
    FastReverb reverb;
    float left[300] {}, right[300] {};
    left[0] = 1.0f;
    for (auto path : { FastReverb::Path::vector4, FastReverb::Path::vector8 })
        if (reverb.setPath (path))
            reverb.processStereo (left, right, 300);
    return right[299] == right[299] ? 0 : 1;
}
")

function(compile name source)
    execute_process(COMMAND "${CXX}" ${flags} ${ARGN} -c "${source}" -o "${WORK_DIR}/${name}.o"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${source} does not compile:\n${errors}")
    endif()
endfunction()

compile(engine "${SOURCE_DIR}/source/dsp/FastReverb.cpp")
compile(vector4 "${SOURCE_DIR}/source/dsp/FastReverbVector4.cpp")
compile(vector8 "${SOURCE_DIR}/source/dsp/FastReverbVector8.cpp" -mavx2)
compile(main "${WORK_DIR}/main.cpp")

set(others engine vector4 main)
list(TRANSFORM others APPEND ".o" OUTPUT_VARIABLE other_objects)
list(TRANSFORM other_objects PREPEND "${WORK_DIR}/")

execute_process(COMMAND "${CXX}" ${other_objects} "${WORK_DIR}/vector8.o" -o "${WORK_DIR}/engine"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the engine built without optimisation does not link:\n${errors}")
endif()

execute_process(COMMAND "${WORK_DIR}/engine" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the engine built without optimisation does not run: ${result}")
endif()

# nm -P: "name type [value size]" per line; weak symbols are W, V (and u, unique).
execute_process(COMMAND "${NM}" -P "${WORK_DIR}/vector8.o" OUTPUT_VARIABLE avx2_symbols COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NM}" -P ${other_objects} OUTPUT_VARIABLE other_symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+ [WVu]( [^\n]*)?\n" weak "${avx2_symbols}")
set(shared "")

foreach(line IN LISTS weak)
    string(REGEX REPLACE " .*" "" symbol "${line}")
    string(FIND "\n${other_symbols}" "\n${symbol} " found)
    if(NOT found EQUAL -1)
        list(APPEND shared "${symbol}")
    endif()
endforeach()

if(shared)
    execute_process(COMMAND c++filt ${shared} OUTPUT_VARIABLE readable)
    message(FATAL_ERROR "The AVX2 object's weak copies of functions other objects use:\n${readable}")
endif()

list(LENGTH weak count)
message(STATUS "The AVX2 object has ${count} weak symbol(s), none of them used elsewhere.")
