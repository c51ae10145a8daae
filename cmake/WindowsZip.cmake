# The portable zip of orvane-decrypt for Windows (MinGW-w64 cross build):
# the statically linked executable, a README, a settings sample and the
# licences of everything linked into it.
#
#   cpack -G ZIP   (in the build directory; scripts/windows runs it)
#
# The sample is not named settings.json: beside the executable that name
# would make its passwords everyone's default.
install(TARGETS orvane-decrypt RUNTIME DESTINATION . COMPONENT windows-zip EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
              ${PROJECT_SOURCE_DIR}/packaging/windows/settings.sample.json
        DESTINATION . COMPONENT windows-zip EXCLUDE_FROM_ALL)

# Botan, fmt, spdlog, nlohmann-json and CLI11 (collected by
# scripts/windows-deps), zlib, and the MinGW-w64 and GCC runtimes that
# -static puts into the executable.
set(licenses "")
if(ORVANE_WINDOWS_DEPS)
  file(GLOB licenses ${ORVANE_WINDOWS_DEPS}/share/licenses/*.txt)
endif()
foreach(entry IN ITEMS "zlib=libz-mingw-w64-dev" "MinGW-w64-runtime=mingw-w64-x86-64-dev"
                       "GCC-runtime=gcc-mingw-w64-x86-64-posix-runtime")
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 package)
  if(EXISTS /usr/share/doc/${package}/copyright)
    configure_file(/usr/share/doc/${package}/copyright ${CMAKE_BINARY_DIR}/licenses/${name}.txt COPYONLY)
    list(APPEND licenses ${CMAKE_BINARY_DIR}/licenses/${name}.txt)
  endif()
endforeach()
install(FILES ${licenses} DESTINATION licenses COMPONENT windows-zip EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME orvane-decrypt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows-zip;/")
include(CPack)
