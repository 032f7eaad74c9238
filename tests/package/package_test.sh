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
#   package_test.sh search     packages of other platforms and widths ahead on CMAKE_PREFIX_PATH are
#                              passed over and this tree's package is found after them
#   package_test.sh reproducible   two copies of the tree at different paths build the same archive,
#                              DLLs, wheel (and .debs), with and without SOURCE_DATE_EPOCH
#   package_test.sh wheel      the Python binding's wheel bundles this tree's library, tagged for its platform
#   package_test.sh plain      a build with no preset installs the layout (Linux: into /usr, multiarch)
#   package_test.sh deb        (Linux) Debian's packages built by dpkg-buildpackage from a clean copy:
#                              lintian clean, each its share of the layout under /usr, dbgsym and
#                              hardening, Debian's shlibs, symbols and ldconfig trigger; installed
#                              (as root), the consumers and tools work and Wireshark finds lanewire
#                              with no per-user link; purged, nothing stays
#   package_test.sh manuals    (Linux) the man pages render without warnings and say what --help
#                              says; bash completion offers options, value choices and ports
#   package_test.sh snippet    the "From CMake" block of docs/packages.md builds as pasted
#   package_test.sh version    (Linux) a version changed in CMakeLists.txt alone, in a copy of the
#                              tree, reaches the header, soname, .pc, CMake package, wheel, --version;
#                              the Debian build refuses the changelog's older version
#
# The tree's CMake passes the rest in PACKAGE_* variables (tests/package/CMakeLists.txt).
set -euo pipefail

step=${1:?usage: package_test.sh install|archive|consumer|wrong_platform|search|reproducible|wheel|deb|plain|manuals|snippet|version}
prefix=$PACKAGE_WORK/install
name=$PACKAGE_LIBRARY
libdir=$PACKAGE_LIBDIR

# Every file of a package, symbolic links with their targets.
layout() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) | LC_ALL=C sort)
}

