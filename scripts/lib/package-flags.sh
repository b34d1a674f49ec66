# SPDX-License-Identifier: GPL-3.0-or-later
# The compiler and linker flags of the Debian package's build, for every other build of this
# tree: debian/rules asks dpkg-buildflags for them (every hardening feature on), and the build
# type is Release in both (the package built with DEB_BUILD_OPTIONS=noopt aside). The tests then
# run the code the package ships, and ccache serves the package's build from the test build's
# objects (its compile lines are the same).
#
#   package_cmake_flags ROOT   prints the cmake arguments, one a line
package_cmake_flags() {
    local root=$1 exports
    # debian/rules' own variables, evaluated by make exactly as dpkg-buildpackage would.
    exports=$(cd "$root" && make -s -f debian/rules \
        --eval '.package-flags: ; @dpkg-buildflags --export=sh' .package-flags)
    (
        eval "$exports"
        # debhelper's CMake build adds the preprocessor flags to the compiler's.
        printf '%s\n' -DCMAKE_BUILD_TYPE=Release \
            "-DCMAKE_C_FLAGS=$CFLAGS $CPPFLAGS" "-DCMAKE_CXX_FLAGS=$CXXFLAGS $CPPFLAGS" \
            "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" "-DCMAKE_SHARED_LINKER_FLAGS=$LDFLAGS" \
            "-DCMAKE_MODULE_LINKER_FLAGS=$LDFLAGS"
    )
}
