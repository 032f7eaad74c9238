# lanewire64.dll: mingw-w64 for x86_64.
set(LANEWIRE_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
