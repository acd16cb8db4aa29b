# What `cmake --install` puts under the prefix: the two libraries (component Runtime: the
# versioned files; Development: the libName.so links, the public headers, the pkg-config and CMake
# package files), and the examples' sources as documentation. Nothing of the stand-ins in
# sim/vendor/ or of the tests.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/corvane.h ${PROJECT_SOURCE_DIR}/include/ulxgrab.h
              ${PROJECT_BINARY_DIR}/include/ulx_sdk_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/first_camera.c
              ${PROJECT_SOURCE_DIR}/examples/grab_temperatures.c
              ${PROJECT_SOURCE_DIR}/examples/replay_sequence.c
              ${PROJECT_SOURCE_DIR}/examples/visible_image.c
              ${PROJECT_SOURCE_DIR}/examples/example_util.c
              ${PROJECT_SOURCE_DIR}/examples/example_util.h
              ${PROJECT_SOURCE_DIR}/examples/camera_choice.c
              ${PROJECT_SOURCE_DIR}/examples/camera_choice.h
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT Development)

# The pkg-config files find the prefix from their own place, so an installed tree can move.
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")

# One package per library: find_package(Corvane) gives Corvane::corvane, find_package(ulxgrab)
# gives ulxgrab::ulxgrab.
foreach(package Corvane ulxgrab)
  set(PACKAGE_NAME ${package})
  string(TOLOWER ${package} PACKAGE_TARGET)
  install(TARGETS ${package} EXPORT ${package}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                  NAMELINK_COMPONENT Development)
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${config_dir}
          COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/package/${package}Config.cmake
                                INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${package}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/${package}Config.cmake
                ${PROJECT_BINARY_DIR}/package/${package}ConfigVersion.cmake
          DESTINATION ${config_dir} COMPONENT Development)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${PACKAGE_TARGET}.pc.in
                 ${PROJECT_BINARY_DIR}/package/${PACKAGE_TARGET}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${PACKAGE_TARGET}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()
