# `cmake --build TREE --target deb`: Debian's packages of this tree in
# TREE/deb (cmake/debian/build_debs.sh), for a tree configured with
# CMAKE_INSTALL_PREFIX=/usr, as the linux preset is.
set(lanewire_deb_targets lanewire lanewire_capture lanewire_manuals)
foreach(tool lanewire-monitor lanewire-devsim)
  if(TARGET ${tool})
    list(APPEND lanewire_deb_targets ${tool})
  endif()
endforeach()
add_custom_target(deb
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/debian/build_debs.sh ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/deb
  COMMENT "Debian packages in ${PROJECT_BINARY_DIR}/deb"
  VERBATIM)
add_dependencies(deb ${lanewire_deb_targets})