# The layout of a package of this tree's build type (a plain build's is RelWithDebInfo).
shipped_layout() {
  local configuration
  configuration=$(echo "${configuration_of_layout:-$PACKAGE_CONFIGURATION}" | tr 'A-Z' 'a-z')
  {
    echo include/lanewire.h
    echo include/lanewire_version.h
    echo share/lanewire/lanewire.lua
    for file in lanewireConfig lanewireConfigVersion lanewireTargets "lanewireTargets-$configuration"; do
      echo "$libdir/cmake/lanewire/$file.cmake"
    done
    local page docs=docs
    [ "$PACKAGE_KIND" = windows ] || docs=$PACKAGE_DOCDIR/docs
    # The pages the README links, beside it.
    for page in "$PACKAGE_SOURCE"/../../docs/*.md; do echo "$docs/${page##*/}"; done
    if [ "$PACKAGE_KIND" = windows ]; then
      printf '%s\n' LICENSE README.md "bin/$name.dll" "bin/capture/$name.dll" "$libdir/$name.def" "$libdir/$name.dll.a" "$libdir/$name.lib" \
        bin/lanewire-monitor.exe bin/lanewire-devsim.exe bin/lanewire-extcap.exe
      # The debug info of each binary beside it.
      printf '%s.debug\n' "bin/$name.dll" "bin/capture/$name.dll" bin/lanewire-monitor.exe bin/lanewire-devsim.exe bin/lanewire-extcap.exe
      for file in mingw-common.cmake mingw-x86_64.cmake mingw-i686.cmake mingw-consumer.md; do
        echo "$libdir/cmake/lanewire/toolchains/$file"
      done
    else
      printf '%s\n' "$PACKAGE_DOCDIR/LICENSE" "$PACKAGE_DOCDIR/README.md" "$libdir/pkgconfig/lanewire.pc" \
        bin/lanewire-monitor bin/lanewire-devsim bin/lanewire-extcap \
        share/man/man1/lanewire-monitor.1 share/man/man1/lanewire-devsim.1 share/man/man1/lanewire-extcap.1 \
        share/bash-completion/completions/lanewire-monitor share/bash-completion/completions/lanewire-devsim \
        share/bash-completion/completions/lanewire-extcap \
        "$libdir/wireshark/extcap/lanewire-extcap -> $(sed 's|[^/]*|..|g' <<<"$libdir/wireshark/extcap")/bin/lanewire-extcap" \
        "$libdir/wireshark/plugins/lanewire.lua -> $(sed 's|[^/]*|..|g' <<<"$libdir/wireshark/plugins")/share/lanewire/lanewire.lua" \
        "$libdir/liblanewire.so -> liblanewire.so.${PACKAGE_VERSION%%.*}" \
        "$libdir/liblanewire.so.${PACKAGE_VERSION%%.*} -> liblanewire.so.$PACKAGE_VERSION" \
        "$libdir/liblanewire.so.$PACKAGE_VERSION" \
        "$libdir/lanewire/capture/liblanewire.so.${PACKAGE_VERSION%%.*} -> liblanewire.so.$PACKAGE_VERSION" \
        "$libdir/lanewire/capture/liblanewire.so.$PACKAGE_VERSION"
      printf '%s.debug\n' "$libdir/liblanewire.so.$PACKAGE_VERSION" "$libdir/lanewire/capture/liblanewire.so.$PACKAGE_VERSION" \
        bin/lanewire-monitor bin/lanewire-devsim bin/lanewire-extcap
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

# Windows programs as shipped: stripped of their symbols, with a version
# resource that carries the licence's notice.
expect_windows_binaries() {
  local file notice
  notice=$(sed -n 's/^Copyright /Copyright /p' "$PACKAGE_SOURCE/../../LICENSE" | head -n 1)
  local symbols texts
  for file in "$1"/bin/*.exe "$1"/bin/*.dll; do
    symbols=$("$PACKAGE_OBJDUMP" -t "$file")
    if grep -q '^\[' <<<"$symbols"; then
      echo "package_test: $file is not stripped" >&2
      exit 1
    fi
    texts=$(strings -el "$file")
    if ! grep -qx LegalCopyright <<<"$texts" || ! grep -qxF "$notice" <<<"$texts"; then
      echo "package_test: $file has no LegalCopyright '$notice' in its version resource" >&2
      exit 1
    fi
  done
}

install() {
  rm -rf "$prefix"
  "$PACKAGE_CMAKE" --install "$PACKAGE_TREE" --prefix "$prefix" >/dev/null
  expect_layout "$prefix"
  [ "$PACKAGE_KIND" != windows ] || expect_windows_binaries "$prefix"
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
  # The checksums beside the archive, as a downloader checks them.
  [ "$(cut -d' ' -f3 "$archives/SHA256SUMS" 2>/dev/null)" = "$PACKAGE_ARCHIVE.$extension" ] &&
    (cd "$archives" && sha256sum --quiet -c SHA256SUMS) ||
    { echo "package_test: no SHA256SUMS of $PACKAGE_ARCHIVE.$extension beside it" >&2; cat "$archives/SHA256SUMS" >&2; exit 1; }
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
    library="$(sed 's/[.[\*^$]/\\&/g' <<<"$prefix/$libdir/liblanewire.so.${PACKAGE_VERSION%%.*}") ([36][24]-bit)"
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
    --pcap "$work/session.pcapng" \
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
# library's platform (and bitness; manylinux for the glibc it needs on Linux),
# holding the library beside the modules, py.typed and the LICENSE.
wheel() {
  local work=$PACKAGE_WORK/wheel library platform
  if [ "$PACKAGE_KIND" = windows ]; then
    library=$PACKAGE_TREE/bin/$name.dll
    platform=$([ "$name" = lanewire64 ] && echo win_amd64 || echo win32)
  else
    library=$PACKAGE_TREE/bin/liblanewire.so.${PACKAGE_VERSION%%.*}
    platform="manylinux_2_[0-9]*_$(uname -m)"
  fi
  local file
  file=$("$PACKAGE_PYTHON" "$PACKAGE_SOURCE/../../python/build_wheel.py" "$library" "$work")
  # shellcheck disable=SC2053 # the platform is a pattern on Linux
  [[ "$(basename "$file")" == lanewire-$PACKAGE_VERSION-py3-none-$platform.whl ]] ||
    { echo "package_test: the wheel is $(basename "$file"), not one for $platform" >&2; exit 1; }
  "$PACKAGE_PYTHON" - "$file" "$(basename "$library")" "$PACKAGE_VERSION" <<'PYTHON'
import sys, zipfile
wheel, library, version = sys.argv[1:]
names = set(zipfile.ZipFile(wheel).namelist())
wanted = {"lanewire/__init__.py", "lanewire/library.py", "lanewire/port.py", "lanewire/py.typed",
          "lanewire/" + library, "lanewire-%s.dist-info/LICENSE" % version}
if not wanted <= names or any(name.startswith("tests/") for name in names):
    sys.exit("package_test: %s holds %s" % (wheel, sorted(names)))
PYTHON
  echo "wheel: $(basename "$file")"
}

# A build with no preset, as a user makes one: RelWithDebInfo, no suites, and an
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
  grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$cache" && grep -qx 'BUILD_TESTING:BOOL=OFF' "$cache" ||
    { echo "package_test: the plain build is not RelWithDebInfo without suites" >&2; grep -E '^(CMAKE_BUILD_TYPE|BUILD_TESTING):' "$cache" >&2; exit 1; }
  local configuration_of_layout=RelWithDebInfo root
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

# Packages of other platforms and widths ahead of this one on
# CMAKE_PREFIX_PATH: each is refused by its version file, the search goes on
# and takes this tree's package; with only the others, configure fails and
# lists each one with the package the build needs. The others are copies of
# this package's CMake files, stamped with another platform.
search() {
  local work=$PACKAGE_WORK/search own=${PACKAGE_ARCHIVE##lanewire-"$PACKAGE_VERSION"-} other others=()
  rm -rf "$work"
  mkdir -p "$work/source"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.21)' 'project(search LANGUAGES C)' \
    'find_package(lanewire 1.0 REQUIRED)' 'message(STATUS "taken: ${lanewire_DIR}")' >"$work/source/CMakeLists.txt"
  for other in "linux-$(uname -m)" win64 win32; do
    [ "$other" = "$own" ] && continue
    mkdir -p "$work/$other/$libdir/cmake"
    cp -r "$prefix/$libdir/cmake/lanewire" "$work/$other/$libdir/cmake/"
    sed -i "s/^set(_lanewire_package \"$own\")\$/set(_lanewire_package \"$other\")/" \
      "$work/$other/$libdir/cmake/lanewire/lanewireConfigVersion.cmake"
    grep -q "^set(_lanewire_package \"$other\")" "$work/$other/$libdir/cmake/lanewire/lanewireConfigVersion.cmake" ||
      { echo "package_test: the version file names no platform to stamp" >&2; exit 1; }
    others+=("$work/$other")
  done
  configure_search() {
    "$PACKAGE_CMAKE" -S "$work/source" -B "$work/build-$1" -G "$PACKAGE_GENERATOR" -DCMAKE_PREFIX_PATH="$2" \
      ${PACKAGE_TOOLCHAIN:+"-DCMAKE_TOOLCHAIN_FILE=$PACKAGE_TOOLCHAIN"} >"$work/$1.log" 2>&1
  }
  local path
  path=$(IFS=';'; echo "${others[*]};$prefix")
  configure_search found "$path" ||
    { echo "package_test: with $path on CMAKE_PREFIX_PATH, find_package stopped:" >&2; cat "$work/found.log" >&2; exit 1; }
  grep -qxF -- "-- taken: $prefix/$libdir/cmake/lanewire" "$work/found.log" ||
    { echo "package_test: the search did not take $prefix's package:" >&2; cat "$work/found.log" >&2; exit 1; }
  path=$(IFS=';'; echo "${others[*]}")
  if configure_search refused "$path"; then
    echo "package_test: a $own build configured with only the packages of ${others[*]}" >&2
    exit 1
  fi
  for other in "${others[@]}"; do
    tr -s ' \n' ' ' <"$work/refused.log" |
      grep -qF "$other/$libdir/cmake/lanewire/lanewireConfig.cmake, version: $PACKAGE_VERSION (lanewire-$PACKAGE_VERSION-${other##*/} in $other, built for" ||
      { echo "package_test: the refused $other is not listed with its reason:" >&2; cat "$work/refused.log" >&2; exit 1; }
  done
  grep -q "needs the $own package" "$work/refused.log" ||
    { echo "package_test: the refusal does not name the $own package:" >&2; cat "$work/refused.log" >&2; exit 1; }
  echo "search: the packages of ${others[*]##*/} refused, $own's taken after them"
}

