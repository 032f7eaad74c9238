#!/usr/bin/env bash
# The library and the tools as their users get them, one step at a time:
#
#   package_test.sh install    cmake --install into a fresh prefix gives exactly the shipped layout
#   package_test.sh archive    the release archive holds that layout under one top directory
#   package_test.sh consumer   host builds outside the tree (the CMake package, plain compiler
#                              command lines) link the installed library and make a round trip;
#                              the installed tools find the installed library and run a session
#   package_test.sh wrong_platform   a host build of another platform or pointer width is refused
#                              at configure time with the name of the package it needs
#   package_test.sh wheel      the Python binding's wheel bundles this tree's library, tagged for its platform
#   package_test.sh plain      a build with no preset installs the layout (Linux: into /usr, multiarch)
#   package_test.sh deb        (Linux) cpack -G DEB: the layout under /usr, dependencies only on
#                              what is linked; unpacked into a scratch root, the consumer and the
#                              tools work from there
#
# The tree's CMake passes the rest in PACKAGE_* variables (tests/package/CMakeLists.txt).
set -euo pipefail

step=${1:?usage: package_test.sh install|archive|consumer|wrong_platform|wheel|deb|plain}
prefix=$PACKAGE_WORK/install
name=$PACKAGE_LIBRARY
libdir=$PACKAGE_LIBDIR

# Every file of a package, symbolic links with their targets.
layout() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) | LC_ALL=C sort)
}

# The layout of a package of this tree's build type (a plain build's is Release).
shipped_layout() {
  local configuration
  configuration=$(echo "${configuration_of_layout:-$PACKAGE_CONFIGURATION}" | tr 'A-Z' 'a-z')
  {
    echo include/lanewire.h
    echo share/lanewire/lanewire.lua
    for file in lanewireConfig lanewireConfigVersion lanewireTargets "lanewireTargets-$configuration"; do
      echo "$libdir/cmake/lanewire/$file.cmake"
    done
    if [ "$PACKAGE_KIND" = windows ]; then
      printf '%s\n' LICENSE README.md "bin/$name.dll" "$libdir/$name.def" "$libdir/$name.dll.a" "$libdir/$name.lib" \
        bin/lanewire-monitor.exe bin/lanewire-devsim.exe bin/lanewire-extcap.exe
    else
      printf '%s\n' "$PACKAGE_DOCDIR/LICENSE" "$PACKAGE_DOCDIR/README.md" "$libdir/pkgconfig/lanewire.pc" \
        bin/lanewire-monitor bin/lanewire-devsim bin/lanewire-extcap \
        "$libdir/liblanewire.so -> liblanewire.so.${PACKAGE_VERSION%%.*}" \
        "$libdir/liblanewire.so.${PACKAGE_VERSION%%.*} -> liblanewire.so.$PACKAGE_VERSION" \
        "$libdir/liblanewire.so.$PACKAGE_VERSION"
    fi
  } | LC_ALL=C sort
}

