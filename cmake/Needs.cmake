# What the optional parts of the build need beyond the program's own build packages
# (BUILD_PACKAGES in scripts/packages.sh), each in one list: how CMake finds it and the Debian
# packages that bring it. A plain `cmake -S . -B build` on a machine without them builds the
# viewer and says in one line what to install for the rest.
#
# Each entry is "KIND|NAME|DEBIAN PACKAGES": KIND is pkg-config (NAME a module), cmake (NAME a
# package with its find_package arguments, e.g. "embree 3"), library (NAME a library, as
# find_library takes it: "opencv_video" for libopencv_video.so), or program (NAME an executable).

# carousel-frames: photos through libvips, models through Assimp and Embree, videos and
# catalogues below.
set(CAROUSEL_FRAMES_NEEDS
    "pkg-config|vips-cpp|libvips-dev"
    "pkg-config|vips|libvips-dev"
    "pkg-config|assimp|libassimp-dev"
    "cmake|embree 3|libembree-dev"
    # Videos through FFmpeg's libraries, followed and steadied with OpenCV (Debian's module
    # packages bring no pkg-config or CMake file; libopencv-dev would).
    "pkg-config|libavformat|libavformat-dev"
    "pkg-config|libavcodec|libavcodec-dev"
    "pkg-config|libswscale|libswscale-dev"
    "pkg-config|libavutil|libavutil-dev"
    "library|opencv_video|libopencv-video-dev"
    "library|opencv_calib3d|libopencv-calib3d-dev"
    "library|opencv_imgproc|libopencv-imgproc-dev"
    "library|opencv_features2d|libopencv-features2d-dev"
    # A catalogue's records: the digest of each row's source, with OpenSSL's libcrypto.
    "pkg-config|libcrypto|libssl-dev"
)

# The tests and benchmarks: GoogleTest everywhere; on the desktop, the window tests drive the
# program through XTest on a private Xvfb.
set(CAROUSEL_TEST_NEEDS "cmake|GTest|libgtest-dev")
if(CAROUSEL_WITH_APP AND NOT WIN32 AND NOT EMSCRIPTEN)
    list(APPEND CAROUSEL_TEST_NEEDS "pkg-config|xtst|libxtst-dev" "program|Xvfb|xvfb")
endif()

# carousel_missing_packages(OUT NEEDS...): sets OUT to the Debian packages of the NEEDS entries
# that are not found here, each named once (empty when all are found).
function(carousel_missing_packages out)
    find_package(PkgConfig QUIET)
    set(missing "")
    foreach(need IN LISTS ARGN)
        string(REPLACE "|" ";" fields "${need}")
        list(GET fields 0 kind)
        list(GET fields 1 name)
        list(GET fields 2 packages)
        string(MAKE_C_IDENTIFIER "CAROUSEL_NEED_${name}" probe)
        if(kind STREQUAL "pkg-config")
            set(found OFF)
            if(PKG_CONFIG_FOUND)
                pkg_check_modules(${probe} QUIET ${name})
                set(found ${${probe}_FOUND})
            endif()
        elseif(kind STREQUAL "cmake")
            separate_arguments(arguments UNIX_COMMAND "${name}")
            list(GET arguments 0 package)
            find_package(${arguments} QUIET)
            set(found ${${package}_FOUND})
        elseif(kind STREQUAL "library")
            find_library(${probe} ${name})
            set(found ${${probe}})
        elseif(kind STREQUAL "program")
            find_program(${probe} ${name})
            set(found ${${probe}})
        else()
            message(FATAL_ERROR "cmake/Needs.cmake: ${need}: no such kind '${kind}'")
        endif()
        if(NOT found)
            separate_arguments(packages UNIX_COMMAND "${packages}")
            list(APPEND missing ${packages})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES missing)
    set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# carousel_optional_part(VARIABLE WHAT NEEDS...): VARIABLE is AUTO, ON or OFF (any CMake truth
# value). AUTO turns it OFF, with one line naming the missing Debian packages, when any of NEEDS
# is missing; ON makes that line an error. Sets VARIABLE_ENABLED to the outcome.
function(carousel_optional_part variable what)
    string(TOUPPER "${${variable}}" mode)
    set(enabled OFF)
    if(mode STREQUAL "AUTO" OR ${variable})
        carousel_missing_packages(missing ${ARGN})
        if(NOT missing)
            set(enabled ON)
        else()
            list(JOIN missing " " names)
            set(line "${what}: needs the Debian packages ${names}")
            if(mode STREQUAL "AUTO")
                message(NOTICE "${line}; not built (${variable}=ON makes this an error)")
            else()
                # The line as it is (CMake's error would wrap it), then the error.
                message(NOTICE "${line}")
                message(FATAL_ERROR "${variable} is ON: ${what} cannot be left out")
            endif()
        endif()
    endif()
    set(${variable}_ENABLED ${enabled} PARENT_SCOPE)
endfunction()
