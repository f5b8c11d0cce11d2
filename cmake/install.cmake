# What cmake --install puts where: the module in lib/ (bin/ on Windows), the
# host tool in bin/, the host library in lib/, the headers in
# include/kuznechik/, and on Linux a CMake
# package (find_package(kuznechik)) and a pkg-config file (kuznechik.pc)
# through which a host finds both.
include(CMakePackageConfigHelpers)

install(TARGETS kuznechik kuznechikheaders EXPORT kuznechiktargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  # The import library of the DLL, for a MinGW host that links the module
  # instead of loading it; not in the release bundles.
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/include/kuznechik/exports.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kuznechik)
# The host library (kuznechik::host, find_package(kuznechik COMPONENTS
# host)): a static library, its umbrella header, the headers of its layers
# and the sealed files' header.
install(TARGETS kuznechikhostlib EXPORT kuznechiktargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES hostlib/include/kuznechik/host.h hostlib/include/kuznechik/sealed.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kuznechik)
install(FILES hostlib/include/kuznechik/host/system.h hostlib/include/kuznechik/host/files.h
  hostlib/include/kuznechik/host/module.h hostlib/include/kuznechik/host/modes.h
  hostlib/include/kuznechik/host/curve.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kuznechik/host)

if(NOT WIN32)
  set(packagedir ${CMAKE_INSTALL_LIBDIR}/cmake/kuznechik)
  install(EXPORT kuznechiktargets NAMESPACE kuznechik:: DESTINATION ${packagedir} FILE kuznechikTargets.cmake)
  configure_package_config_file(cmake/kuznechikConfig.cmake.in ${PROJECT_BINARY_DIR}/kuznechikConfig.cmake
    INSTALL_DESTINATION ${packagedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/kuznechikConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/kuznechikConfig.cmake ${PROJECT_BINARY_DIR}/kuznechikConfigVersion.cmake
    DESTINATION ${packagedir})

  # The prefix as seen from the .pc file's folder, so an unpacked copy of
  # the install works wherever it lies.
  file(RELATIVE_PATH KUZNECHIK_PCPREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" KUZNECHIK_PCPREFIX "${KUZNECHIK_PCPREFIX}")
  configure_file(cmake/kuznechik.pc.in ${PROJECT_BINARY_DIR}/kuznechik.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kuznechik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
