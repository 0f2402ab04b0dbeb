# The pictures to build into the program, checked before anything is compiled: frame_check.cpp
# with the picture check of tools/rendering/picture_check.h, which carousel-frames shares.
# -DCAROUSEL_FRAMES_DIR=/path/to/folder builds the program with your own 24 pictures.
set(CAROUSEL_FRAMES_DIR "${PROJECT_SOURCE_DIR}/app/frames" CACHE PATH
    "Folder holding the 24 pictures Image1.jpg ... Image24.jpg built into the program")
get_filename_component(CAROUSEL_FRAMES_DIR "${CAROUSEL_FRAMES_DIR}" ABSOLUTE
    BASE_DIR "${CMAKE_BINARY_DIR}")

# The check is compiled once per build folder (again when its source changes) and run at each
# configure, so a folder of pictures changed in the cache is checked without compiling it again.
if(EMSCRIPTEN)
    # The page carries no JPEG decoder (the browser decodes the pictures), so the check is built
    # for the build machine, with its own compiler and TurboJPEG, and run there.
    set(frame_check "${CMAKE_BINARY_DIR}/frame_check/frame_check")
    set(frame_check_run "${frame_check}")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)  # also for the program
    set(frame_check "${CMAKE_BINARY_DIR}/frame_check/frame_check${CMAKE_EXECUTABLE_SUFFIX}")
    set(frame_check_run ${CMAKE_CROSSCOMPILING_EMULATOR} "${frame_check}")  # Windows: under Wine
endif()
set(frame_check_compiled TRUE)
set(frame_check_stale FALSE)
foreach(source frame_check.cpp ../tools/rendering/picture_check.h)
    if(NOT EXISTS "${frame_check}" OR "${CMAKE_CURRENT_LIST_DIR}/${source}" IS_NEWER_THAN "${frame_check}")
        set(frame_check_stale TRUE)
    endif()
endforeach()
if(frame_check_stale AND EMSCRIPTEN)
    find_program(CAROUSEL_HOST_CXX NAMES c++ g++ REQUIRED)
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/frame_check")
    execute_process(
        COMMAND "${CAROUSEL_HOST_CXX}" -std=c++20 -O1 -o "${frame_check}"
                "-I${CMAKE_CURRENT_LIST_DIR}/../tools/rendering"
                "${CMAKE_CURRENT_LIST_DIR}/frame_check.cpp" -lturbojpeg
        RESULT_VARIABLE frame_check_compile_result
        OUTPUT_VARIABLE frame_check_compile_output ERROR_VARIABLE frame_check_compile_output)
    if(NOT frame_check_compile_result EQUAL 0)
        set(frame_check_compiled FALSE)
        file(REMOVE "${frame_check}")
    endif()
elseif(frame_check_stale)
    file(REMOVE "${frame_check}")
    try_compile(frame_check_compiled
        "${CMAKE_BINARY_DIR}/frame_check/build"
        "${CMAKE_CURRENT_LIST_DIR}/frame_check.cpp"
        CMAKE_FLAGS
            "-DINCLUDE_DIRECTORIES=${TURBOJPEG_INCLUDE_DIRS};${CMAKE_CURRENT_LIST_DIR}/../tools/rendering"
        CXX_STANDARD 20
        LINK_LIBRARIES ${TURBOJPEG_LINK_LIBRARIES}
        OUTPUT_VARIABLE frame_check_compile_output
        COPY_FILE "${frame_check}")
    set(frame_check_compiled ${frame_check_compiled})
    unset(frame_check_compiled CACHE)  # tried again at the next configure if it failed now
endif()
if(frame_check_compiled)
    execute_process(COMMAND ${frame_check_run} "${CAROUSEL_FRAMES_DIR}"
        RESULT_VARIABLE frame_check_exit
        OUTPUT_VARIABLE frame_check_output ERROR_VARIABLE frame_check_output)
endif()
if(NOT frame_check_compiled)
    message(FATAL_ERROR "Cannot build the picture check:\n${frame_check_compile_output}")
endif()
if(NOT frame_check_exit EQUAL 0)
    string(STRIP "${frame_check_output}" frame_check_output)
    message(FATAL_ERROR "Cannot build in these pictures: ${frame_check_output}")
endif()

# Changing a picture configures again, so the check runs again.
foreach(i RANGE 1 24)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS "${CAROUSEL_FRAMES_DIR}/Image${i}.jpg")
endforeach()
message(STATUS "Pictures: ${CAROUSEL_FRAMES_DIR}")
