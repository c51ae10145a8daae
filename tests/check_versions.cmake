# Run by ctest: package.json, its lock file and vcpkg.json carry the version
# of project() in CMakeLists.txt, which the programs and the page are built
# with. cmake -DVERSION=X.Y.Z -DSOURCE_DIR=... -P check_versions.cmake
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "The project version '${VERSION}' is not MAJOR.MINOR.PATCH, "
                      "which package.json and the Windows version resource need")
endif()

set(problems "")
# check(WHERE JSON): the "version" member of the object JSON, found at WHERE,
# is VERSION.
function(check where json)
  string(JSON found ERROR_VARIABLE error GET "${json}" version)
  if(error)
    set(problems "${problems}\n  no ${where}" PARENT_SCOPE)
  elseif(NOT found STREQUAL VERSION)
    set(problems "${problems}\n  ${where} is ${found}" PARENT_SCOPE)
  endif()
endfunction()

file(READ ${SOURCE_DIR}/package.json package)
check("package.json: version" "${package}")
file(READ ${SOURCE_DIR}/package-lock.json lock)
check("package-lock.json: version" "${lock}")
# The lock file repeats the version for the root package, under the name "".
string(JSON root ERROR_VARIABLE error GET "${lock}" packages "")
check("package-lock.json: packages[\"\"].version" "${root}")
file(READ ${SOURCE_DIR}/vcpkg.json vcpkg)
check("vcpkg.json: version" "${vcpkg}")
if(problems)
  message(FATAL_ERROR "The project's version is ${VERSION} (CMakeLists.txt), but:${problems}")
endif()
message(STATUS "package.json, package-lock.json and vcpkg.json carry version ${VERSION}")
