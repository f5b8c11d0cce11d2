# The release bundles (cmake --workflow --preset release): this source tree
# built for every platform as a project of its own, installed into a staging
# folder each, and packed into dist/:
#   kuznechik-VERSION-linux-x86_64.tar.gz
#   kuznechik-VERSION-windows-x86.zip
#   kuznechik-VERSION-windows-x64.zip
#   SHA256SUMS
# Each holds the module, the host tool, the header, README.md, LICENSE and
# CHANGELOG.md. Every time stamp inside is the commit's time, entries are
# sorted, owners and modes fixed and no build folder's path is compiled in,
# so two builds of one commit give the same bytes; the tests check that, and
# run each bundle's host tool on its module.
include(ExternalProject)

# The time of the commit, for every file in the bundles; outside a git
# checkout, SOURCE_DATE_EPOCH or the start of 1980 (the first a zip file
# can hold).
set(epoch $ENV{SOURCE_DATE_EPOCH})
find_package(Git QUIET)
if(NOT epoch AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch)
  set(epoch 315532800)
endif()

set(platforms linux-x86_64 windows-x86 windows-x64)
set(toolchain-linux-x86_64 -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
set(toolchain-windows-x86 -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake)
set(toolchain-windows-x64 -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/x86_64-w64-mingw32.cmake)
set(stage ${CMAKE_BINARY_DIR}/stage)
set(dist ${CMAKE_BINARY_DIR}/dist)
set(builds)
foreach(platform IN LISTS platforms)
  ExternalProject_Add(${platform}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${platform}
    # Stripped by the linker, so no symbol tables ship (strip itself would
    # write the time into a Windows file's header).
    CMAKE_ARGS ${toolchain-${platform}} -DCMAKE_BUILD_TYPE=Release -DKUZNECHIK_WERROR=ON
      -DKUZNECHIK_TESTS=OFF -DKUZNECHIK_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=${stage}/${platform}
      -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR>)
  list(APPEND builds ${platform})
endforeach()

find_program(ZIP zip REQUIRED)
add_custom_target(bundles ALL
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
    ${PROJECT_SOURCE_DIR}/cmake/pack.sh ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR} ${stage} ${dist} ${platforms}
  DEPENDS ${builds}
  COMMENT "Packing the release bundles into ${dist}"
  VERBATIM)

enable_testing()
include(cmake/example.cmake)
set(tests ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME wineprefix COMMAND ${tests}/common/wine.sh --win64 --start)
set_tests_properties(wineprefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
  ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME winestop COMMAND ${tests}/common/wine.sh --win64 --stop)
set_tests_properties(winestop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME bundles COMMAND ${tests}/release/bundles.sh ${PROJECT_VERSION} ${dist} ${tests} ${CMAKE_COMMAND} ${CMAKE_C_COMPILER})
set_tests_properties(bundles PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;${exampleenvironment}")
# The same commit again, in another folder: the same bytes.
add_test(NAME reproducible COMMAND ${tests}/release/reproducible.sh ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${dist}
  ${CMAKE_BINARY_DIR}/again)
set_tests_properties(reproducible PROPERTIES TIMEOUT 1800 ENVIRONMENT SOURCE_DATE_EPOCH=${epoch})