# Debian's packages, built from debian/ by dpkg-buildpackage in a clean copy
# of the tree: lintian (pedantic, info tags on) finds no error or warning,
# each holds its share of the layout with a dbgsym package beside each one
# with code, and asks for what Debian's libraries ask for; then (as root, on a
# system without them) installed, used as a user of them would, and purged
# without a trace.
deb() {
  local work=$PACKAGE_WORK/deb major=${PACKAGE_VERSION%%.*} arch revision
  arch=$(dpkg --print-architecture)
  local runtime=liblanewire$major top=$PACKAGE_SOURCE/../..
  rm -rf "$work"
  mkdir -p "$work/source/lanewire"
  tar -C "$top" --exclude=./build --exclude=./.git --exclude=./python/build --exclude='./obj-*' \
    --exclude=./debian/.debhelper --exclude='./debian/tmp' -cf - . | tar -C "$work/source/lanewire" -xf -
  (cd "$work/source/lanewire" && DEB_BUILD_OPTIONS="parallel=${LANEWIRE_JOBS:-4}" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1 ||
    { echo "package_test: dpkg-buildpackage failed:" >&2; tail -n 40 "$work/build.log" >&2; exit 1; }
  revision=$(cd "$work/source/lanewire" && dpkg-parsechangelog -S Version)
  [ "${revision%-*}" = "$PACKAGE_VERSION" ] && [ "$revision" != "$PACKAGE_VERSION" ] ||
    { echo "package_test: debian/changelog's version $revision is not $PACKAGE_VERSION with a Debian revision" >&2; exit 1; }
  libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  local configuration_of_layout=RelWithDebInfo
  local package file files=()
  for package in "$runtime" "$runtime-capture" liblanewire-dev lanewire-tools \
      "$runtime-dbgsym" "$runtime-capture-dbgsym" lanewire-tools-dbgsym; do
    file=$work/source/${package}_${revision}_$arch.deb
    [ -f "$file" ] || { echo "package_test: no $file" >&2; ls "$work/source" >&2; exit 1; }
    files+=("$file")
  done
  local report
  report=$(lintian -I --pedantic "$work/source/lanewire_${revision}_$arch.changes" 2>&1 || true)
  if grep -E '^[EW]: ' <<<"$report"; then
    echo "package_test: lintian finds errors or warnings in the packages (above)" >&2
    exit 1
  fi
  deb_contents "$work" "$runtime" "${files[@]:0:4}"
  deb_debug "$work" "${files[@]}"
  deb_control "$work" "$runtime" "${files[@]:0:4}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "deb: not root, so the packages were built and checked but not installed"
  elif dpkg-query -W "$runtime" "$runtime-capture" liblanewire-dev lanewire-tools >/dev/null 2>&1; then
    echo "deb: lanewire's packages are already installed here, so this run leaves them alone"
  else
    local status=0
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${files[@]:0:4}" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log" >&2; status=1; }
    # In a process of its own, so the packages are purged whatever it meets.
    [ $status -ne 0 ] || "$0" deb_installed "$work" "$runtime" "$libdir" || status=$?
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$runtime" "$runtime-capture" liblanewire-dev lanewire-tools >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; status=1; }
    [ $status -eq 0 ] || exit $status
    deb_purged "$work" "$runtime"
  fi
  echo "deb: $(cd "$work/source" && echo *.deb), lintian: $(grep -c '^I: ' <<<"$report" || true) info tags, no error or warning"
}

