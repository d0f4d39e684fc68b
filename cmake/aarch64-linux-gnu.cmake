# Cross-compiles for 64-bit Arm gates with Debian's aarch64-linux-gnu compilers
# against an arm64 root holding the -dev packages (scripts/arm64-sysroot.sh
# makes one). Give the root as KESTROVA_SYSROOT. Programs built here run on
# this machine under qemu-aarch64-static, which CTest and test discovery use.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# try_compile projects read this file again: hand them the root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_SYSROOT)
if(NOT KESTROVA_SYSROOT)
  message(FATAL_ERROR "Set KESTROVA_SYSROOT to the arm64 root (scripts/arm64-sysroot.sh prints it)")
endif()
set(CMAKE_SYSROOT ${KESTROVA_SYSROOT})

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++-12)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

# Libraries, headers and CMake packages come from the root only; build tools
# (glib-compile-resources, npm, pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${CMAKE_SYSROOT})
