# TLS comes from mbed TLS 3.6 on both builds: one release, one code path, small enough to link
# statically into the Windows program. Both compile Debian 13's source of it, which
# scripts/fetch-mbedtls-source.sh unpacks (Debian 12 has only the 2.28 branch, and no mingw-w64
# build of any). Each build tree compiles the library once, without its tests and programs.
set(QRELAY_MBEDTLS_SOURCE "" CACHE PATH "mbed TLS 3.6 source tree")
set(_mbedtls_fetched "${PROJECT_SOURCE_DIR}/build/third_party")
# A tree configured before names the older branch's source in its cache: that one is passed over.
set(_mbedtls_version "")
if(EXISTS "${QRELAY_MBEDTLS_SOURCE}/include/mbedtls/build_info.h")
  file(STRINGS "${QRELAY_MBEDTLS_SOURCE}/include/mbedtls/build_info.h" _mbedtls_version
    REGEX "#define MBEDTLS_VERSION_STRING ")
endif()
if(NOT _mbedtls_version MATCHES "\"3\\.6\\.")
  file(GLOB _mbedtls_sources LIST_DIRECTORIES true
    "${CMAKE_BINARY_DIR}/third_party/mbedtls-3.6.*" "${_mbedtls_fetched}/mbedtls-3.6.*")
  list(FILTER _mbedtls_sources EXCLUDE REGEX "\\.(tar|dsc)")
  if(NOT _mbedtls_sources)
    message(STATUS "Fetching the mbed TLS source into ${_mbedtls_fetched}")
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-mbedtls-source.sh" "${_mbedtls_fetched}"
      RESULT_VARIABLE _mbedtls_fetch_result)
    file(GLOB _mbedtls_sources LIST_DIRECTORIES true "${_mbedtls_fetched}/mbedtls-3.6.*")
  endif()
  if(NOT _mbedtls_sources)
    message(FATAL_ERROR "The build needs the mbed TLS 3.6 source: run "
      "scripts/fetch-mbedtls-source.sh ${_mbedtls_fetched} first")
  endif()
  list(GET _mbedtls_sources 0 _mbedtls_found)
  set(QRELAY_MBEDTLS_SOURCE "${_mbedtls_found}" CACHE PATH "mbed TLS 3.6 source tree" FORCE)
endif()

set(ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(ENABLE_PROGRAMS OFF CACHE BOOL "" FORCE)
set(GEN_FILES OFF CACHE BOOL "" FORCE)   # the release holds its generated files
set(USE_SHARED_MBEDTLS_LIBRARY OFF CACHE BOOL "" FORCE)
set(USE_STATIC_MBEDTLS_LIBRARY ON CACHE BOOL "" FORCE)
set(MBEDTLS_FATAL_WARNINGS OFF CACHE BOOL "" FORCE)
set(INSTALL_MBEDTLS_HEADERS OFF CACHE BOOL "" FORCE)
set(DISABLE_PACKAGE_CONFIG_AND_INSTALL ON CACHE BOOL "" FORCE)
set(LINK_WITH_PTHREAD ON CACHE BOOL "" FORCE)
# The library and every file that includes its headers must see the same configuration: the
# definition is public on the library's targets.
set(MBEDTLS_USER_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/mbedtls-config.h" CACHE FILEPATH "" FORCE)
add_subdirectory("${QRELAY_MBEDTLS_SOURCE}" "${CMAKE_BINARY_DIR}/mbedtls" EXCLUDE_FROM_ALL SYSTEM)
add_library(tls INTERFACE)
target_link_libraries(tls INTERFACE mbedtls mbedx509 mbedcrypto)
