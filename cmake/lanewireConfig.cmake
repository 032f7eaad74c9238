# find_package(lanewire): the imported target lanewire::lanewire, with the
# header's directory and the library (through its import library on Windows).
include(${CMAKE_CURRENT_LIST_DIR}/lanewireTargets.cmake)

# MSVC links the import library made from the module-definition file, which
# lies beside the GNU one.
if(MSVC)
  get_target_property(_lanewire_configurations lanewire::lanewire IMPORTED_CONFIGURATIONS)
  foreach(_lanewire_configuration IN LISTS _lanewire_configurations)
    get_target_property(_lanewire_import lanewire::lanewire IMPORTED_IMPLIB_${_lanewire_configuration})
    string(REGEX REPLACE "\\.dll\\.a$" ".lib" _lanewire_import "${_lanewire_import}")
    set_target_properties(lanewire::lanewire PROPERTIES IMPORTED_IMPLIB_${_lanewire_configuration} "${_lanewire_import}")
  endforeach()
  unset(_lanewire_configurations)
  unset(_lanewire_configuration)
  unset(_lanewire_import)
endif()
