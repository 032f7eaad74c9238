#!/usr/bin/env bash
# The library's own capture of a host program that knows nothing of it
# (capture_host_session.h), read back by tshark through the shipped dissector.
#
#   host_capture.sh CASE DISSECTOR HOST_PROGRAM
#
# Under Wine (LANEWIRE_WINEPREFIX set) the program runs through tools/wine-run
# on the bench's pair (LANEWIRE_TEST_PORTS; LANEWIRE_OTHER_PORTS for a second
# process); on Linux it makes its own pty pair. Cases:
#   session        the capture's packets, field by field, in order
#   large          payloads of 300 KiB (and 16 MiB on Linux) cut at the snap length, every packet present
#   two_processes  two programs at once, each with its own file
#   unwritable     a capture path in a missing directory (and /dev/full on Linux): results as without
#   threads        writes from one thread while another pumps: every packet whole
set -uo pipefail
case_name=$1
dissector=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
program=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$PWD/host-capture.XXXX")
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work  # a named mutex of this case's own on Linux
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
  runner=("$here/../../tools/wine-run")
  port_name='COM[0-9]+'
  # What the Windows program is given: the same place by Wine's drive Z:.
  windows_path() { printf 'Z:%s' "${1//\//\\}"; }
else
  runner=()
  port_name='/dev/pts/[0-9]*'
  windows_path() { printf '%s' "$1"; }
fi

# host CAPTURE SIZE OUT [MODE]: the program's results, with LANEWIRE_CAPTURE=CAPTURE (unset when empty).
host() {
  local capture=$1 size=$2 out=$3 mode=${4:-} status
  if [ -n "$capture" ]; then
    LANEWIRE_CAPTURE=$(windows_path "$capture") "${runner[@]}" "$program" "$size" $mode >"$out" 2>&1
  else
    env -u LANEWIRE_CAPTURE "${runner[@]}" "$program" "$size" $mode >"$out" 2>&1
  fi
  status=$?
  sed -i 's/\r$//' "$out"
  [ $status -eq 0 ] || { fail "the host program exited $status"; cat "$out"; }
}

# fields FILE: one line per packet, the port's name as PORT and payloads cut to 32 hex digits.
fields() {
  tshark -r "$1" -X lua_script:"$dissector" -T fields -E separator='|' \
    -e frame.interface_name -e lanewire.record -e lanewire.direction -e lanewire.channel -e lanewire.length \
    -e lanewire.kept -e lanewire.frame_channel -e lanewire.result -e lanewire.written -e lanewire.event -e lanewire.payload \
    2>"$work/tshark.err" | sed -E "s#$port_name#PORT#g; s/\|([0-9a-f]{32})[0-9a-f]+\$/|\1.../"
  local status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || { fail "tshark could not read $1"; cat "$work/tshark.err"; }
}

only_file() {
  local files=("$work"/capture-*.pcapng)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || { fail "not one capture file: ${files[*]}"; return 1; }
  printf '%s' "${files[0]}"
}

# The session's packets: the write, five frames in the order sent, then debug
# mode, the refused close and the real one as events (their length is the
# text's). LARGE: the last payload's size; KEPT: what of it the file keeps
# (empty when whole); HEAD: its first 16 bytes as the host program printed them.
expected_fields() {
  local large=$1 kept=$2 head=$3
  cat <<EXPECTED
PORT|3|1|0|6|||1|6||68656c6c6f0a
PORT|2|0|1|6||1||||68656c6c6f0a
PORT|2|0|0|16||0||||74656d70657261747572653d32312e35
PORT|2|0|0|10||7||||73746174653d69646c65
PORT|2|0|1|3||1||||0000ff
PORT|2|0|0|$large|$kept|0||||$head...
lanewire|4|||-|||||debug mode set to 1|
PORT|4|||-|||||close of PORT not made: debug mode is on|
lanewire|4|||-|||||debug mode set to 0|
PORT|4|||-|||||closed PORT: result 1|
EXPECTED
}

# check_session FILE HOST_OUTPUT KEPT
check_session() {
  local file=$1 out=$2 kept=$3 large head
  read -r large head < <(sed -n 's/^ch0 \([0-9]*\) bytes [0-9a-f]* \([0-9a-f]*\) taken$/\1 \2/p' "$out" | tail -n 1)
  fields "$file" | sed -E 's/^([^|]*\|4\|\|\|)[0-9]+\|/\1-|/' >"$work/fields"
  diff -u <(expected_fields "$large" "$kept" "$head") "$work/fields" || fail "the capture's packets differ"
}

case_session() {
  host "" 300 "$work/without.out"
  host "$work/capture-%p.pcapng" 300 "$work/with.out"
  diff -u "$work/without.out" "$work/with.out" || fail "the capture changed the session's results"
  local file
  file=$(only_file) || return
  check_session "$file" "$work/with.out" ""
  # A second run appends a section of its own.
  LANEWIRE_CAPTURE=$(windows_path "$file") "${runner[@]}" "$program" 300 >/dev/null 2>&1 || fail "the second run failed"
  [ "$(fields "$file" | wc -l)" -eq 20 ] || fail "the appended run's packets are not read after the first's"
}

