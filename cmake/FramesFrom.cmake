# A user's own turntable from a 3-D model or a folder of photos:
#   -DCAROUSEL_FRAMES_FROM=/path/to/model.glb (or /path/to/photos/)
#   -DCAROUSEL_FRAMES_OPTIONS="--turn=cw"   (carousel-frames' options, if any)
# builds carousel-frames for this machine (its own small build in the build folder, so it works
# the same when the program is cross-built for Windows or the web), runs it into
# <build>/frames-from, and builds those pictures in. It runs again when the source, the options
# or the tool change. A failure stops here with the tool's one line.
set(CAROUSEL_FRAMES_FROM "" CACHE STRING
    "A 3-D model file or a folder of photos to make the 24 pictures from (with carousel-frames)")
set(CAROUSEL_FRAMES_OPTIONS "" CACHE STRING "carousel-frames' options for CAROUSEL_FRAMES_FROM")

if(CAROUSEL_FRAMES_FROM)
    get_filename_component(frames_from "${CAROUSEL_FRAMES_FROM}" ABSOLUTE
        BASE_DIR "${CMAKE_BINARY_DIR}")
    set(frames_tool_dir "${CMAKE_BINARY_DIR}/carousel-frames-tool")
    set(frames_from_dir "${CMAKE_BINARY_DIR}/frames-from")
    cmake_host_system_information(RESULT frames_jobs QUERY NUMBER_OF_LOGICAL_CORES)

    # The build machine's own compiler and libraries, whatever this build's toolchain is: a
    # cross build's environment (emcmake's pkg-config folders, a compiler in CC or CXX) is left
    # out of it.
    set(frames_native_env ${CMAKE_COMMAND} -E env --unset=CC --unset=CXX --unset=CFLAGS
        --unset=CXXFLAGS --unset=LDFLAGS --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
        --unset=PKG_CONFIG_SYSROOT_DIR --unset=CMAKE_TOOLCHAIN_FILE)
    execute_process(
        COMMAND ${frames_native_env} ${CMAKE_COMMAND} -S "${PROJECT_SOURCE_DIR}/tools/frames"
                -B "${frames_tool_dir}" -DCMAKE_BUILD_TYPE=Release
        RESULT_VARIABLE frames_result OUTPUT_VARIABLE frames_log ERROR_VARIABLE frames_log)
    if(frames_result EQUAL 0)
        execute_process(
            COMMAND ${frames_native_env} ${CMAKE_COMMAND} --build "${frames_tool_dir}"
                    -j${frames_jobs}
            RESULT_VARIABLE frames_result OUTPUT_VARIABLE frames_log ERROR_VARIABLE frames_log)
    endif()
    if(NOT frames_result EQUAL 0)
        message(FATAL_ERROR "Cannot build carousel-frames for this machine:\n${frames_log}")
    endif()

    # What the pictures were made from: the same again is not made again.
    set(frames_stamp "${frames_from}\n${CAROUSEL_FRAMES_OPTIONS}\n")
    if(IS_DIRECTORY "${frames_from}")
        file(GLOB frames_from_files "${frames_from}/*")
    else()
        set(frames_from_files "${frames_from}")
        get_filename_component(frames_from_folder "${frames_from}" DIRECTORY)
        file(GLOB frames_from_siblings "${frames_from_folder}/*")  # a model's textures, MTL
        list(APPEND frames_from_files ${frames_from_siblings})
    endif()
    list(APPEND frames_from_files "${frames_tool_dir}/carousel-frames")
    foreach(file IN LISTS frames_from_files)
        file(TIMESTAMP "${file}" file_time "%s")
        string(APPEND frames_stamp "${file} ${file_time}\n")
        if(NOT IS_DIRECTORY "${file}")
            set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                CMAKE_CONFIGURE_DEPENDS "${file}")
        endif()
    endforeach()
    set(frames_stamp_file "${CMAKE_BINARY_DIR}/frames-from.stamp")
    set(frames_old_stamp "")
    if(EXISTS "${frames_stamp_file}")
        file(READ "${frames_stamp_file}" frames_old_stamp)
    endif()
    if(NOT frames_stamp STREQUAL frames_old_stamp OR NOT EXISTS "${frames_from_dir}/Image24.jpg")
        file(REMOVE "${frames_stamp_file}")
        message(STATUS "Making the pictures from ${frames_from}")
        separate_arguments(frames_options UNIX_COMMAND "${CAROUSEL_FRAMES_OPTIONS}")
        execute_process(
            COMMAND "${frames_tool_dir}/carousel-frames" ${frames_options} "${frames_from}"
                    "${frames_from_dir}"
            RESULT_VARIABLE frames_result OUTPUT_VARIABLE frames_output
            ERROR_VARIABLE frames_output)
        string(STRIP "${frames_output}" frames_output)
        if(NOT frames_result EQUAL 0)
            # The tool's error is its last line; notes before it are not the reason.
            string(REGEX REPLACE "^.*\n" "" frames_output "${frames_output}")
            message(FATAL_ERROR "${frames_output}")
        endif()
        if(frames_output)
            message(STATUS "${frames_output}")
        endif()
        file(WRITE "${frames_stamp_file}" "${frames_stamp}")
    endif()
    # Over the cache's CAROUSEL_FRAMES_DIR, for this configure only: without
    # CAROUSEL_FRAMES_FROM the next one takes CAROUSEL_FRAMES_DIR again.
    set(CAROUSEL_FRAMES_DIR "${frames_from_dir}")
endif()
