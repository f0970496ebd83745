# The shell's tests also see the page build and a small fixture folder, both compiled in as the
# program does it.
set(fixture_assets_cpp ${CMAKE_BINARY_DIR}/generated/fixture_assets.cpp)
file(GLOB_RECURSE fixture_asset_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/assets/*)
tosvik_embed_folder(${fixture_assets_cpp} ${CMAKE_CURRENT_LIST_DIR}/fixtures/assets tosvik::testing::fixture_assets
                    ${fixture_asset_files})
target_sources(shell_tests PRIVATE ${fixture_assets_cpp})
target_link_libraries(shell_tests PRIVATE tosvik_page_assets)
target_compile_definitions(shell_tests PRIVATE
  TOSVIK_SHELL_FIXTURE_ASSETS="${CMAKE_CURRENT_LIST_DIR}/fixtures/assets"
  TOSVIK_PAGE_DIST="${PROJECT_SOURCE_DIR}/ui/dist" TOSVIK_VERSION="${TOSVIK_VERSION}")

# The real window, on the display of xvfb-run. Only in the build without sanitizers: the
# web view's own processes are not instrumented, and the window adds nothing the sanitizers
# would look at beyond what shell_tests covers.
if(NOT TOSVIK_SANITIZE)
  # XTest presses and holds keys on the display as a keyboard does.
  pkg_check_modules(xtst REQUIRED IMPORTED_TARGET xtst)
  file(GLOB window_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/window/*.cpp)
  add_executable(shell_window_tests ${window_test_sources})
  target_include_directories(shell_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(shell_window_tests PRIVATE tosvik_shell tosvik_page_assets PkgConfig::x11
                        PkgConfig::xtst GTest::gtest GTest::gtest_main)
  target_compile_definitions(shell_window_tests PRIVATE TOSVIK_PROGRAM="$<TARGET_FILE:tosvik>"
    TOSVIK_PAGE_DIST="${PROJECT_SOURCE_DIR}/ui/dist" TOSVIK_VERSION="${TOSVIK_VERSION}")
  add_dependencies(shell_window_tests tosvik)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME shell_window_tests
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:shell_window_tests>
                   --gtest_filter=-PageBoundary.*)
  # The bridge's boundary opens a window of its own, and a process has one web context: it runs
  # in a process of its own.
  add_test(NAME shell_window_boundary_tests
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:shell_window_tests>
                   --gtest_filter=PageBoundary.*)
  # The web view draws with the fonts the setup installs and no others, as the browser tests do.
  set_tests_properties(shell_window_tests shell_window_boundary_tests PROPERTIES LABELS window TIMEOUT 300
                       ENVIRONMENT FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/fonts/fonts.conf)
endif()
