#!/usr/bin/env bash
# make package: builds the Debian package of the program from this checkout,
# offline, with Debian 12's own compiler, Qt and tools. Release build with
# Debian's hardening flags (dpkg-buildflags), installed under /usr, packed by
# CPack (packaging/CMakeLists.txt). Prints the package's path last.
#
# Variables (all optional):
#   PACKAGE_BUILD  build folder (default build-package)
#   JOBS           parallel build jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGE_BUILD=${PACKAGE_BUILD:-build-package}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian's hardening, all of it (bindnow included). CMake reads no CPPFLAGS,
# so they join the compiler flags; given on every run, as CMake reads the
# environment's flags only when it first configures a folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$PACKAGE_BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DTREVANIX_PACKAGE=ON -DTREVANIX_TESTS=OFF -DTREVANIX_BENCH=OFF >/dev/null
cmake --build "$PACKAGE_BUILD" -j "$JOBS" --target trevanix nfsim trevanix_package_files
rm -f "$PACKAGE_BUILD"/trevanix_*.deb
(cd "$PACKAGE_BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$PACKAGE_BUILD"/trevanix_*.deb)
echo "$deb"
