# lanewire32.dll: mingw-w64 for i686.
set(LANEWIRE_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