# Cut to the snap length: 262144 bytes of packet data, 18 of them the
# pseudo-header and the frame header; every packet present.
case_large() {
  local size file
  local sizes=(307200)
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] && sizes+=(16777216)
  for size in "${sizes[@]}"; do
    rm -f "$work"/capture-*.pcapng
    host "$work/capture-%p.pcapng" "$size" "$work/with.out"
    grep -q "^ch0 $size bytes .* taken\$" "$work/with.out" || { fail "the $size-byte payload was not taken"; cat "$work/with.out"; }
    file=$(only_file) || return
    [ "$(capinfos -c -M "$file" | sed -n 's/^Number of packets: *//p')" = 10 ] ||
      { fail "capinfos does not count 10 packets"; capinfos -c "$file"; }
    check_session "$file" "$work/with.out" 262126
    tshark -r "$file" -X lua_script:"$dissector" -Y 'lanewire.kept' -V >"$work/detail" 2>&1
    grep -q "Expert Info (Note/Undecoded): Payload cut at the capture's snap length: 262126 of $size bytes kept" "$work/detail" ||
      fail "no note of the cut payload"
  done
}

case_two_processes() {
  host "" 300 "$work/without.out"
  local other=()
  if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
    other=(env LANEWIRE_TEST_PORTS="${LANEWIRE_OTHER_PORTS:?the second pair}")
  fi
  LANEWIRE_CAPTURE=$(windows_path "$work/capture-%p.pcapng") "${other[@]}" "${runner[@]}" "$program" 300 >"$work/second.out" 2>&1 &
  local second=$!
  host "$work/capture-%p.pcapng" 300 "$work/first.out"
  wait "$second" || fail "the second program exited $?"
  sed -i 's/\r$//' "$work/second.out"
  local files=("$work"/capture-*.pcapng) file
  [ ${#files[@]} -eq 2 ] || { fail "not two capture files: ${files[*]}"; return; }
  for file in "${files[@]}"; do check_session "$file" "$work/first.out" ""; done
  diff -u "$work/without.out" "$work/first.out" || fail "the first program's results differ"
  diff -u "$work/without.out" "$work/second.out" || fail "the second program's results differ"
}

case_unwritable() {
  host "" 300 "$work/without.out"
  local path paths=("$work/none/capture-%p.pcapng")
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] && paths+=(/dev/full)
  for path in "${paths[@]}"; do
    host "$path" 300 "$work/with.out"
    diff -u "$work/without.out" "$work/with.out" || fail "a capture to $path changed the session's results"
  done
  [ ! -e "$work/none" ] || fail "a missing directory was made"
}

# 200 writes of "tick" from one thread while another pumps 200 small frames
# and a large one in: each write's packet and each frame's whole and apart,
# the file read to its end.
case_threads() {
  local size=307200 file
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] && size=4194304
  host "$work/capture-%p.pcapng" "$size" "$work/with.out" threads
  grep -qx "writes 200 of 200, the device got 800 bytes" "$work/with.out" &&
    grep -qx "ch0 200 of 200 small payloads taken" "$work/with.out" && grep -qx "ch0 $size bytes taken" "$work/with.out" ||
    { fail "the session went wrong"; cat "$work/with.out"; }
  file=$(only_file) || return
  fields "$file" >"$work/fields"
  [ "$(grep -c '^PORT|3|1|0|4|||1|4||7469636b$' "$work/fields")" -eq 200 ] || { fail "not 200 whole writes"; cat "$work/fields"; }
  [ "$(grep -c '^PORT|2|0|0|64||0||||[0-9a-f]\{32\}\.\.\.$' "$work/fields")" -eq 200 ] || { fail "not 200 small frames"; cat "$work/fields"; }
  [ "$(grep -c "^PORT|2|0|0|$size|262126|0||||" "$work/fields")" -eq 1 ] || { fail "not one whole large frame"; cat "$work/fields"; }
  [ "$(wc -l <"$work/fields")" -eq 402 ] || { fail "packets beside the writes, the frames and the close"; cat "$work/fields"; }
  [ "$(tshark -r "$file" -X lua_script:"$dissector" -Y 'lanewire.length == 64' -T fields -e lanewire.payload 2>/dev/null | sort -u | wc -l)" -eq 1 ] ||
    fail "the small frames' payloads differ"
  tshark -r "$file" -X lua_script:"$dissector" -V >"$work/detail" 2>&1
  ! grep -q "Malformed\|lanewire.short" "$work/detail" || fail "tshark finds a malformed packet"
}

"case_$case_name"
[ $failures -eq 0 ] && echo "host capture $case_name: ok"
exit $((failures > 0))
