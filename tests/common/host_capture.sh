#!/usr/bin/env bash
# The capture build's own capture of a host program that knows nothing of it
# (capture_host_session.h), read back by tshark through the shipped dissector,
# and the shipped library's lack of one.
#
#   host_capture.sh CASE DISSECTOR HOST_PROGRAM
#
# The program loads the library LANEWIRE_SO (Linux) or LANEWIRE_DLL (Wine)
# names: the capture build for every case but `shipped`. Under Wine
# (LANEWIRE_WINEPREFIX set) the program runs through tools/wine-run on the
# bench's pair (LANEWIRE_TEST_PORTS; LANEWIRE_OTHER_PORTS for a second
# process); on Linux it makes its own pty pair. Cases:
#   session        the capture's packets, field by field, in order
#   large          payloads of 300 KiB (and 16 MiB on Linux) cut at the snap length, every packet present
#   two_processes  two programs at once, each with its own file
#   unwritable     a capture path in a missing directory (and /dev/full on Linux): results as without
#   threads        writes from one thread while another pumps: every packet whole
#   shipped        the shipped library with the variable set: results as without, no file made
# and on Linux, where a capture path is refused for the host's sake:
#   fifo           a FIFO with no reader: the session is not held up
#   reader_gone    a FIFO whose reader leaves after one byte: no SIGPIPE, no capture
#   link           a link to a file or to a missing one: neither is written or made
#   mode           a new capture file is its owner's alone (0600)
#   setuid         (as root) a setuid-root host run by an ordinary user ignores the variable
#   live           tshark follows the growing file through `tail -f` while the host runs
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

case_shipped() {
  host "" 300 "$work/without.out"
  host "$work/capture-%p.pcapng" 300 "$work/with.out"
  diff -u "$work/without.out" "$work/with.out" || fail "the variable changed the session's results"
  local files=("$work"/capture-*)
  [ ! -e "${files[0]}" ] || fail "the shipped library wrote a capture: ${files[*]}"
}

# bounded_host CAPTURE OUT: as host, but a host held up for 60 s fails (124).
bounded_host() {
  local status
  LANEWIRE_CAPTURE=$1 timeout 60 "$program" 300 >"$2" 2>&1
  status=$?
  [ $status -eq 0 ] || { fail "the host program exited $status with the capture at $1"; cat "$2"; }
}

case_fifo() {
  host "" 300 "$work/without.out"
  mkfifo "$work/capture.fifo"
  bounded_host "$work/capture.fifo" "$work/with.out"
  diff -u "$work/without.out" "$work/with.out" || fail "a FIFO for the capture changed the session's results"
}

case_reader_gone() {
  mkfifo "$work/capture.fifo"
  # Reads one byte, then goes: a writer that goes on gets SIGPIPE.
  head -c 1 "$work/capture.fifo" >"$work/read" &
  local reader=$!
  sleep 0.2
  bounded_host "$work/capture.fifo" "$work/with.out"
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null
  [ ! -s "$work/read" ] || fail "the capture wrote into a FIFO"
}

case_link() {
  printf 'keep\n' >"$work/target"
  ln -s "$work/target" "$work/to-file.pcapng"
  ln -s "$work/missing" "$work/to-nothing.pcapng"
  bounded_host "$work/to-file.pcapng" "$work/with.out"
  bounded_host "$work/to-nothing.pcapng" "$work/with.out"
  [ "$(cat "$work/target")" = keep ] || fail "the capture wrote through a link"
  [ ! -e "$work/missing" ] || fail "the capture made a file through a link"
}

case_mode() {
  (umask 022 && bounded_host "$work/capture.pcapng" "$work/with.out")
  [ "$(stat -c %a "$work/capture.pcapng" 2>/dev/null)" = 600 ] ||
    fail "the capture file is not its owner's alone: $(stat -c %a "$work/capture.pcapng" 2>&1)"
}

case_setuid() {
  [ "$(id -u)" -eq 0 ] || { echo "host capture setuid: needs root to make a setuid-root program"; return; }
  local as_user=$here/as_ordinary_user.sh
  chmod 755 "$work"
  cp "$program" "$work/host-setuid"
  cp "$(command -v id)" "$work/id-setuid"
  chmod 4755 "$work/host-setuid" "$work/id-setuid"
  # Proof that this file system honours the set-user-ID bit at all.
  [ "$(cd "$work" && "$as_user" "$work/id-setuid" -u)" = 0 ] || fail "a setuid-root program does not run as root here"
  # A runtime directory of the user's own: taken from the environment, the
  # setuid host would make its named mutex there, as root.
  local account=${LANEWIRE_TEST_USER:-lanewire-test}
  mkdir -m 0700 "$work/user-runtime" && chown "$account:" "$work/user-runtime" || fail "cannot make the user's directory"
  (cd "$work" && XDG_RUNTIME_DIR=$work/user-runtime LANEWIRE_CAPTURE=$work/setuid-%p.pcapng \
    timeout 60 "$as_user" "$work/host-setuid" 300 >"$work/with.out" 2>&1) ||
    { fail "the setuid host exited $?"; cat "$work/with.out"; }
  local files=("$work"/setuid-*)
  [ ! -e "${files[0]}" ] || fail "a setuid host took its capture path from the user: $(ls -l "${files[@]}")"
  # Nor did it leave root's files among the user's own, which would cost the
  # user's later processes their exclusion.
  [ -z "$(find "$work/user-runtime" -user 0 2>/dev/null)" ] ||
    fail "a setuid host left root's files in the user's directory: $(find "$work/user-runtime" -user 0 -ls)"
}

# As docs/host-capture.md shows it for Wireshark: the file followed by tail
# into tshark, which reads each packet as the capture appends it.
case_live() {
  local file=$work/live.pcapng
  : >"$file"
  mkfifo "$work/live.fifo"
  tail -c +1 -f "$file" >"$work/live.fifo" &
  local follower=$!
  timeout 60 tshark -i - -c 10 -X lua_script:"$dissector" -T fields -e lanewire.record \
    <"$work/live.fifo" >"$work/live.out" 2>"$work/tshark.err" &
  local reader=$!
  host "$file" 300 "$work/with.out"
  wait "$reader" || { fail "tshark did not read 10 packets from the followed file ($?)"; cat "$work/tshark.err"; }
  kill "$follower" 2>/dev/null
  wait "$follower" 2>/dev/null
  [ "$(tr '\n' ' ' <"$work/live.out")" = "3 2 2 2 2 2 4 4 4 4 " ] || { fail "tshark read other packets live"; cat "$work/live.out"; }
}

"case_$case_name"
[ $failures -eq 0 ] && echo "host capture $case_name: ok"
exit $((failures > 0))
