#!/bin/sh
# liblanewire.so defines exactly the six exports in its dynamic symbol table
# and carries its major version in its soname.
set -eu
library=$1
expected='zqaVekLwCloseHandle
zqaVekLwCreateFile
zqaVekLwGetReceiveSize
zqaVekLwReadFile
zqaVekLwSetDebugMode
zqaVekLwWriteFile'
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
  printf 'dynamic symbols defined by %s:\n%s\nexpected:\n%s\n' "$library" "$actual" "$expected" >&2
  exit 1
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$soname" != "liblanewire.so.1" ]; then
  echo "soname of $library: '$soname', expected liblanewire.so.1" >&2
  exit 1
fi
echo "$library: six exports, soname $soname"
