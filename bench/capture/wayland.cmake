# Wayland recording benchmark (bench/capture/run-wayland-record-bench): a command on the
# portal's stream for the standard tool.
add_executable(capture_portal_gst_launch ${CMAKE_CURRENT_LIST_DIR}/portal_gst_launch.cc)
target_link_libraries(capture_portal_gst_launch tavolu_platform_linux)
