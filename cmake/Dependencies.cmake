# Third-party libraries. On Debian they come from the system packages that
# scripts/bootstrap installs; on Windows from the vcpkg manifest (vcpkg.json).
# Botan: Debian ships 2.x through pkg-config; vcpkg ships 3.x with a CMake
# package. The code builds with either.
find_package(Botan CONFIG QUIET)
if(TARGET Botan::Botan)
  add_library(PkgConfig::BOTAN ALIAS Botan::Botan)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BOTAN REQUIRED IMPORTED_TARGET botan-2)
endif()
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${CLI11_INCLUDE_DIR})
endif()
if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
