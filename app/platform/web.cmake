# The program for the web browser (included by app/CMakeLists.txt when building with
# emscripten). The page folder page/ gets index.html, carousel.js and carousel.wasm: the
# program runs in a worker of the page, the browser decodes the JPEG pictures and the page
# draws them, so neither SDL nor a JPEG decoder is built in.

set(carousel_frame_files "")
foreach(i RANGE 1 24)
    list(APPEND carousel_frame_files "${CAROUSEL_FRAMES_DIR}/Image${i}.jpg")
endforeach()

add_executable(carousel
    platform/web_main.cpp
    embedded_frames.cpp
    input_translation.cpp
    platform/web_window.cpp)
target_include_directories(carousel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} platform)
target_link_libraries(carousel PRIVATE playback)
set_source_files_properties(embedded_frames.cpp PROPERTIES
    OBJECT_DEPENDS "${carousel_frame_files}"
    COMPILE_DEFINITIONS "CAROUSEL_FRAMES_DIR=\"${CAROUSEL_FRAMES_DIR}\"")
# Small code: the count waits on the clock, so nothing here needs the optimiser's speed.
target_compile_options(carousel PRIVATE -Oz)
target_compile_options(playback PRIVATE -Oz)

set(web_worker_js "${CMAKE_CURRENT_SOURCE_DIR}/platform/web_worker.js")
# ASYNCIFY lets the endless loop give the worker a turn at each pump and while it waits for a
# decoded picture. The memory holds the program, the JPEG bytes and a small stack: the decoded
# pictures live in the browser, not here. No file system, no exit: the page ends the worker.
target_link_options(carousel PRIVATE
    -Oz -sASYNCIFY -sASYNCIFY_STACK_SIZE=16384 -sENVIRONMENT=worker
    -sINITIAL_MEMORY=4MB -sTOTAL_STACK=256KB -sALLOW_MEMORY_GROWTH=0 -sMALLOC=emmalloc
    -sFILESYSTEM=0 -sEXIT_RUNTIME=0 -sSUPPORT_ERRNO=0 -sINCOMING_MODULE_JS_API=[]
    "--pre-js=${web_worker_js}")
set_property(TARGET carousel APPEND PROPERTY LINK_DEPENDS "${web_worker_js}")
set_target_properties(carousel PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/page")
configure_file(platform/web_index.html "${CMAKE_BINARY_DIR}/page/index.html" COPYONLY)
