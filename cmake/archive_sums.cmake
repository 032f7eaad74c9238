# Run by CPack once the archives are packed (CPACK_POST_BUILD_SCRIPTS):
# SHA256SUMS beside them, one line per archive in the form `sha256sum -c`
# reads.
set(lanewire_sums "")
foreach(lanewire_archive IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 "${lanewire_archive}" lanewire_sum)
  get_filename_component(lanewire_name "${lanewire_archive}" NAME)
  string(APPEND lanewire_sums "${lanewire_sum}  ${lanewire_name}\n")
endforeach()
# The archives are still in CPack's staging folder here; CPack copies them
# into its output folder next, where this file goes.
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${lanewire_sums}")
