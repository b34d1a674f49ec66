# SPDX-License-Identifier: GPL-3.0-or-later
# The reverb engine must give the framework's reverb bit for bit, so its sources are compiled
# without fused multiply-adds or any other re-association, whatever CMAKE_CXX_FLAGS or a package
# build add: source file options come after those on the compiler's command line, and the last
# of contradicting options wins. On x86-64 one file is also built for AVX2; the engine calls it
# only on CPUs that have AVX2, and everything else stays at the architecture's baseline.
set(TARVIO_EXACT_FLOAT_OPTIONS -fno-fast-math -ffp-contract=off)

set_source_files_properties(
    source/FastReverb.cpp
    source/FastReverbVector4.cpp
    source/FastReverbVector8.cpp
    PROPERTIES COMPILE_OPTIONS "${TARVIO_EXACT_FLOAT_OPTIONS}")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set_property(SOURCE source/FastReverbVector8.cpp APPEND PROPERTY COMPILE_OPTIONS -mavx2)
endif()
