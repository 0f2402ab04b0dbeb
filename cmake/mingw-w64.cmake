# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix thread model, for std::thread).
# SDL2, libjpeg-turbo and GoogleTest for Windows come from CAROUSEL_WINDOWS_PREFIX (made by
# scripts/windows.sh). Programs the build itself runs (the picture check, the icon maker, the
# tests) run under Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(NOT CAROUSEL_WINDOWS_PREFIX)
    if(DEFINED ENV{CAROUSEL_WINDOWS_PREFIX})
        set(CAROUSEL_WINDOWS_PREFIX "$ENV{CAROUSEL_WINDOWS_PREFIX}")
    elseif(DEFINED ENV{CAROUSEL_DEPS_DIR})
        set(CAROUSEL_WINDOWS_PREFIX "$ENV{CAROUSEL_DEPS_DIR}/mingw64/prefix")
    else()
        set(CAROUSEL_WINDOWS_PREFIX "/var/cache/carousel-deps/mingw64/prefix")
    endif()
endif()
# try_compile projects read the toolchain file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CAROUSEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${CAROUSEL_WINDOWS_PREFIX}")
set(CMAKE_PREFIX_PATH "${CAROUSEL_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "${CAROUSEL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything static, the C and C++ run-times and winpthreads too: the programs need only the
# system's DLLs, so they run from anywhere (under Wine as well) with nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