# Each package holds its share of the install layout under /usr (the
# runtime the library, -dev the files a host build reads, the tools the
# rest and the documentation; man pages compressed, the archive's README and
# licence left out), with its copyright and changelog.
deb_contents() {
  local work=$1 runtime=$2
  shift 2
  local major=${PACKAGE_VERSION%%.*} file package expected
  for file in "$@"; do
    package=$(dpkg-deb -f "$file" Package)
    dpkg-deb -x "$file" "$work/$package"
    expected=$(
      shipped_layout | grep -v -e "^$PACKAGE_DOCDIR/" -e '\.debug$' | sed 's|^share/man/\(.*\)$|share/man/\1.gz|' | while read -r line; do
        case $line in
          "$libdir/lanewire/capture/"*) owner=$runtime-capture ;;
          "$libdir/liblanewire.so.$major"*) owner=$runtime ;;
          include/* | "$libdir/liblanewire.so ->"* | "$libdir/pkgconfig/"* | "$libdir/cmake/"*) owner=liblanewire-dev ;;
          *) owner=lanewire-tools ;;
        esac
        [ "$owner" = "$package" ] && echo "$line"
      done
      printf '%s\n' "share/doc/$package/changelog.Debian.gz" "share/doc/$package/copyright" \
        "share/lintian/overrides/$package"
      if [ "$package" = lanewire-tools ]; then
        echo "share/doc/$package/README.md"
        (cd "$PACKAGE_SOURCE/../../docs" && for page in *.md; do echo "share/doc/$package/docs/$page"; done)
      fi)
    if ! diff -u <(LC_ALL=C sort <<<"$expected") <(layout "$work/$package/usr"); then
      echo "package_test: $package does not hold its share of the layout (- expected, + found)" >&2
      exit 1
    fi
    [ "$(ls -A "$work/$package")" = usr ] || { echo "package_test: $package holds more than /usr" >&2; exit 1; }
  done
}

# The shipped ELF files are stripped and hardened (full RELRO; lintian checks
# the rest of Debian's flags), and the debug info of each is in a dbgsym package, under its
# build ID.
deb_debug() {
  local work=$1
  shift
  local file package elf id debug
  for file in "${@:5}"; do
    package=$(dpkg-deb -f "$file" Package)
    dpkg-deb -x "$file" "$work/$package"
  done
  while read -r elf; do
    if readelf -S -W "$elf" | grep -q '\.debug_info'; then
      echo "package_test: ${elf#"$work/"} is not stripped" >&2
      exit 1
    fi
    readelf -d -W "$elf" | grep -q BIND_NOW && readelf -l -W "$elf" 2>/dev/null | grep -q GNU_RELRO ||
      { echo "package_test: ${elf#"$work/"} lacks full RELRO (Debian's hardening flags)" >&2; exit 1; }
    id=$(readelf -n "$elf" | sed -n 's/^ *Build ID: //p')
    debug=$(find "$work"/*-dbgsym/usr/lib/debug/.build-id -path "*/${id:0:2}/${id:2}.debug" | head -n 1)
    [ -n "$debug" ] && readelf -S -W "$debug" | grep -q '\.debug_info' ||
      { echo "package_test: no debug info for ${elf#"$work/"} (build ID $id) in a dbgsym package" >&2; exit 1; }
  done < <(find "$work/liblanewire${PACKAGE_VERSION%%.*}" "$work/liblanewire${PACKAGE_VERSION%%.*}-capture" \
      "$work/lanewire-tools" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print)
}

# Dependencies only on what is linked and on the runtime; shlibs and symbols
# asking for the version each export came in (all six: the soname's first),
# and the ldconfig trigger in place of maintainer scripts.
deb_control() {
  local work=$1 runtime=$2
  shift 2
  local major=${PACKAGE_VERSION%%.*} file package depends
  for file in "$@"; do
    package=$(dpkg-deb -f "$file" Package)
    depends=$(dpkg-deb -f "$file" Depends)
    local wanted=
    case $package in
      "$runtime" | "$runtime-capture") wanted='^libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6 \(>= [0-9.]+\)$' ;;
      liblanewire-dev) wanted="^$runtime \\(= $PACKAGE_VERSION-[0-9.]+\\)$" ;;
      lanewire-tools) wanted="^$runtime \\(>= $PACKAGE_VERSION-[0-9.]+\\), libc6 .*, libstdc\\+\\+6 \\(>= [0-9.]+\\)$" ;;
    esac
    grep -Eq "$wanted" <<<"$depends" || { echo "package_test: $package depends on '$depends'" >&2; exit 1; }
  done
  local control=$work/control
  dpkg-deb -e "$1" "$control"
  if [ -e "$control/postinst" ] || [ -e "$control/postrm" ]; then
    echo "package_test: $runtime has maintainer scripts; the ldconfig trigger does their work" >&2
    exit 1
  fi
  grep -qx 'activate-noawait ldconfig' "$control/triggers" &&
    grep -qx "liblanewire $major $runtime (>= $major.0.0)" "$control/shlibs" ||
    { echo "package_test: $runtime's triggers or shlibs are not Debian's" >&2; cat "$control"/{triggers,shlibs} >&2; exit 1; }
  local exports
  exports=$(sed -n 's/^ \([A-Za-z]*\)@Base '"$major"'\.0\.0$/\1/p' "$control/symbols")
  if [ "$(head -n 1 "$control/symbols")" != "liblanewire.so.$major $runtime #MINVER#" ] ||
     [ "$exports" != "$(nm -D --defined-only "$work/$runtime/usr/$libdir/liblanewire.so.$major" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort)" ]; then
    echo "package_test: $runtime's symbols file does not list the library's exports:" >&2
    cat "$control/symbols" >&2
    exit 1
  fi
}

