# Man pages and bash completion of the tools, made at build time from each
# tool's --help (cmake/tool_help.awk), so they follow its option table.
# Linux builds only: the build runs the tools it has just linked.
find_program(LANEWIRE_AWK NAMES awk mawk gawk REQUIRED)
set(lanewire_summary_lanewire-monitor "watch a serial port through lanewire, send to it, capture and record")
set(lanewire_summary_lanewire-devsim "play a lanewire device on a serial port from a script")
set(lanewire_summary_lanewire-extcap "capture a serial port live from Wireshark through lanewire-monitor")
set(lanewire_manuals)
foreach(tool lanewire-monitor lanewire-devsim lanewire-extcap)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(manual ${PROJECT_BINARY_DIR}/man/${tool}.1)
  set(completion ${PROJECT_BINARY_DIR}/bash-completion/${tool})
  set(generator ${PROJECT_SOURCE_DIR}/cmake/tool_help.awk)
  add_custom_command(OUTPUT ${manual} ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/bash-completion
    COMMAND sh -c "\"$1\" --help | \"$2\" -v form=man -v tool=$3 -v version=$4 -v summary=\"$5\" -f \"$6\" >\"$7.new\" && \"$1\" --help | \"$2\" -v form=bash -v tool=$3 -f \"$6\" >\"$8.new\" && mv \"$7.new\" \"$7\" && mv \"$8.new\" \"$8\""
      sh $<TARGET_FILE:${tool}> ${LANEWIRE_AWK} ${tool} ${PROJECT_VERSION} "${lanewire_summary_${tool}}" ${generator} ${manual} ${completion}
    DEPENDS ${tool} ${generator}
    COMMENT "Man page and bash completion of ${tool} from its --help"
    VERBATIM)
  list(APPEND lanewire_manuals ${manual} ${completion})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${LANEWIRE_TOOLS_COMPONENT})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT ${LANEWIRE_TOOLS_COMPONENT})
endforeach()
add_custom_target(lanewire_manuals ALL DEPENDS ${lanewire_manuals})
