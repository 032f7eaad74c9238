# What a host tool and its user get of this tree: `cmake --install` puts the
# library, its import libraries, the header, a CMake package
# (lanewire::lanewire), a pkg-config file (liblanewire.so), the tools
# (apps/CMakeLists.txt) and the README and licence into a prefix, and CPack
# packs the same layout into a release archive (and, on Linux, a .deb).
if(NOT TARGET lanewire)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LANEWIRE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lanewire)

install(TARGETS lanewire EXPORT lanewireTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lanewire.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT lanewireTargets NAMESPACE lanewire:: DESTINATION ${LANEWIRE_PACKAGE_DIR})
# Any pointer width passes the version file, so that the config can refuse a
# host build of the wrong platform or width with the name of the right package.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lanewireConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

if(WIN32)
  # MSVC's linker takes an import library made from the module-definition
  # file; the GNU one (.dll.a) is the one the link of the DLL wrote.
  # llvm-dlltool writes short import members, as MSVC's own tools do, which a
  # 32-bit link with /SAFESEH accepts; GNU dlltool's members it refuses.
  set(LANEWIRE_DEF ${PROJECT_BINARY_DIR}/src/${LANEWIRE_DLL}.def)
  set(LANEWIRE_MSVC_IMPORT ${PROJECT_BINARY_DIR}/src/${LANEWIRE_DLL}.lib)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(LANEWIRE_MACHINE i386:x86-64)
    set(LANEWIRE_PACKAGE_SYSTEM win64)
    set(LANEWIRE_PACKAGE_DESCRIPTION "64-bit Windows")
  else()
    set(LANEWIRE_MACHINE i386)
    set(LANEWIRE_PACKAGE_SYSTEM win32)
    set(LANEWIRE_PACKAGE_DESCRIPTION "32-bit Windows")
  endif()
  find_program(LANEWIRE_IMPORT_TOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  if(NOT LANEWIRE_IMPORT_TOOL)
    message(WARNING "llvm-dlltool not found: ${LANEWIRE_DLL}.lib made with GNU dlltool, which 32-bit MSVC links take only with /SAFESEH:NO")
    set(LANEWIRE_IMPORT_TOOL ${CMAKE_DLLTOOL})
  endif()
  # Run beside the files: GNU dlltool names the library's symbols after the path it is given.
  add_custom_command(OUTPUT ${LANEWIRE_MSVC_IMPORT}
    COMMAND ${LANEWIRE_IMPORT_TOOL} -d ${LANEWIRE_DLL}.def -l ${LANEWIRE_DLL}.lib -m ${LANEWIRE_MACHINE}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/src
    DEPENDS ${LANEWIRE_DEF}
    COMMENT "Import library ${LANEWIRE_DLL}.lib for MSVC")
  add_custom_target(lanewire_msvc_import ALL DEPENDS ${LANEWIRE_MSVC_IMPORT})
  install(FILES ${LANEWIRE_MSVC_IMPORT} ${LANEWIRE_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # Relative to the file's own place, so the package works wherever it is unpacked.
  file(RELATIVE_PATH LANEWIRE_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" LANEWIRE_PC_PREFIX ${LANEWIRE_PC_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lanewire.pc.in ${PROJECT_BINARY_DIR}/lanewire.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lanewire.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} LANEWIRE_PACKAGE_SYSTEM)
  set(LANEWIRE_PACKAGE_DESCRIPTION "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_GENERATOR TGZ)
  # cpack -G DEB: one package with the library (and its soname link), the
  # header, the CMake and pkg-config files and the tools, depending on the
  # runtimes they link as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_NAME lanewire)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the lanewire authors")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
 liblanewire.so gives a host tool a byte link to a device on a serial port,
 receiving its frames into two channel buffers; with lanewire-monitor and
 lanewire-devsim.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

# The config, with the platform and width it serves, found from its own place.
file(RELATIVE_PATH LANEWIRE_PACKAGE_TO_PREFIX /${LANEWIRE_PACKAGE_DIR} /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lanewireConfig.cmake.in ${PROJECT_BINARY_DIR}/lanewireConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lanewireConfig.cmake ${PROJECT_BINARY_DIR}/lanewireConfigVersion.cmake
  DESTINATION ${LANEWIRE_PACKAGE_DIR})

set(CPACK_PACKAGE_VENDOR "the lanewire authors")
set(LANEWIRE_ARCHIVE lanewire-${PROJECT_VERSION}-${LANEWIRE_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_FILE_NAME ${LANEWIRE_ARCHIVE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
