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

# The notices name the Debian package of every library the program loads. The page that holds
# them is compiled into the program, so they are read from a probe: the program linked with an
# empty page, which loads the same libraries. The sanitizer runtimes of a test build ship
# nowhere and are left out, so every build tree asks for the same page.
set(tosvik_linked_skip "")
if(TOSVIK_SANITIZE)
  set(tosvik_linked_skip "^lib(asan|ubsan|tsan)[.]so")
endif()
set(empty_page_dir ${CMAKE_BINARY_DIR}/generated/empty-page)
file(MAKE_DIRECTORY ${empty_page_dir})
set(empty_page_cpp ${CMAKE_BINARY_DIR}/generated/empty_page_assets.cpp)
tosvik_embed_folder(${empty_page_cpp} ${empty_page_dir} tosvik::embedded_page_assets)
add_library(tosvik_empty_page_assets STATIC ${empty_page_cpp})
target_include_directories(tosvik_empty_page_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tosvik_empty_page_assets PUBLIC tosvik_support)

set(TOSVIK_LINKED_PACKAGES ${CMAKE_BINARY_DIR}/generated/linked-packages.txt)
# Built only as the source of that list, never run.
add_executable(tosvik_link_probe src/main.cpp)
add_custom_command(OUTPUT ${TOSVIK_LINKED_PACKAGES}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/linked-packages list $<TARGET_FILE:tosvik_link_probe>
          ${TOSVIK_LINKED_PACKAGES} "${tosvik_linked_skip}"
  DEPENDS tosvik_link_probe ${PROJECT_SOURCE_DIR}/scripts/linked-packages
  COMMENT "Debian packages of the libraries the program loads" VERBATIM)
add_custom_target(linked_packages DEPENDS ${TOSVIK_LINKED_PACKAGES})

# The page: scripts/build-ui runs the front-end build only when ui/ or the list of linked
# packages changed since its last run (in any build tree), and touches the stamp when it did.
set(TOSVIK_UI_STAMP ${PROJECT_SOURCE_DIR}/ui/node_modules/.tosvik-dist-stamp)
add_custom_target(page_build
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ui ${TOSVIK_LINKED_PACKAGES}
  BYPRODUCTS ${TOSVIK_UI_STAMP}
  COMMENT "Front-end build (when ui/ changed)" VERBATIM)
add_dependencies(page_build linked_packages)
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

tosvik_area(shell DEPS tosvik_commands tosvik_config PkgConfig::gtk3 PkgConfig::webkit PkgConfig::x11 PkgConfig::brotlidec)
if(TOSVIK_DEV_SERVER)
  target_compile_definitions(tosvik_shell PRIVATE TOSVIK_DEV_SERVER)
endif()

target_link_libraries(tosvik_link_probe PRIVATE tosvik_shell tosvik_empty_page_assets)

add_executable(tosvik src/main.cpp)
target_link_libraries(tosvik PRIVATE tosvik_shell tosvik_page_assets)
# The program itself, once linked, must load nothing whose licence the notices leave out.
add_custom_command(TARGET tosvik POST_BUILD
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/linked-packages check $<TARGET_FILE:tosvik>
          ${PROJECT_SOURCE_DIR}/ui/dist "${tosvik_linked_skip}"
  COMMENT "Checking that the notices cover every library the program loads" VERBATIM)
