# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for Windows x86-64 with Debian's MinGW-w64 (the POSIX-threads flavour, which has
# std::thread and std::mutex) from Linux. scripts/build-windows.sh passes this file; programs built
# here run on the build machine under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(tarvio_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tarvio_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarvio_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tarvio_mingw}-windres)

# Libraries and headers come from the MinGW-w64 root and from the folder the cross-built
# libraries are installed in (TARVIO_WINDOWS_DEPS); programs that run during the build from Linux.
set(CMAKE_FIND_ROOT_PATH /usr/${tarvio_mingw} ${TARVIO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs built for Windows that the build itself runs (try_run, generators) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Everything links the MinGW runtime (libgcc, libstdc++, winpthread) statically, so the programs
# need only the DLLs every Windows has. The linker leaves the time out of the PE header, so that
# the same sources give the same bytes.
# Release builds are stripped of their symbols, as shipped.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
    set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()
