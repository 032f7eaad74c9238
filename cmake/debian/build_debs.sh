#!/usr/bin/env bash
# Debian's three packages of a built Linux tree, as Debian ships a library:
#
#   build_debs.sh TREE OUTPUT
#
#   liblanewire<MAJOR>  the shared library in the multiarch folder, with shlibs and
#                       symbols asking for the first version of its soname, and the
#                       ldconfig trigger
#   liblanewire-dev     the header, the .so link, the pkg-config file, the CMake package
#   lanewire-tools      lanewire-monitor, lanewire-devsim, the Wireshark dissector, the
#                       man pages and bash completion
#
# Each package is the install component of its name (the tools' rules in apps/
# name none), installed stripped into /usr, with a copyright file in Debian's
# machine-readable form and a changelog of this version. The tree must have
# been configured with CMAKE_INSTALL_PREFIX=/usr, whose library folder is the
# multiarch one. SOURCE_DATE_EPOCH, when set, dates the changelog.
set -euo pipefail
umask 022

tree=${1:?usage: build_debs.sh TREE OUTPUT}
output=${2:?usage: build_debs.sh TREE OUTPUT}
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..
cache=$tree/CMakeCache.txt

fail() { echo "build_debs: $*" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

[ -f "$cache" ] || fail "$tree is not a configured build tree"
version=$(cached CMAKE_PROJECT_VERSION)
libdir=$(cached CMAKE_INSTALL_LIBDIR)
cmake=$(cached CMAKE_COMMAND)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$libdir" = "lib/$multiarch" ] ||
  fail "the tree's library folder is $libdir, not lib/$multiarch: configure it with -DCMAKE_INSTALL_PREFIX=/usr"
major=${version%%.*}
runtime=liblanewire$major
soname=liblanewire.so.$major
maintainer="the lanewire authors <authors@lanewire.invalid>"
date=$(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")

stage=$output/stage
rm -rf "$stage"
mkdir -p "$stage"
rm -f "$output"/*.deb

# copyright: the licence of the tree, in Debian's machine-readable form.
copyright() {
  local notice
  notice=$(sed -n 's/^Copyright (c) //p' "$top/LICENSE" | head -n 1)
  [ -n "$notice" ] || fail "no copyright line in $top/LICENSE"
  cat <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lanewire
Source: the lanewire source tree

Files: *
Copyright: $notice
License: Expat

License: Expat
COPYRIGHT
  # The licence's text after its title and notice, one space in, empty lines as " .".
  sed -n '/^Permission is hereby granted/,$p' "$top/LICENSE" | sed 's/^$/./; s/^/ /'
}

changelog() {
  cat <<CHANGELOG
lanewire ($version) unstable; urgency=medium

  * lanewire $version: liblanewire.so, its development files, and the
    lanewire-monitor and lanewire-devsim tools.

 -- $maintainer  $date
CHANGELOG
}

# What the ELF files under ROOT need, as dpkg-shlibdeps finds it.
linked_needs() {
  local root=$1 files
  mapfile -t files < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print)
  [ ${#files[@]} -gt 0 ] || return 0
  local work=$stage/shlibdeps
  rm -rf "$work"
  mkdir -p "$work/debian"
  : >"$work/debian/control"
  # (It asks for binaries under debian/PACKAGE, where a source package builds them.)
  (cd "$work" && dpkg-shlibdeps -O "${files[@]}" 2> >(grep -v 'should already be installed in their package' >&2)) |
    sed -n 's/^shlibs:Depends=//p'
}

# package NAME SECTION MULTI-ARCH DEPENDS SYNOPSIS DESCRIPTION COMPONENT...
package() {
  local name=$1 section=$2 multi_arch=$3 depends=$4 synopsis=$5 description=$6
  shift 6
  local root=$stage/$name component
  for component in "$@"; do
    DESTDIR=$root "$cmake" --install "$tree" --prefix /usr --component "$component" --strip >/dev/null
  done
  local doc=$root/usr/share/doc/$name
  mkdir -p "$doc"
  copyright >"$doc/copyright"
  changelog | gzip -9n >"$doc/changelog.gz"
  if [ -d "$root/usr/share/man" ]; then
    find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi
  local needs
  needs=$(linked_needs "$root")
  depends=$(printf '%s,%s' "$needs" "$depends" | tr ',' '\n' | sed 's/^ *//; /^$/d' | paste -sd, - | sed 's/,/, /g')
  mkdir -p "$root/DEBIAN"
  {
    echo "Package: $name"
    echo "Source: lanewire"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f 1)"
    [ -z "$depends" ] || echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Multi-Arch: $multi_arch"
    echo "Description: $synopsis"
    sed 's/^$/./; s/^/ /' <<<"$description"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum) >"$root/DEBIAN/md5sums"
}

# The runtime's own control files: who provides the soname, from which
# version on (its first: the exports are fixed), and the ldconfig trigger.
runtime_control() {
  local root=$stage/$runtime library
  library=$root/usr/$libdir/$soname
  [ -e "$library" ] || fail "no $soname in the runtime package"
  local first=$major.0.0
  echo "liblanewire $major $runtime (>= $first)" >"$root/DEBIAN/shlibs"
  {
    echo "$soname $runtime #MINVER#"
    echo "* Build-Depends-Package: liblanewire-dev"
    readelf --dyn-syms -W "$library" | awk '$5 == "GLOBAL" && $7 != "UND" && $4 == "FUNC" { print " " $8 "@Base '"$first"'" }' |
      LC_ALL=C sort
  } >"$root/DEBIAN/symbols"
  echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
}

about="lanewire gives a host tool a byte link to a device on a serial port: it
opens ports by name, writes the tool's bytes to the device unchanged, and
sorts the frames the device sends into two receive channels."

package "$runtime" libs same "" \
  "byte link to a device on a serial port - shared library" \
  "$about

This package holds the shared library, $soname." \
  "$runtime"
runtime_control

package liblanewire-dev libdevel same "$runtime (= $version)" \
  "byte link to a device on a serial port - development files" \
  "$about

This package holds what a host tool is built with: the header, the link to
the library, its pkg-config file and its CMake package (lanewire::lanewire)." \
  liblanewire-dev

package lanewire-tools electronics foreign "$runtime (>= $version)" \
  "byte link to a device on a serial port - monitor and simulator" \
  "$about

This package holds lanewire-monitor, which watches a port through the
library, sends to it and captures for Wireshark, and lanewire-devsim, which
plays a device from a script, with their manual pages, bash completion and
the Wireshark dissector of the monitor's captures." \
  Unspecified lanewire-tools

package "$runtime-capture" libs same "" \
  "byte link to a device on a serial port - diagnostic capture build" \
  "$about

This package holds the capture build of $soname, a diagnostic drop-in
for the shipped library. Loaded in its place (its folder, lanewire/capture
under the library's, first on LD_LIBRARY_PATH), it records a host tool's
traffic for Wireshark into the file that LANEWIRE_CAPTURE names. Nothing
links against it." \
  "$runtime-capture"

mkdir -p "$output"
for name in "$runtime" "$runtime-capture" liblanewire-dev lanewire-tools; do
  dpkg-deb --root-owner-group -Zxz --build "$stage/$name" "$output/${name}_${version}_$arch.deb" >/dev/null
done
rm -rf "$stage"
ls "$output"/*.deb
