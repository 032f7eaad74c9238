#!/usr/bin/env bash
# The library as a host tool gets it, one step at a time:
#
#   package_test.sh install    cmake --install into a fresh prefix gives exactly the shipped layout
#   package_test.sh archive    the release archive holds that layout under one top directory
#   package_test.sh consumer   host builds outside the tree (the CMake package, plain compiler
#                              command lines) link the installed library and make a round trip
#
# The tree's CMake passes the rest in PACKAGE_* variables (tests/package/CMakeLists.txt).
set -euo pipefail

step=${1:?usage: package_test.sh install|archive|consumer}
prefix=$PACKAGE_WORK/install
name=$PACKAGE_LIBRARY
libdir=$PACKAGE_LIBDIR

# Every file of a package, symbolic links with their targets.
layout() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) | LC_ALL=C sort)
}

shipped_layout() {
  local configuration
  configuration=$(echo "$PACKAGE_CONFIGURATION" | tr 'A-Z' 'a-z')
  {
    echo include/lanewire.h
    echo share/lanewire/lanewire.lua
    for file in lanewireConfig lanewireConfigVersion lanewireTargets "lanewireTargets-$configuration"; do
      echo "$libdir/cmake/lanewire/$file.cmake"
    done
    if [ "$PACKAGE_KIND" = windows ]; then
      printf '%s\n' LICENSE README.md "bin/$name.dll" "$libdir/$name.def" "$libdir/$name.dll.a" "$libdir/$name.lib"
    else
      printf '%s\n' "$PACKAGE_DOCDIR/LICENSE" "$PACKAGE_DOCDIR/README.md" "$libdir/pkgconfig/lanewire.pc" \
        "$libdir/liblanewire.so -> liblanewire.so.${PACKAGE_VERSION%%.*}" \
        "$libdir/liblanewire.so.${PACKAGE_VERSION%%.*} -> liblanewire.so.$PACKAGE_VERSION" \
        "$libdir/liblanewire.so.$PACKAGE_VERSION"
    fi
  } | LC_ALL=C sort
}

expect_layout() {
  if ! diff -u <(shipped_layout) <(layout "$1"); then
    echo "package_test: $1 does not hold the shipped layout (- shipped, + found)" >&2
    exit 1
  fi
}

install() {
  rm -rf "$prefix"
  "$PACKAGE_CMAKE" --install "$PACKAGE_TREE" --prefix "$prefix" >/dev/null
  expect_layout "$prefix"
  echo "installed: $(layout "$prefix" | wc -l) files in $prefix"
}

archive() {
  local archives=$PACKAGE_WORK/archives extension=tar.gz
  [ "$PACKAGE_KIND" = windows ] && extension=zip
  rm -rf "$archives"
  "$PACKAGE_CPACK" --config "$PACKAGE_TREE/CPackConfig.cmake" -B "$archives" >/dev/null
  local file=$archives/$PACKAGE_ARCHIVE.$extension
  [ -f "$file" ] || { echo "package_test: no $file" >&2; ls "$archives" >&2; exit 1; }
  mkdir "$archives/unpacked"
  (cd "$archives/unpacked" && "$PACKAGE_CMAKE" -E tar xf "$file")
  local top
  top=$(ls -A "$archives/unpacked")
  [ "$top" = "$PACKAGE_ARCHIVE" ] || { echo "package_test: archive's top level is '$top'" >&2; exit 1; }
  expect_layout "$archives/unpacked/$top"
  echo "archive: $file"
}

# Each host build in a directory of its own: the CMake package, then plain
# compiler command lines (the GNU import library by -l, MSVC's .lib by path on
# Windows; pkg-config on Linux).
build_consumers() {
  local work=$1 source=$PACKAGE_SOURCE/consumer
  "$PACKAGE_CMAKE" -S "$source" -B "$work/cmake" -G "$PACKAGE_GENERATOR" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" ${PACKAGE_TOOLCHAIN:+"-DCMAKE_TOOLCHAIN_FILE=$PACKAGE_TOOLCHAIN"} >/dev/null
  "$PACKAGE_CMAKE" --build "$work/cmake" >/dev/null
  local compile=("$PACKAGE_C_COMPILER" -std=c11 -Wall -Wextra -Werror -O2)
  if [ "$PACKAGE_KIND" = windows ]; then
    local sources=("$source/round_trip.c" "$source/device_win32.c")
    mkdir -p "$work/gnu-import" "$work/msvc-import"
    "${compile[@]}" -I"$prefix/include" "${sources[@]}" -L"$prefix/$libdir" -l"$name" -o "$work/gnu-import/round_trip.exe"
    "${compile[@]}" -I"$prefix/include" "${sources[@]}" "$prefix/$libdir/$name.lib" -o "$work/msvc-import/round_trip.exe"
    cp "$prefix/bin/$name.dll" "$work/gnu-import/"
    cp "$prefix/bin/$name.dll" "$work/msvc-import/"
  else
    local flags
    flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs lanewire)
    mkdir -p "$work/pkg-config"
    # shellcheck disable=SC2086  # the flags are words
    "${compile[@]}" "$source/round_trip.c" "$source/device_posix.c" $flags -o "$work/pkg-config/round_trip"
  fi
}

# The program names the library among what it needs: it was linked, not loaded by path.
expect_linked() {
  local needs
  if [ "$PACKAGE_KIND" = windows ]; then
    needs=$("$PACKAGE_OBJDUMP" -p "$1")
    grep -q "DLL Name: $name.dll" <<<"$needs" && return
  else
    needs=$("$PACKAGE_READELF" -d "$1")
    grep -q "NEEDED.*\[liblanewire.so.${PACKAGE_VERSION%%.*}\]" <<<"$needs" && return
  fi
  echo "package_test: $1 is not linked with the library" >&2
  exit 1
}

consumer() {
  local work=$PACKAGE_WORK/consumer
  rm -rf "$work"
  build_consumers "$work"
  local programs
  if [ "$PACKAGE_KIND" = windows ]; then
    programs=("$work"/*/round_trip.exe)
    trap '"$PACKAGE_TOOLS/testbench" stop "$PACKAGE_WORK/bench"' EXIT
    "$PACKAGE_TOOLS/testbench" start "$PACKAGE_WORK/bench" COM5:COM6
    export LANEWIRE_WINEPREFIX=$PACKAGE_WORK/bench/prefix
  else
    programs=("$work"/*/round_trip)
  fi
  for program in "${programs[@]}"; do
    expect_linked "$program"
    local build=${program#"$work/"}
    echo -n "${build%%/*}: "
    if [ "$PACKAGE_KIND" = windows ]; then
      "$PACKAGE_TOOLS/wine-run" "$program" COM5 COM6
    else
      LD_LIBRARY_PATH="$prefix/$libdir" "$program"
    fi
  done
}

case $step in
  install | archive | consumer) "$step" ;;
  *) echo "usage: package_test.sh install|archive|consumer" >&2; exit 2 ;;
esac
