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
  TOSVIK_PAGE_DIST="${PROJECT_SOURCE_DIR}/ui/dist")
