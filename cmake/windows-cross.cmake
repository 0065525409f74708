# Third-party code for the cross build, all from Debian's own packages:
# Boost and nlohmann/json are header-only and target-neutral, so the build
# sees Debian's copies through a folder that holds links to those two alone
# (never the whole of /usr/include, whose Linux headers would shadow
# mingw-w64's). GoogleTest is compiled for the target from its sources.
set(TESSARY_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${TESSARY_CROSS_INCLUDE})
foreach(library boost nlohmann)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${library} ${TESSARY_CROSS_INCLUDE}/${library} SYMBOLIC)
endforeach()

add_library(tessary_cross_headers INTERFACE)
target_include_directories(tessary_cross_headers SYSTEM INTERFACE ${TESSARY_CROSS_INCLUDE})
# Windows 10 is the oldest system the program supports.
target_compile_definitions(tessary_cross_headers INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
  NOMINMAX WIN32_LEAN_AND_MEAN)
add_library(Boost::headers ALIAS tessary_cross_headers)
add_library(nlohmann_json::nlohmann_json ALIAS tessary_cross_headers)

if(TESSARY_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own CMake file defines the GTest:: names the tests link to.
  foreach(library gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
endif()