expect_layout() {
  local expected
  expected=$(shipped_layout)
  if ! diff -u <(echo "$expected") <(layout "$1"); then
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
  local work=$1 prefix=$2 source=$PACKAGE_SOURCE/consumer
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

# The round trip of each consumer built against the package in PREFIX.
run_consumers() {
  local work=$1 prefix=$2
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

# The installed tools with no --library: the monitor finds the package's
# library (beside it on Windows, in the prefix's library folder on Linux) and
# shows the session the installed simulator plays; --library still picks another.
check_tools() {
  local prefix=$1 work=$2 run=() suffix= host device library
  mkdir -p "$work"
  if [ "$PACKAGE_KIND" = windows ]; then
    run=("$PACKAGE_TOOLS/wine-run") suffix=.exe host=COM5 device=COM6
    library="bin.$name\.dll ([36][24]-bit)"
  else
    host=$work/host device=$work/device
    library="$(sed 's/[.[\*^$]/\\&/g' <<<"$prefix/$libdir/liblanewire.so.1") ([36][24]-bit)"
    export XDG_RUNTIME_DIR=$work  # a named mutex of this check's own
    socat pty,raw,echo=0,link="$host" pty,raw,echo=0,link="$device" </dev/null >/dev/null 2>&1 &
    socat_pid=$!
    trap 'kill "$socat_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do [ -e "$host" ] && [ -e "$device" ] && break; sleep 0.05; done
  fi
  "${run[@]}" "$prefix/bin/lanewire-devsim$suffix" "$device" --script "$PACKAGE_SOURCE/../tools/session.lws" \
    >"$work/device.out" 2>&1 &
  local device_pid=$! status=0
  for _ in $(seq 200); do grep -q '^device on' "$work/device.out" 2>/dev/null && break; sleep 0.05; done
  "${run[@]}" "$prefix/bin/lanewire-monitor$suffix" "$host" --no-time --send '"hello" 0a' --frames 7 --seconds 20 \
    >"$work/monitor.out" 2>&1 || status=$?
  wait "$device_pid" || status=$?
  if [ $status -ne 0 ] || ! tr -d '\r' <"$work/monitor.out" | grep -q "^monitoring $host through .*$library\$" ||
     ! grep -q '^stopped: frame limit reached' "$work/monitor.out"; then
    echo "package_test: the installed tools did not run the session through $prefix's library (status $status)" >&2
    cat "$work/monitor.out" "$work/device.out" >&2
    exit 1
  fi
  local other=$work/other-library
  if "${run[@]}" "$prefix/bin/lanewire-monitor$suffix" "$host" --library "$other" >"$work/other.out" 2>&1 ||
     ! grep -q "cannot load .*other-library" "$work/other.out"; then
    echo "package_test: the installed monitor did not take --library $other" >&2
    cat "$work/other.out" >&2
    exit 1
  fi
  echo "tools: $(head -n 1 "$work/monitor.out" | tr -d '\r')"
}

consumer() {
  local work=$PACKAGE_WORK/consumer
  rm -rf "$work"
  build_consumers "$work" "$prefix"
  run_consumers "$work" "$prefix"
  check_tools "$prefix" "$work/tools"
}

# The Python binding's wheel with this tree's library bundled: tagged for the
# library's platform (and bitness), holding the library beside the modules.
wheel() {
  local work=$PACKAGE_WORK/wheel library platform
  if [ "$PACKAGE_KIND" = windows ]; then
    library=$PACKAGE_TREE/bin/$name.dll
    platform=$([ "$name" = lanewire64 ] && echo win_amd64 || echo win32)
  else
    library=$PACKAGE_TREE/bin/liblanewire.so.${PACKAGE_VERSION%%.*}
    platform=linux_$(uname -m)
  fi
  local file
  file=$("$PACKAGE_PYTHON" "$PACKAGE_SOURCE/../../python/build_wheel.py" "$library" "$work")
  [ "$(basename "$file")" = "lanewire-$PACKAGE_VERSION-py3-none-$platform.whl" ] ||
    { echo "package_test: the wheel is $(basename "$file"), not one for $platform" >&2; exit 1; }
  "$PACKAGE_PYTHON" - "$file" "$(basename "$library")" <<'PYTHON'
import sys, zipfile
wheel, library = sys.argv[1:]
names = {name.split("/", 2)[-1] for name in zipfile.ZipFile(wheel).namelist()}
wanted = {"lanewire/__init__.py", "lanewire/library.py", "lanewire/port.py", "lanewire/" + library}
if not wanted <= names or any(name.startswith("tests/") for name in names):
    sys.exit("package_test: %s holds %s" % (wheel, sorted(names)))
PYTHON
  echo "wheel: $(basename "$file")"
}

# A build with no preset, as a user makes one: Release, no suites, and an
# install (into /usr on Linux, where the libraries go in the multiarch folder)
# of the shipped layout whose tools find its library.
plain() {
  local work=$PACKAGE_WORK/plain options=()
  rm -rf "$work"
  mkdir -p "$work"
  if [ "$PACKAGE_KIND" = windows ]; then
    options=("-DCMAKE_TOOLCHAIN_FILE=$PACKAGE_TOOLCHAIN")
  else
    options=(-DCMAKE_INSTALL_PREFIX=/usr)
  fi
  "$PACKAGE_CMAKE" -S "$PACKAGE_SOURCE/../.." -B "$work/build" -G "$PACKAGE_GENERATOR" "${options[@]}" >"$work/build.log" 2>&1 &&
    "$PACKAGE_CMAKE" --build "$work/build" -j "${LANEWIRE_JOBS:-4}" >>"$work/build.log" 2>&1 ||
    { echo "package_test: the plain build failed:" >&2; tail -n 30 "$work/build.log" >&2; exit 1; }
  local cache=$work/build/CMakeCache.txt
  grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" && grep -qx 'BUILD_TESTING:BOOL=OFF' "$cache" ||
    { echo "package_test: the plain build is not Release without suites" >&2; grep -E '^(CMAKE_BUILD_TYPE|BUILD_TESTING):' "$cache" >&2; exit 1; }
  local configuration_of_layout=Release root
  if [ "$PACKAGE_KIND" = windows ]; then
    root=$work/root
    "$PACKAGE_CMAKE" --install "$work/build" --prefix "$root" >/dev/null
  else
    root=$work/root/usr
    DESTDIR=$work/root "$PACKAGE_CMAKE" --install "$work/build" >/dev/null
    local libdir
    libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$cache")
  fi
  expect_layout "$root"
  [ "$PACKAGE_KIND" = windows ] || check_tools "$root" "$work/tools"
  echo "plain: $(layout "$root" | wc -l) files installed from a build with no preset"
}

# A host build of another platform or pointer width is refused when it
# configures, and told which package it needs.
wrong_platform() {
  local work=$PACKAGE_WORK/wrong-platform toolchains=$PACKAGE_SOURCE/../../cmake
  rm -rf "$work"
  mkdir -p "$work"
  local builds=("linux-$(uname -m):" "win64:$toolchains/mingw-x86_64.cmake" "win32:$toolchains/mingw-i686.cmake")
  local build wanted toolchain refused=0
  for build in "${builds[@]}"; do
    wanted=${build%%:*} toolchain=${build#*:}
    [ "$wanted" = "${PACKAGE_ARCHIVE##lanewire-"$PACKAGE_VERSION"-}" ] && continue
    if "$PACKAGE_CMAKE" -S "$PACKAGE_SOURCE/consumer" -B "$work/$wanted" -G "$PACKAGE_GENERATOR" \
      -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} >"$work/$wanted.log" 2>&1; then
      echo "package_test: a $wanted build configured against $PACKAGE_ARCHIVE" >&2
      exit 1
    fi
    if ! tr -s ' \n' ' ' <"$work/$wanted.log" | grep -q "needs the $wanted package"; then
      echo "package_test: a $wanted build was refused without naming its package:" >&2
      cat "$work/$wanted.log" >&2
      exit 1
    fi
    refused=$((refused + 1))
  done
  echo "wrong platform: $refused other builds refused, each told the package it needs"
}

# The .deb: what it holds, what it needs, and a scratch root it unpacks into.
deb() {
  local work=$PACKAGE_WORK/deb
  rm -rf "$work"
  "$PACKAGE_CPACK" --config "$PACKAGE_TREE/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
  local file
  file=$(ls "$work"/lanewire_"$PACKAGE_VERSION"_*.deb)
  local depends
  depends=$(dpkg-deb -f "$file" Depends)
  local package
  for package in $(sed 's/([^)]*)//g; s/,/ /g' <<<"$depends"); do
    case $package in
      libc6 | libgcc-s1 | libstdc++6) ;;
      *) echo "package_test: $file depends on $package, which nothing in it links: $depends" >&2; exit 1 ;;
    esac
  done
  grep -q 'libstdc++6' <<<"$depends" || { echo "package_test: $file does not depend on libstdc++6: $depends" >&2; exit 1; }
  dpkg-deb -x "$file" "$work/root"
  expect_layout "$work/root/usr"
  [ "$(ls -A "$work/root")" = usr ] || { echo "package_test: $file holds more than /usr" >&2; exit 1; }
  build_consumers "$work/consumer" "$work/root/usr"
  run_consumers "$work/consumer" "$work/root/usr"
  check_tools "$work/root/usr" "$work/tools"
  echo "deb: $(basename "$file"), Depends: $depends"
}

case $step in
  install | archive | consumer | wrong_platform | wheel | deb | plain) "$step" ;;
  *) echo "usage: package_test.sh install|archive|consumer|wrong_platform|wheel|deb|plain" >&2; exit 2 ;;
esac
