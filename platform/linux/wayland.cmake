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
