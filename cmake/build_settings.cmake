# The settings every folder of the tree shares, decided here once: which
# platform backend this tree builds, whether it is built with the sanitizers,
# and the warnings every target of ours is compiled with.

option(LANEWIRE_FUZZ "Build the differential fuzzer (clang, libFuzzer)" OFF)

# win32: lanewire64.dll or lanewire32.dll (a mingw-w64 toolchain), its tools
#        and Wine suites;
# posix: liblanewire.so over termios, its tools and pty suites;
# fake:  the core over the tests' scripted platform (unit tests, fuzzer,
#        micro-benchmarks); no library to ship.
if(WIN32)
  set(lanewire_default_platform win32)
else()
  set(lanewire_default_platform posix)
endif()
set(LANEWIRE_PLATFORM ${lanewire_default_platform} CACHE STRING "Platform backend of this tree: win32, posix or fake")
set_property(CACHE LANEWIRE_PLATFORM PROPERTY STRINGS win32 posix fake)
if(LANEWIRE_PLATFORM STREQUAL win32)
  if(NOT WIN32)
    message(FATAL_ERROR "LANEWIRE_PLATFORM=win32 needs a Windows compiler: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake (or mingw-i686.cmake)")
  endif()
elseif(LANEWIRE_PLATFORM STREQUAL posix)
  if(WIN32 OR NOT UNIX)
    message(FATAL_ERROR "LANEWIRE_PLATFORM=posix needs a POSIX target; this one is ${CMAKE_SYSTEM_NAME}")
  endif()
elseif(NOT LANEWIRE_PLATFORM STREQUAL fake)
  message(FATAL_ERROR "LANEWIRE_PLATFORM is '${LANEWIRE_PLATFORM}': it takes win32, posix or fake")
endif()

# Everything this tree compiles, so the core, the library, the tools and the
# programs that load them agree on their instrumentation.
option(LANEWIRE_SANITIZE "Build this tree with AddressSanitizer and UBSan" OFF)
if(LANEWIRE_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "LANEWIRE_SANITIZE: mingw-w64 has no AddressSanitizer; the Windows trees run without it")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The fuzz tree: libFuzzer's coverage hooks in everything it links too.
  if(LANEWIRE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

# Every binary the same whichever folders it was built in: the debug info
# names the sources and the build tree by relative paths (the build tree's
# map last, as it may lie inside the sources and the last match wins), and a
# PE file carries no time of its link.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Linked (privately) by every target of ours, the shipped library included.
add_library(lanewire_warnings INTERFACE)
target_compile_options(lanewire_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion)

# googletest for the suites: the system's package natively; for a cross build
# its sources, built with the cross compiler. LANEWIRE_GTEST_SOURCE names them
# when they are not in one of the usual places.
macro(lanewire_find_googletest)
  if(CMAKE_CROSSCOMPILING)
    find_path(LANEWIRE_GTEST_SOURCE
      NAMES googletest/include/gtest/gtest.h include/gtest/gtest.h
      PATHS /usr/src/googletest /usr/local/src/googletest /usr/src/gtest
      DOC "googletest's sources, built for the cross builds' suites"
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT LANEWIRE_GTEST_SOURCE)
      message(FATAL_ERROR "googletest's sources not found (Debian: libgtest-dev); give them with -DLANEWIRE_GTEST_SOURCE=DIR")
    endif()
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${LANEWIRE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)  # googletest before 1.11 made no namespaced names
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endmacro()
