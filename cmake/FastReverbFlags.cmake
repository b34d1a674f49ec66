# SPDX-License-Identifier: GPL-3.0-or-later
# The reverb engine must give the framework's reverb bit for bit, so its sources are compiled
# without fused multiply-adds or any other re-association, whatever CMAKE_CXX_FLAGS or a package
# build add: source file options come after those on the compiler's command line, and the last
# of contradicting options wins. On x86-64 one file is also built for AVX2; the engine calls it
# only on CPUs that have AVX2, and everything else stays at the architecture's baseline.
# Source properties belong to the folder that includes this file, which must be the one whose
# target compiles the engine.
set(TARVIO_EXACT_FLOAT_OPTIONS -fno-fast-math -ffp-contract=off)
get_filename_component(tarvio_engine_source "${CMAKE_CURRENT_LIST_DIR}/../source/dsp" ABSOLUTE)
set(TARVIO_ENGINE_SOURCES
    "${tarvio_engine_source}/FastReverb.cpp"
    "${tarvio_engine_source}/FastReverbVector4.cpp"
    "${tarvio_engine_source}/FastReverbVector8.cpp")

set_source_files_properties(${TARVIO_ENGINE_SOURCES} PROPERTIES COMPILE_OPTIONS "${TARVIO_EXACT_FLOAT_OPTIONS}")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set_property(SOURCE "${tarvio_engine_source}/FastReverbVector8.cpp" APPEND PROPERTY COMPILE_OPTIONS -mavx2)
endif()
