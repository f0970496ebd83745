# The desktop program: the page built into ui/dist and compiled in, the configuration, the shell
# and the executable.

# The version and the development server's port are written once, in config/project.json; the
# page's build reads the same file.
set(TOSVIK_PROJECT_FILE ${PROJECT_SOURCE_DIR}/config/project.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOSVIK_PROJECT_FILE})
file(READ ${TOSVIK_PROJECT_FILE} project_json)
string(JSON TOSVIK_VERSION GET ${project_json} version)
string(JSON TOSVIK_DEV_SERVER_PORT GET ${project_json} devServerPort)

option(TOSVIK_DEV_SERVER "Development build: the window loads the page from the development server on localhost:${TOSVIK_DEV_SERVER_PORT}" OFF)

# The generator runs on the build machine; it is compiled without the sanitizers, which would
# only slow down compressing the page.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::brotlienc)
if(TOSVIK_SANITIZE)
  target_compile_options(embed_assets PRIVATE -fno-sanitize=all)
  target_link_options(embed_assets PRIVATE -fno-sanitize=all)
endif()

# Compiles every file below `folder` into a brotli-compressed table behind `function`.
function(tosvik_embed_folder output folder function)
  add_custom_command(OUTPUT ${output}
    COMMAND embed_assets table ${folder} ${output} ${function}
    DEPENDS embed_assets ${ARGN}
    COMMENT "Embedding ${folder}" VERBATIM)
endfunction()

# The page: scripts/build-ui runs the front-end build only when ui/ changed since its last run
# (in any build tree), and touches the stamp when it did.
set(TOSVIK_UI_STAMP ${PROJECT_SOURCE_DIR}/ui/node_modules/.tosvik-dist-stamp)
add_custom_target(page_build
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ui
  BYPRODUCTS ${TOSVIK_UI_STAMP}
  COMMENT "Front-end build (when ui/ changed)" VERBATIM)
set(page_assets_cpp ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
tosvik_embed_folder(${page_assets_cpp} ${PROJECT_SOURCE_DIR}/ui/dist tosvik::embedded_page_assets
                    ${TOSVIK_UI_STAMP} page_build)
add_library(tosvik_page_assets STATIC ${page_assets_cpp})
target_include_directories(tosvik_page_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tosvik_page_assets PUBLIC tosvik_support)

# Identity, window, permissions and the default window icon.
set(window_icon_cpp ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(OUTPUT ${window_icon_cpp}
  COMMAND embed_assets bytes ${PROJECT_SOURCE_DIR}/config/icons/window-icon.rgba ${window_icon_cpp}
          tosvik::config::window_icon_rgba
  DEPENDS embed_assets ${PROJECT_SOURCE_DIR}/config/icons/window-icon.rgba VERBATIM)
configure_file(${PROJECT_SOURCE_DIR}/config/project.hpp.in ${CMAKE_BINARY_DIR}/generated/include/config/project.hpp
               @ONLY)
file(GLOB config_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*.cpp)
add_library(tosvik_config STATIC ${config_sources} ${window_icon_cpp})
target_include_directories(tosvik_config PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated/include)

tosvik_area(shell DEPS tosvik_commands tosvik_config PkgConfig::gtk3 PkgConfig::webkit PkgConfig::brotlidec)
if(TOSVIK_DEV_SERVER)
  target_compile_definitions(tosvik_shell PRIVATE TOSVIK_DEV_SERVER)
endif()

add_executable(tosvik src/main.cpp)
target_link_libraries(tosvik PRIVATE tosvik_shell tosvik_page_assets)
