# Displays, windows and their text properties on X11 (part of tavolu_platform_linux).
pkg_check_modules(X11_TEXT_LIBS REQUIRED IMPORTED_TARGET x11)
target_sources(tavolu_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/display_id.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_text_decoding.cc
)
target_link_libraries(tavolu_platform_linux PUBLIC PkgConfig::X11_TEXT_LIBS)

add_executable(platform_linux_display_id_test ${CMAKE_CURRENT_LIST_DIR}/display_id_test.cc)
target_link_libraries(platform_linux_display_id_test tavolu_platform_linux GTest::gtest_main)
gtest_discover_tests(platform_linux_display_id_test)

# Each test starts its own Xvfb.
add_executable(platform_linux_window_system_test
  ${CMAKE_CURRENT_LIST_DIR}/x11_window_system_test.cc)
target_link_libraries(platform_linux_window_system_test tavolu_platform_linux tavolu_test_support
                      GTest::gtest_main)
gtest_discover_tests(platform_linux_window_system_test PROPERTIES TIMEOUT 60)
