# kovac.exe: the build tool for x86_64 Windows, from the same sources as the
# Linux kovac. Linked statically (no MinGW runtime DLLs beside it) with the
# posix thread model, so that std::thread works for parallel compression.
# Its libraries come from Debian's source packages (cmake/third-party.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/third-party.cmake)

set(KOVAC_WIN_FLAGS -O2 -Wall -Wextra -Wno-unused-parameter)

# The portable modules once more, built as ordinary code: the stub's copies
# are freestanding and size-tuned.
add_library(kovac_win_portable STATIC ${KOVA_PORTABLE_SOURCES}
            ${CMAKE_SOURCE_DIR}/decompress/lzma_memory_host.cpp)
target_compile_options(kovac_win_portable PRIVATE ${KOVAC_WIN_FLAGS})

# kovac's own artwork (default icon, large tree pictures), as on Linux.
set(KOVAC_WIN_ART ${CMAKE_BINARY_DIR}/art-kovac/builtin_art.cpp)
add_custom_command(
  OUTPUT ${KOVAC_WIN_ART}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/draw_art.py builder ${KOVAC_WIN_ART}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/draw_art.py
  COMMENT "Drawing kovac.exe's icon and tree pictures")

add_library(kovac_win_builder STATIC ${KOVA_BUILDER_SOURCES} ${KOVAC_WIN_ART})
target_compile_options(kovac_win_builder PRIVATE ${KOVAC_WIN_FLAGS})
target_compile_definitions(kovac_win_builder PUBLIC KOVA_VERSION="${KOVA_VERSION}")
target_link_libraries(kovac_win_builder PUBLIC kovac_win_portable kova_divsufsort kova_lzma)

add_executable(kovac ${CMAKE_SOURCE_DIR}/${KOVA_BUILDER_MAIN}
               ${CMAKE_SOURCE_DIR}/resources/kovac.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/kovac.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/kovac.manifest;${KOVA_ART}/kova.ico")
add_dependencies(kovac kova_art)
target_compile_options(kovac PRIVATE ${KOVAC_WIN_FLAGS})
target_link_libraries(kovac kovac_win_builder)
target_link_options(kovac PRIVATE -static -s -Wl,--no-insert-timestamp)
