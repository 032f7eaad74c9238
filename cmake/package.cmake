# What a host tool and its user get of this tree: `cmake --install` puts the
# library, its import libraries, the header, a CMake package
# (lanewire::lanewire), a pkg-config file (liblanewire.so), the tools
# (apps/CMakeLists.txt) with their man pages and completion, and the README
# and licence into a prefix, and CPack packs the same layout into a release
# archive. Debian's packages are built from debian/ with dpkg-buildpackage.
if(NOT TARGET lanewire)
  return()
endif()

include(GNUInstallDirs)

set(LANEWIRE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lanewire)
# The install's components are Debian's packages: the runtime library, what a
# host build needs, and the tools (whose rules in apps/ name no component).
set(LANEWIRE_RUNTIME_COMPONENT liblanewire${PROJECT_VERSION_MAJOR})
set(LANEWIRE_DEVELOPMENT_COMPONENT liblanewire-dev)
set(LANEWIRE_TOOLS_COMPONENT lanewire-tools)

if(WIN32)
  set(lanewire_library_permissions)
else()
  # A shared library is not a program (Debian policy 8.1).
  set(lanewire_library_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(TARGETS lanewire EXPORT lanewireTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${LANEWIRE_RUNTIME_COMPONENT}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${LANEWIRE_RUNTIME_COMPONENT}
    NAMELINK_COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT} ${lanewire_library_permissions}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The capture build (docs/host-capture.md): a diagnostic drop-in for the
# shipped library, the same file names in a folder of its own, in a component
# (and Debian package) of its own; nothing links against it.
set(LANEWIRE_CAPTURE_COMPONENT liblanewire${PROJECT_VERSION_MAJOR}-capture)
if(WIN32)
  set(LANEWIRE_CAPTURE_DIR ${CMAKE_INSTALL_BINDIR}/capture)
else()
  set(LANEWIRE_CAPTURE_DIR ${CMAKE_INSTALL_LIBDIR}/lanewire/capture)
endif()
install(TARGETS lanewire_capture
  RUNTIME DESTINATION ${LANEWIRE_CAPTURE_DIR} COMPONENT ${LANEWIRE_CAPTURE_COMPONENT}
  LIBRARY DESTINATION ${LANEWIRE_CAPTURE_DIR} COMPONENT ${LANEWIRE_CAPTURE_COMPONENT} NAMELINK_SKIP
    ${lanewire_library_permissions}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/capture COMPONENT ${LANEWIRE_CAPTURE_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/lanewire.h ${PROJECT_BINARY_DIR}/include/lanewire_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})
install(EXPORT lanewireTargets NAMESPACE lanewire:: DESTINATION ${LANEWIRE_PACKAGE_DIR}
  COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})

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
  install(FILES ${LANEWIRE_MSVC_IMPORT} ${LANEWIRE_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT archive)
  # The pages the README links, where its links lead.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT archive FILES_MATCHING PATTERN "*.md")
  # The toolchain files a consumer cross-builds with from Linux (docs/packages.md).
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-common.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
    ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-consumer.md
    DESTINATION ${LANEWIRE_PACKAGE_DIR}/toolchains COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})
  # The tools carry a version resource as the library does.
  set(lanewire_tool_description_lanewire-monitor "lanewire-monitor: watch a serial port through lanewire")
  set(lanewire_tool_description_lanewire-devsim "lanewire-devsim: play a lanewire device on a serial port")
  set(lanewire_tool_description_lanewire-extcap "lanewire-extcap: capture a serial port live from Wireshark")
  foreach(LANEWIRE_TOOL lanewire-monitor lanewire-devsim lanewire-extcap)
    if(TARGET ${LANEWIRE_TOOL})
      set(LANEWIRE_TOOL_DESCRIPTION ${lanewire_tool_description_${LANEWIRE_TOOL}})
      configure_file(${PROJECT_SOURCE_DIR}/src/tool_version.rc.in ${PROJECT_BINARY_DIR}/apps/${LANEWIRE_TOOL}.rc @ONLY)
      target_sources(${LANEWIRE_TOOL} PRIVATE ${PROJECT_BINARY_DIR}/apps/${LANEWIRE_TOOL}.rc)
    endif()
  endforeach()
  set(CPACK_GENERATOR ZIP)