# Two copies of the tree at different paths (and depths) build the same
# bytes: the release archive (and the DLLs in it, which are the ones
# `cmake --install` gives) and the wheel, packed once with the caller's
# SOURCE_DATE_EPOCH and once without (the last commit's time); on Linux also
# the Debian packages. A difference is shown by diffoscope where Debian has it.
reproducible() {
  local work=$PACKAGE_WORK/reproducible top=$PACKAGE_SOURCE/../.. copy copies extension=tar.gz
  [ "$PACKAGE_KIND" = windows ] && extension=zip
  rm -rf "$work"
  copies=("$work/one/lanewire" "$work/two/a/longer/path/lanewire-copy")
  for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    tar -C "$top" --exclude=./build --exclude=./python/build --exclude='./obj-*' --exclude=./debian/.debhelper \
      --exclude=./debian/tmp -cf - . | tar -C "$copy" -xf -
    local options=(-DCMAKE_BUILD_TYPE="$PACKAGE_CONFIGURATION" -DBUILD_TESTING=OFF)
    [ -z "$PACKAGE_TOOLCHAIN" ] || options+=("-DCMAKE_TOOLCHAIN_FILE=$copy/cmake/$(basename "$PACKAGE_TOOLCHAIN")")
    "$PACKAGE_CMAKE" -S "$copy" -B "$copy/build" -G "$PACKAGE_GENERATOR" "${options[@]}" >"$copy.log" 2>&1 &&
      "$PACKAGE_CMAKE" --build "$copy/build" -j "${LANEWIRE_JOBS:-4}" >>"$copy.log" 2>&1 ||
      { echo "package_test: the copy $copy does not build:" >&2; tail -n 30 "$copy.log" >&2; exit 1; }
    (cd "$copy/build" && SOURCE_DATE_EPOCH=1700000000 "$PACKAGE_CPACK" -B "$copy/epoch" >/dev/null &&
      env -u SOURCE_DATE_EPOCH "$PACKAGE_CPACK" -B "$copy/commit" >/dev/null)
    "$PACKAGE_CMAKE" --install "$copy/build" --prefix "$copy/install" >/dev/null
    local library=$copy/install/bin/$name.dll
    [ "$PACKAGE_KIND" = windows ] || library=$copy/install/$libdir/liblanewire.so.$PACKAGE_VERSION
    "$PACKAGE_PYTHON" "$copy/python/build_wheel.py" "$library" "$copy/wheel" >/dev/null
  done
  local one=${copies[0]} two=${copies[1]} compared=()
  same() {
    if ! cmp "$1" "$2"; then
      echo "package_test: $1 and $2 differ" >&2
      if command -v diffoscope >/dev/null; then diffoscope --text - "$1" "$2" 2>&1 | head -n 60 >&2; fi
      exit 1
    fi
    compared+=("${1##*/}")
  }
  local mode
  for mode in epoch commit; do
    same "$one/$mode/$PACKAGE_ARCHIVE.$extension" "$two/$mode/$PACKAGE_ARCHIVE.$extension"
  done
  same "$one"/wheel/*.whl "$two"/wheel/*.whl
  # The archive's files are the install's, byte for byte (nothing is stripped again when packed).
  mkdir -p "$work/unpacked"
  (cd "$work/unpacked" && "$PACKAGE_CMAKE" -E tar xf "$one/commit/$PACKAGE_ARCHIVE.$extension")
  diff -r "$work/unpacked/$PACKAGE_ARCHIVE" "$one/install" >&2 ||
    { echo "package_test: the archive's files are not the install's" >&2; exit 1; }
  if [ "$PACKAGE_KIND" = linux ]; then
    local epoch revision arch
    arch=$(dpkg --print-architecture)
    for copy in "${copies[@]}"; do
      for epoch in 1700000000 ""; do
        rm -rf "${copy%/*}"/*.deb "$copy/obj-"* "$copy/debian/.debhelper"
        (cd "$copy" && if [ -n "$epoch" ]; then export SOURCE_DATE_EPOCH=$epoch; else unset SOURCE_DATE_EPOCH; fi &&
          DEB_BUILD_OPTIONS="parallel=${LANEWIRE_JOBS:-4}" dpkg-buildpackage -us -uc -b) >"$copy.deb.log" 2>&1 ||
          { echo "package_test: dpkg-buildpackage failed in $copy:" >&2; tail -n 30 "$copy.deb.log" >&2; exit 1; }
        mkdir -p "$copy/debs${epoch:+-$epoch}"
        mv "${copy%/*}"/*.deb "$copy/debs${epoch:+-$epoch}/"
      done
    done
    local file
    for file in "$one"/debs*/*.deb; do
      same "$file" "$two/${file#"$one/"}"
    done
  fi
  echo "reproducible: ${#compared[@]} artifacts the same from $one and $two: ${compared[*]}"
}

