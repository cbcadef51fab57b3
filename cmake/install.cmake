# Install rules: the two shared libraries (versioned SONAMEs), the headers of
# the framework interface, the mapping library and the stand-in (and the
# version header), the tools, the device, its client scripts (and the gNMI client's
# Python stubs) and the store inspector, the project's
# own YANG modules, man pages, the docs, a pkg-config file per library and a
# CMake package (find_package(octelemetry) with imported targets). Installed
# binaries find their libraries through RUNPATHs relative to $ORIGIN.
include(CMakePackageConfigHelpers)

set(OCTELEMETRY_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/octelemetry)
set(OCTELEMETRY_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/octelemetry)

set(_oct_libs ymap_octelemetry)
if(TARGET yfw_sim)
  list(APPEND _oct_libs yfw_sim)
endif()
install(TARGETS ${_oct_libs} EXPORT octelemetryTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${OCTELEMETRY_INCLUDE_INSTALL_DIR})

set(_oct_fw ${PROJECT_SOURCE_DIR}/manageability/yang/framework)
file(GLOB _oct_headers ${_oct_fw}/include/*.h ${_oct_fw}/mapping/octelemetry/include/*.h
     ${_oct_fw}/sim/include/*.hpp)
install(FILES ${_oct_headers} ${PROJECT_BINARY_DIR}/include/octelemetry_version.h
        DESTINATION ${OCTELEMETRY_INCLUDE_INSTALL_DIR})

# Every executable of tools/, with a RUNPATH from the binary folder to the
# library folder.
file(RELATIVE_PATH _oct_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tools AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  get_property(_oct_tool_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tools PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _oct_tool_targets)
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${_oct_bin_to_lib}")
      install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endif()

# The device and its client scripts (the version written into them).
set(_oct_programs octelemetry-map)
if(TARGET octelemetry-device)
  set_target_properties(octelemetry-device PROPERTIES INSTALL_RPATH "$ORIGIN/${_oct_bin_to_lib}")
  install(TARGETS octelemetry-device RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND _oct_programs octelemetry-device)
endif()
# the gNMI client's Python stubs, where the installed client finds them from its own folder
set(OCTELEMETRY_GNMI_STUBS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/octelemetry/gnmi)
file(RELATIVE_PATH OCTELEMETRY_GNMI_STUBS_REL ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${OCTELEMETRY_GNMI_STUBS_INSTALL_DIR})
if(OCTDEV_GNMI_PY)
  install(FILES ${OCTDEV_GNMI_PY}/gnmi_pb2.py ${OCTDEV_GNMI_PY}/gnmi_pb2_grpc.py ${OCTDEV_GNMI_PY}/gnmi_ext_pb2.py
          DESTINATION ${OCTELEMETRY_GNMI_STUBS_INSTALL_DIR})
endif()
set(_oct_scripts)
foreach(script octelemetry-nc octelemetry-gnmi octelemetry-store)
  if(EXISTS ${PROJECT_SOURCE_DIR}/device/${script})
    configure_file(${PROJECT_SOURCE_DIR}/device/${script} ${PROJECT_BINARY_DIR}/scripts/${script} @ONLY)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/scripts/${script} DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND _oct_scripts ${script})
  endif()
endforeach()

# Man pages from each program's --help and --version (help2man), when help2man is there.
find_program(OCTELEMETRY_HELP2MAN help2man)
if(OCTELEMETRY_HELP2MAN)
  set(_oct_pages)
  set(_oct_what_octelemetry-map "translate OpenConfig telemetry data to the native models and back")
  set(_oct_what_octelemetry-device "simulated NETCONF device with a native telemetry datastore")
  set(_oct_what_octelemetry-nc "NETCONF client for octelemetry-device")
  set(_oct_what_octelemetry-gnmi "gNMI client for octelemetry-device")
  set(_oct_what_octelemetry-store "read and check the store of an octelemetry-device state directory")
  # the scripts' pages only for those known to answer --help and --version
  set(_oct_paged_scripts ${_oct_scripts})
  list(FILTER _oct_paged_scripts INCLUDE REGEX "^octelemetry-(nc|gnmi|store)$")
  foreach(prog IN LISTS _oct_programs _oct_paged_scripts)
    if(TARGET ${prog})
      set(_exe $<TARGET_FILE:${prog}>)
      set(_dep ${prog})
    else()
      set(_exe ${PROJECT_BINARY_DIR}/scripts/${prog})
      set(_dep ${_exe})
    endif()
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${prog}.1
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${OCTELEMETRY_HELP2MAN} --no-info --no-discard-stderr --name "${_oct_what_${prog}}"
                --output ${PROJECT_BINARY_DIR}/man/${prog}.1 ${_exe}
        DEPENDS ${_dep} VERBATIM)
    list(APPEND _oct_pages ${PROJECT_BINARY_DIR}/man/${prog}.1)
  endforeach()
  add_custom_target(octelemetry_man ALL DEPENDS ${_oct_pages})
  install(FILES ${_oct_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The docs.
file(GLOB _oct_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_oct_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The project's own modules only (the published ones are the users' own).
# The glob is empty while yang/ is empty or absent.
file(GLOB _oct_yang CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/yang/*.yang)
if(_oct_yang)
  install(FILES ${_oct_yang} DESTINATION ${OCTELEMETRY_YANG_INSTALL_DIR})
endif()

# pkg-config files, relocatable: the prefix is found from the file's own folder.
file(RELATIVE_PATH _oct_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _oct_pc_to_prefix "${_oct_pc_to_prefix}")
foreach(pc octelemetry octelemetry-sim)
  if(pc STREQUAL "octelemetry-sim" AND NOT TARGET yfw_sim)
    continue()
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(EXPORT octelemetryTargets NAMESPACE octelemetry::
        DESTINATION ${OCTELEMETRY_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/octelemetryConfig.cmake.in
    ${PROJECT_BINARY_DIR}/octelemetryConfig.cmake
    INSTALL_DESTINATION ${OCTELEMETRY_CMAKE_INSTALL_DIR}
    PATH_VARS OCTELEMETRY_INCLUDE_INSTALL_DIR OCTELEMETRY_YANG_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/octelemetryConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/octelemetryConfig.cmake ${PROJECT_BINARY_DIR}/octelemetryConfigVersion.cmake
        DESTINATION ${OCTELEMETRY_CMAKE_INSTALL_DIR})
