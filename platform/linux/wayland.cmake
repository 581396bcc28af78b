# Screen capture on Wayland: the desktop portal (sd-bus), PipeWire streams, the compositor's
# outputs (part of tavolu_platform_linux), and the backend choice.
pkg_check_modules(WAYLAND_LIBS REQUIRED IMPORTED_TARGET libpipewire-0.3 libsystemd
                  wayland-client)
target_sources(tavolu_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linux_backend.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_cursor.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_frame_converter.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_video_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/portal_grant_store.cc
  ${CMAKE_CURRENT_LIST_DIR}/portal_screen_cast.cc
  ${CMAKE_CURRENT_LIST_DIR}/stream_pointer.cc
  ${CMAKE_CURRENT_LIST_DIR}/wayland_input.cc
  ${CMAKE_CURRENT_LIST_DIR}/wayland_outputs.cc
  ${CMAKE_CURRENT_LIST_DIR}/wayland_screen_capture.cc
  ${CMAKE_CURRENT_LIST_DIR}/wayland_screen_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/wayland_window_system.cc
)
target_link_libraries(tavolu_platform_linux PUBLIC PkgConfig::WAYLAND_LIBS)

# The xdg-output protocol (logical position and size of each output), generated from the
# protocol description that wayland-protocols installs.
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_PROTOCOLS_DIR OR NOT WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (scripts/setup installs them)")
endif()
set(XDG_OUTPUT_XML ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
set(XDG_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
add_custom_command(
  OUTPUT ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-client-protocol.h
         ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${XDG_OUTPUT_DIR}
  COMMAND ${WAYLAND_SCANNER} client-header ${XDG_OUTPUT_XML}
          ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${XDG_OUTPUT_XML}
          ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-protocol.c
  DEPENDS ${XDG_OUTPUT_XML}
  VERBATIM)
target_sources(tavolu_platform_linux PRIVATE ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-protocol.c
  ${XDG_OUTPUT_DIR}/xdg-output-unstable-v1-client-protocol.h)
target_include_directories(tavolu_platform_linux PRIVATE ${XDG_OUTPUT_DIR})

# Frame conversion, pointer metadata, backend choice and kept grants, in process.
add_executable(platform_linux_wayland_logic_test
  ${CMAKE_CURRENT_LIST_DIR}/linux_backend_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_cursor_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_frame_converter_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/portal_grant_store_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/stream_pointer_test.cc
)
target_link_libraries(platform_linux_wayland_logic_test tavolu_platform_linux GTest::gtest_main)
gtest_discover_tests(platform_linux_wayland_logic_test)