# The installed packages as their user meets them: the loader's cache has
# the library, pkg-config gives plain flags, the autopkgtest's host builds
# with pkg-config and the CMake package make a round trip on a pty pair, the
# tools run a session, man shows their pages and Wireshark finds lanewire.
deb_installed() {
  local work=$1 runtime=$2 major=${PACKAGE_VERSION%%.*}
  libdir=$3
  local cache
  cache=$(ldconfig -p)
  grep -q "liblanewire.so.$major (" <<<"$cache" ||
    { echo "package_test: the loader's cache has no liblanewire.so.$major once $runtime is installed" >&2; exit 1; }
  local flags
  flags="$(pkg-config --variable=prefix lanewire) $(pkg-config --variable=libdir lanewire) $(pkg-config --cflags --libs lanewire)"
  [ "$(tr -s ' ' <<<"$flags" | sed 's/ *$//')" = "/usr /usr/$libdir -llanewire" ] ||
    { echo "package_test: the installed lanewire.pc gives '$flags'" >&2; exit 1; }
  # The source package's autopkgtest, as autopkgtest runs it: from the top of the source tree.
  mkdir -p "$work/autopkgtest"
  (cd "$work/source/lanewire" && AUTOPKGTEST_TMP=$work/autopkgtest debian/tests/round-trip) ||
    { echo "package_test: debian/tests/round-trip failed" >&2; exit 1; }
  check_tools /usr "$work/tools"
  local tool warnings
  for tool in lanewire-monitor lanewire-devsim lanewire-extcap; do
    warnings=$(man --warnings "$tool" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "package_test: man $tool: $warnings" >&2; exit 1; }
  done
  deb_wireshark "$work/wireshark" "$work/tools/session.pcapng"
}

# Wireshark as installed finds lanewire with nothing in the user's own
# folders: tshark -D lists a lanewire interface (a port named in
# LANEWIRE_EXTCAP_PORTS, as a pty is), and the session's capture decodes
# through the dissector Debian's Wireshark loads from its global folder.
deb_wireshark() {
  local home=$1 capture=$2 listed payloads
  mkdir -p "$home"
  listed=$(HOME=$home LANEWIRE_EXTCAP_PORTS=/dev/lanewire-test tshark -D 2>&1)
  grep -q '^[0-9]*\. lanewire-/dev/lanewire-test ' <<<"$listed" ||
    { echo "package_test: tshark -D lists no lanewire interface after the install:" >&2; echo "$listed" >&2; exit 1; }
  # The monitor sent "hello" 0a, which the device echoed.
  payloads=$(HOME=$home tshark -r "$capture" -T fields -e lanewire.payload 2>&1) &&
    grep -qx '68:65:6c:6c:6f:0a\|68656c6c6f0a' <<<"$payloads" ||
    { echo "package_test: the installed dissector does not decode $capture:" >&2; echo "$payloads" >&2; exit 1; }
  echo "wireshark: tshark -D lists $(grep -c ' lanewire-' <<<"$listed") lanewire interfaces; the capture decodes to $(wc -l <<<"$payloads") payloads"
}

deb_purged() {
  local work=$1 runtime=$2 package left=
  for package in "$runtime" "$runtime-capture" liblanewire-dev lanewire-tools; do
    while read -r path; do
      [ -e "/$path" ] || [ -L "/$path" ] && left="$left /$path"
    done < <(layout "$work/$package" | sed 's/ -> .*//')
  done
  for path in "/usr/share/doc/$runtime" "/usr/share/doc/$runtime-capture" /usr/share/doc/liblanewire-dev /usr/share/doc/lanewire-tools \
      "/usr/$libdir/cmake/lanewire" /usr/share/lanewire "/usr/$libdir/lanewire"; do
    [ ! -e "$path" ] || left="$left $path"
  done
  [ -z "$left" ] || { echo "package_test: left after the purge:$left" >&2; exit 1; }
  if ldconfig -p | grep "liblanewire.so" >&2; then
    echo "package_test: the loader's cache still has liblanewire after the purge" >&2
    exit 1
  fi
}