else()
  # pkg-config: plain paths in a system prefix (/usr, as Debian's packages
  # have them, or /usr/local), and paths relative to the file's own place
  # anywhere else, so that an unpacked archive works wherever it lies. Which
  # one goes in depends on the prefix of the install as it runs.
  file(RELATIVE_PATH lanewire_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" lanewire_pc_to_prefix ${lanewire_pc_to_prefix})
  foreach(kind usr usr/local relocatable)
    if(kind STREQUAL relocatable)
      set(LANEWIRE_PC_PREFIX "\${pcfiledir}/${lanewire_pc_to_prefix}")
    else()
      set(LANEWIRE_PC_PREFIX /${kind})
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/lanewire.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${kind}/lanewire.pc @ONLY)
  endforeach()
  install(CODE "
    set(lanewire_pc \"${PROJECT_BINARY_DIR}/pkgconfig/relocatable/lanewire.pc\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr|usr/local)/?\$\")
      set(lanewire_pc \"${PROJECT_BINARY_DIR}/pkgconfig/\${CMAKE_MATCH_1}/lanewire.pc\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES \"\${lanewire_pc}\")"
    COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT archive)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT archive
    FILES_MATCHING PATTERN "*.md")
  # Wireshark's global folders under the prefix (in /usr, Debian's Wireshark
  # reads them: `tshark -G folders`): a link to the extcap program, which
  # finds the monitor beside its own file, and one to the dissector.
  set(lanewire_wireshark ${CMAKE_INSTALL_LIBDIR}/wireshark)
  file(RELATIVE_PATH lanewire_extcap_target /${lanewire_wireshark}/extcap /${CMAKE_INSTALL_BINDIR}/lanewire-extcap)
  file(RELATIVE_PATH lanewire_dissector_target /${lanewire_wireshark}/plugins /${CMAKE_INSTALL_DATADIR}/lanewire/lanewire.lua)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/wireshark)
  file(CREATE_LINK ${lanewire_extcap_target} ${PROJECT_BINARY_DIR}/wireshark/lanewire-extcap SYMBOLIC)
  file(CREATE_LINK ${lanewire_dissector_target} ${PROJECT_BINARY_DIR}/wireshark/lanewire.lua SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/wireshark/lanewire-extcap DESTINATION ${lanewire_wireshark}/extcap)
  install(FILES ${PROJECT_BINARY_DIR}/wireshark/lanewire.lua DESTINATION ${lanewire_wireshark}/plugins)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} LANEWIRE_PACKAGE_SYSTEM)
  set(LANEWIRE_PACKAGE_DESCRIPTION "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_GENERATOR TGZ)
  include(${PROJECT_SOURCE_DIR}/cmake/tool_manuals.cmake)
endif()

# What ships is built with debug info (RelWithDebInfo) and installed
# stripped, the debug info of each binary in FILE.debug beside it, named by
# the binary's debuglink, where gdb looks. Debian's build turns this off, as
# dh_strip makes the dbgsym packages from the unstripped install.
option(LANEWIRE_SPLIT_DEBUG "Install binaries stripped, with their debug info in FILE.debug beside them" ON)
function(lanewire_install_split_debug target destination component)
  if(NOT LANEWIRE_SPLIT_DEBUG OR NOT TARGET ${target})
    return()
  endif()
  if(WIN32 OR NOT target MATCHES "^lanewire(_capture)?$")
    set(strip --strip-all)
  else()
    set(strip --strip-unneeded)  # a shared library keeps what its exports need
  endif()
  set(binary "${destination}/$<TARGET_FILE_NAME:${target}>")
  string(CONFIGURE [=[
    set(lanewire_binary "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@binary@")
    # objcopy stamps a PE file it writes with SOURCE_DATE_EPOCH, else the time
    # of day: 0 keeps the link's own (none) whoever installs.
    set(lanewire_objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "@CMAKE_OBJCOPY@")
    execute_process(COMMAND ${lanewire_objcopy} --only-keep-debug "${lanewire_binary}" "${lanewire_binary}.debug"
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${lanewire_objcopy} @strip@ "--add-gnu-debuglink=${lanewire_binary}.debug" "${lanewire_binary}"
      COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${lanewire_binary}.debug" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)]=] code @ONLY)
  install(CODE "${code}"
    COMPONENT ${component})
endfunction()
if(WIN32)
  lanewire_install_split_debug(lanewire ${CMAKE_INSTALL_BINDIR} ${LANEWIRE_RUNTIME_COMPONENT})
else()
  lanewire_install_split_debug(lanewire ${CMAKE_INSTALL_LIBDIR} ${LANEWIRE_RUNTIME_COMPONENT})
endif()
lanewire_install_split_debug(lanewire_capture ${LANEWIRE_CAPTURE_DIR} ${LANEWIRE_CAPTURE_COMPONENT})
foreach(tool lanewire-monitor lanewire-devsim lanewire-extcap)
  lanewire_install_split_debug(${tool} ${CMAKE_INSTALL_BINDIR} Unspecified)
endforeach()

# The config, found from its own place, and its version file, which refuses a
# host build of another platform or width so that the search goes on.
file(RELATIVE_PATH LANEWIRE_PACKAGE_TO_PREFIX /${LANEWIRE_PACKAGE_DIR} /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lanewireConfig.cmake.in ${PROJECT_BINARY_DIR}/lanewireConfig.cmake @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/lanewireConfigVersion.cmake.in ${PROJECT_BINARY_DIR}/lanewireConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lanewireConfig.cmake ${PROJECT_BINARY_DIR}/lanewireConfigVersion.cmake
  DESTINATION ${LANEWIRE_PACKAGE_DIR} COMPONENT ${LANEWIRE_DEVELOPMENT_COMPONENT})

set(CPACK_PACKAGE_VENDOR "the lanewire authors")
set(LANEWIRE_ARCHIVE lanewire-${PROJECT_VERSION}-${LANEWIRE_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_FILE_NAME ${LANEWIRE_ARCHIVE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The install has stripped what it installs (above); the archive holds the
# same files, dated by SOURCE_DATE_EPOCH or the last commit.
set(CPACK_STRIP_FILES OFF)
set(CPACK_LANEWIRE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/archive_dates.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/archive_sums.cmake)
include(CPack)
