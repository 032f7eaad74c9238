# Man pages and bash completion of the tools, written at build time by
# lanewire-manuals (apps/manuals) from each tool's help description, the one
# its --help prints, so they list the options of its option table.
# Linux builds only: the build runs the generator it has just linked.
add_executable(lanewire-manuals ${PROJECT_SOURCE_DIR}/apps/manuals/main.cpp)
target_link_libraries(lanewire-manuals PRIVATE lanewire_manuals_core lanewire_monitor_core lanewire_devsim_core
                      lanewire_extcap_portable lanewire_warnings)
set(lanewire_manuals)
foreach(tool lanewire-monitor lanewire-devsim lanewire-extcap)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(manual ${PROJECT_BINARY_DIR}/man/${tool}.1)
  set(completion ${PROJECT_BINARY_DIR}/bash-completion/${tool})
  add_custom_command(OUTPUT ${manual} ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man ${PROJECT_BINARY_DIR}/bash-completion
    COMMAND lanewire-manuals ${tool} ${PROJECT_VERSION} ${manual} ${completion}
    DEPENDS lanewire-manuals
    COMMENT "Man page and bash completion of ${tool} from its option table"
    VERBATIM)
  list(APPEND lanewire_manuals ${manual} ${completion})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${LANEWIRE_TOOLS_COMPONENT})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT ${LANEWIRE_TOOLS_COMPONENT})
endforeach()
add_custom_target(lanewire_manuals ALL DEPENDS ${lanewire_manuals})