# The installed man pages render with every groff warning on and say what
# --help says, word for word; the installed completion offers the options of
# --help, the choices of a value, and ports (those lanewire-monitor --list
# names, and a pty by its path).
manuals() {
  local work=$PACKAGE_WORK/manuals tool page warnings
  rm -rf "$work"
  mkdir -p "$work/stub"
  for tool in lanewire-monitor lanewire-devsim lanewire-extcap; do
    page=$prefix/share/man/man1/$tool.1
    warnings=$( (man --warnings -l "$page" >/dev/null; groff -man -ww -z -Tutf8 "$page") 2>&1)
    [ -z "$warnings" ] || { echo "package_test: $page: $warnings" >&2; exit 1; }
    # Unhyphenated on long lines, so that each word of the help shows whole.
    # Words compared without case or a closing colon: headings become sections.
    words() { tr -s ' \t' '\n\n' | sed 's/:$//' | tr 'A-Z' 'a-z'; }
    groff -man -Tascii -rHY=0 -rLL=400n -P-cbou "$page" 2>/dev/null | words >"$work/$tool.words"
    local help_word missing=
    for help_word in $("$prefix/bin/$tool" --help | sed 1d | words | LC_ALL=C sort -u); do
      grep -qxF -- "$help_word" "$work/$tool.words" || missing="$missing $help_word"
    done
    [ -z "$missing" ] || { echo "package_test: $page lacks these words of $tool --help:$missing" >&2; exit 1; }
  done

  # A monitor whose --list names one port, beside the tools being completed.
  printf '#!/bin/sh\n[ "$1" = --list ] && echo "/dev/ttyLW7  serial: stub"\n' >"$work/stub/lanewire-monitor"
  chmod +x "$work/stub/lanewire-monitor"
  : >"$work/host"
  local completions=$prefix/share/bash-completion/completions
  local options
  options=$({ "$prefix/bin/lanewire-monitor" --help | grep -oE '^ +--[a-z-]+' | tr -d ' '; echo --version; } | LC_ALL=C sort -u)
  expect_completion "$completions" "$prefix/bin/lanewire-monitor --" "$options" options
  expect_completion "$completions" "$prefix/bin/lanewire-monitor --pa" "--parity" "an option's rest"
  expect_completion "$completions" "$prefix/bin/lanewire-devsim PORT --parity " "$(printf '%s\n' even mark none odd space)" "--parity's choices"
  expect_completion "$completions" "$prefix/bin/lanewire-monitor PORT --flow x" "xonxoff" "--flow's choices"
  expect_completion "$completions" "$prefix/bin/lanewire-monitor PORT --dtr " "$(printf '%s\n' off on)" "a value named by its choices"
  expect_completion "$completions" "$work/stub/lanewire-monitor " "/dev/ttyLW7" "the ports --list names"
  expect_completion "$completions" "$work/stub/lanewire-devsim " "/dev/ttyLW7" "the simulator's ports"
  expect_completion "$completions" "$work/stub/lanewire-monitor $work/ho" "$work/host" "a port by its path"
  expect_completion "$completions" "$prefix/bin/lanewire-monitor PORT --format " "$(printf '%s\n' hex raw text)" "--format's choices, each with its note"
  expect_completion "$completions" "$prefix/bin/lanewire-monitor PORT --data-bits " "$(printf '%s\n' 5 6 7 8)" "--data-bits' list of numbers"
  expect_completion "$completions" "$work/stub/lanewire-monitor /dev/ttyLW7 " "" "no second port"
  expect_completion "$completions" "$work/stub/lanewire-monitor --baud 9600 --no-time " "/dev/ttyLW7" "a port after options and their values"
  echo "manuals: the pages render without a warning and hold their --help; completion offers options, choices and ports"
}

