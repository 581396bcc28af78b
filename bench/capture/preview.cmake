# Camera preview benchmark (bench/capture/run-preview-bench).
pkg_check_modules(PREVIEW_BENCH_LIBS REQUIRED IMPORTED_TARGET libswscale libturbojpeg)
add_executable(capture_preview_bench ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cc)
target_link_libraries(capture_preview_bench capture_preview PkgConfig::PREVIEW_BENCH_LIBS)
