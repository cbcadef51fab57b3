# Settings every target shares: the version header (one version, from project()), and
# compiler options that keep the source and build folders out of the binaries (__FILE__ of
# asserts and debug information name them relative to the folder), so that no installed file
# holds a path of the tree it was built from.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/include/octelemetry_version.h @ONLY)
add_library(octelemetry_version INTERFACE)
target_include_directories(octelemetry_version INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