# expect_completion DIRECTORY "COMMAND LINE" EXPECTED WHAT: what bash offers
# for the line's last word (a line ending in a space: a new word), sorted.
expect_completion() {
  local completions=$1 line=$2 expected=$3 what=$4 offered
  offered=$(bash -c '
    line=$2
    read -r -a words <<<"$line"
    [ "${line% }" != "$line" ] && words+=("")
    command=${words[0]}
    source "$1/${command##*/}"
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    "_$(tr - _ <<<"${command##*/}")"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$completions" "$line" | sed '/^$/d' | LC_ALL=C sort)
  if [ "$offered" != "$expected" ]; then
    echo "package_test: completing '$line' ($what) offers:" >&2
    echo "$offered" >&2
    echo "where it should offer:" >&2
    echo "$expected" >&2
    exit 1
  fi
}

# The "From CMake" block of docs/packages.md, pasted as a host project's
# whole CMakeLists.txt beside a tool.c of its own, configures and builds against the installed
# package: on Linux the program runs, on Windows (cross-built with the
# package's own toolchain file) the DLL lands beside it.
snippet() {
  local work=$PACKAGE_WORK/snippet
  rm -rf "$work"
  mkdir -p "$work/source"
  awk '/^## From CMake/ { section = 1 } section && /^```cmake$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$PACKAGE_SOURCE/../../docs/packages.md" >"$work/source/CMakeLists.txt"
  grep -q 'find_package(lanewire' "$work/source/CMakeLists.txt" ||
    { echo "package_test: no CMake block under \"From CMake\" in docs/packages.md" >&2; exit 1; }
  cat >"$work/source/tool.c" <<'C'
#include <lanewire.h>
#include <stdio.h>
int main(void) {
  printf("lanewire %s: %d\n", LANEWIRE_VERSION_STRING, (int)zqaVekLwCreateFile(0, "no-such-port"));
  return 0;
}
C
  # On Windows with the toolchain file the package carries, as a consumer without this tree does.
  local toolchain=()
  if [ "$PACKAGE_KIND" = windows ]; then
    toolchain=("-DCMAKE_TOOLCHAIN_FILE=$prefix/$libdir/cmake/lanewire/toolchains/mingw-$([ "$name" = lanewire64 ] && echo x86_64 || echo i686).cmake")
  fi
  # -Werror=dev: a block without cmake_minimum_required or project() is refused.
  "$PACKAGE_CMAKE" -S "$work/source" -B "$work/build" -G "$PACKAGE_GENERATOR" -DCMAKE_PREFIX_PATH="$prefix" \
    -Werror=dev "${toolchain[@]}" >"$work/build.log" 2>&1 &&
    "$PACKAGE_CMAKE" --build "$work/build" >>"$work/build.log" 2>&1 ||
    { echo "package_test: the block of docs/packages.md does not build as pasted:" >&2; cat "$work/build.log" >&2; exit 1; }
  if [ "$PACKAGE_KIND" = windows ]; then
    [ -f "$work/build/$name.dll" ] || { echo "package_test: the block did not put $name.dll beside tool.exe" >&2; exit 1; }
    echo "snippet: built tool.exe with $name.dll beside it"
  else
    local said
    said=$(LD_LIBRARY_PATH="$prefix/$libdir" "$work/build/tool")
    [ "$said" = "lanewire $PACKAGE_VERSION: -1" ] || { echo "package_test: the block's tool says '$said'" >&2; exit 1; }
    echo "snippet: $said"
  fi
}

# The project's version changed in CMakeLists.txt alone, in a copy of the
# tree: the header, the soname, the pkg-config file, the CMake package, the
# man pages, the tools' --version and the Windows version resources all
# follow, and the Debian build refuses a changelog that has not.
version() {
  local work=$PACKAGE_WORK/version top=$PACKAGE_SOURCE/../.. bumped=2.3.4
  rm -rf "$work"
  mkdir -p "$work/tree"
  tar -C "$top" --exclude=./build --exclude=./.git --exclude='./python/build' -cf - . | tar -C "$work/tree" -xf -
  sed -i "s/^project(lanewire VERSION [0-9.]*/project(lanewire VERSION $bumped/" "$work/tree/CMakeLists.txt"
  grep -q "^project(lanewire VERSION $bumped " "$work/tree/CMakeLists.txt" ||
    { echo "package_test: no project(lanewire VERSION ...) line to change in CMakeLists.txt" >&2; exit 1; }
  local tree=$work/tree/build/linux
  # Into /usr, as the Debian packages want it.
  (cd "$work/tree" && "$PACKAGE_CMAKE" --preset linux -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >"$work/build.log" 2>&1 &&
    "$PACKAGE_CMAKE" --build --preset linux -j "${LANEWIRE_JOBS:-4}" >>"$work/build.log" 2>&1) ||
    { echo "package_test: the bumped tree does not build:" >&2; tail -n 30 "$work/build.log" >&2; exit 1; }
  local root=$work/root libdir
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
  "$PACKAGE_CMAKE" --install "$tree" --prefix "$root" >/dev/null
  local found=()
  found+=("header $(printf '#include <lanewire.h>\nLANEWIRE_VERSION_STRING LANEWIRE_VERSION_MAJOR LANEWIRE_VERSION_MINOR LANEWIRE_VERSION_PATCH\n' |
    cpp -P -I"$root/include" | tail -n 1)")
  found+=("soname $(readelf -d "$root/$libdir/liblanewire.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')")
  found+=("pkg-config $(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --modversion lanewire)")
  mkdir -p "$work/cmake"
  printf 'cmake_minimum_required(VERSION 3.21)\nproject(v LANGUAGES C)\nfind_package(lanewire REQUIRED)\nmessage(STATUS "lanewire ${lanewire_VERSION}")\n' \
    >"$work/cmake/CMakeLists.txt"
  found+=("cmake $("$PACKAGE_CMAKE" -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$root" | sed -n 's/^-- lanewire //p')")
  found+=("monitor $("$root/bin/lanewire-monitor" --version | tr '\n' ' ' | sed "s|$root/$libdir/||; s/ *$//")")
  found+=("man $(sed -n 's/^\.TH .*"lanewire \([^"]*\)".*/\1/p' "$root/share/man/man1/lanewire-monitor.1")")
  # debian/changelog holds the Debian version by hand: the build refuses one that is not the tree's.
  found+=("debian/rules $(cd "$work/tree" && { debian/rules override_dh_auto_configure 2>&1 >/dev/null || true; } | grep "^debian/changelog says")")
  # The Python wheel, built by the package's own backend with the bumped library.
  found+=("wheel $(basename "$(python3 "$work/tree/python/build_wheel.py" "$tree/bin/liblanewire.so" "$work/wheel")" | cut -d- -f1,2)")
  # The Windows version resources, as the win64 preset configures them.
  (cd "$work/tree" && "$PACKAGE_CMAKE" --preset win64 -DBUILD_TESTING=OFF >>"$work/build.log" 2>&1) ||
    { echo "package_test: the bumped tree does not configure for win64:" >&2; tail -n 30 "$work/build.log" >&2; exit 1; }
  local resource
  for resource in src/version.rc apps/lanewire-monitor.rc apps/lanewire-devsim.rc; do
    found+=("$resource $(sed -n 's/^FILEVERSION //p; s/.*"ProductVersion", "\(.*\)"/\1/p' "$work/tree/build/win64/$resource" | tr '\n' ' ' | sed 's/ $//')")
  done
  local expected=(
    "header \"$bumped\" 2 3 4"
    "soname liblanewire.so.2"
    "pkg-config $bumped"
    "cmake $bumped"
    "monitor lanewire-monitor $bumped (64-bit) library liblanewire.so.2 $bumped"
    "man $bumped"
    "debian/rules debian/changelog says $PACKAGE_VERSION, CMakeLists.txt another version"
    "wheel lanewire-$bumped"
    "src/version.rc 2,3,4,0 $bumped"
    "apps/lanewire-monitor.rc 2,3,4,0 $bumped"
    "apps/lanewire-devsim.rc 2,3,4,0 $bumped")
  if ! diff -u <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${found[@]}"); then
    echo "package_test: after a change of the project's version to $bumped, not all follow (- expected, + found)" >&2
    exit 1
  fi
  rm -rf "$work/tree"
  echo "version: $bumped in CMakeLists.txt alone reaches the header, soname, .pc, CMake package, man pages, the wheel, --version and resources; debian/rules refuses the old changelog"
}

case $step in
  install | archive | consumer | wrong_platform | search | reproducible | wheel | deb | plain | manuals | snippet | version) "$step" ;;
  deb_installed) shift; deb_installed "$@" ;;
  *) echo "usage: package_test.sh install|archive|consumer|wrong_platform|search|reproducible|wheel|deb|plain|manuals|snippet|version" >&2; exit 2 ;;
esac
