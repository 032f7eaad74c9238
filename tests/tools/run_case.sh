#!/usr/bin/env bash
# The tools on a null-modem pair: the Windows programs under Wine (COM5: host,
# COM6: device), or the Linux programs on a pty pair the case makes itself.
#
#   run_case.sh CASE BIN_DIR      Wine: with LANEWIRE_WINEPREFIX set to the bench's prefix
set -uo pipefail
case_name=$1
bin=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$bin/../tools-$case_name.XXXX")
failures=0

if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
  runner=("$here/../../tools/wine-run")
  suffix=.exe
  host=COM5 device=COM6 missing_port=COM9
  library_pattern='lanewire\(64\|32\)\.dll ([36][24]-bit)'
  # The system's reasons in Wine's wording.
  no_such_port="File not found. (error 2)"
  missing_library=nowhere.dll no_such_library="Module not found. (error 126)"
  foreign_library=kernel32.dll
  second_signal=INT
  trap 'rm -rf "$work"' EXIT
else
  runner=()
  suffix=
  host=$work/host device=$work/device missing_port=$work/none
  library_pattern='/liblanewire\.so\.1 ([36][24]-bit)'
  no_such_port="No such file or directory (errno 2)"
  missing_library=$work/nowhere.so no_such_library="cannot open shared object file: No such file or directory"
  foreign_library=libm.so.6
  second_signal=TERM
  # The case's own named mutex, so a pump waiting in another case stalls none of this one's.
  export XDG_RUNTIME_DIR=$work
  # The device's end starts in a terminal's cooked defaults, as a fresh port does: the simulator makes it raw.
  socat pty,raw,echo=0,link="$host" pty,link="$device" </dev/null >/dev/null 2>&1 &
  socat_pid=$!
  trap 'kill "$socat_pid"; rm -rf "$work"' EXIT
  for _ in $(seq 100); do
    [ -e "$host" ] && [ -e "$device" ] && break
    sleep 0.05
  done
  [ -e "$host" ] && [ -e "$device" ] || { echo "FAIL: socat made no pty pair"; exit 1; }
fi

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Windows programs end their lines with CR LF; the checks compare plain lines.
strip_cr() { sed -i 's/\r$//' "$@"; }

monitor() { "${runner[@]}" "$bin/lanewire-monitor$suffix" "$@"; }
devsim() { "${runner[@]}" "$bin/lanewire-devsim$suffix" "$@"; }

# The expected outputs name the Wine ports.
with_ports() { sed "s|COM5|$host|; s|COM6|$device|" "$1"; }

# Waits until FILE has a line matching PATTERN (the tools flush each line).
await_line() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no line '$2' in $1:"; cat "$1"
  return 1
}

# Starts the device simulator in the background with these arguments, once it has the port open.
start_device() {
  devsim "$device" "$@" >"$work/device.out" 2>"$work/device.err" &
  device_pid=$!
  await_line "$work/device.out" "^device on $device"
}

finish_device() {
  wait "$device_pid"
  local status=$?
  strip_cr "$work/device.out" "$work/device.err"
  [ $status -eq 0 ] || { fail "device simulator exited $status"; cat "$work/device.err"; }
}

# The monitor's exact output for a known session, and the device's side of it.
case_session() {
  start_device --script "$here/session.lws"
  monitor "$host" --no-time --send '"hello" 0a' --frames 7 --seconds 20 >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status"
  grep -q "^monitoring $host through .*$library_pattern\$" "$work/monitor.out" ||
    fail "no banner naming the port and library"
  sed 1d "$work/monitor.out" >"$work/monitor.shown"
  with_ports "$here/session.expected" | diff -u - "$work/monitor.shown" || fail "monitor output differs"
  sed '$s/ (.*);/ (RATES);/' "$work/device.out" >"$work/device.shown"
  with_ports "$here/session.device.expected" | diff -u - "$work/device.shown" || fail "device output differs"
}

# Generated load on both channels, payloads up to above the driver's queue size:
# every frame arrives, and the monitor's totals match what the device sent.
case_load() {
  start_device --load 40 --size 1-6000 --mix 3:1 --rate 100 --seed 7 --quiet
  monitor "$host" --quiet --no-time --frames 40 --seconds 30 >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status"
  local sent payload
  sent=$(sed -n 's/^sent 40 frames, \([0-9]*\) bytes.*/\1/p' "$work/device.out")
  [ -n "$sent" ] || { fail "no device summary"; cat "$work/device.out"; return; }
  payload=$((sent - 40 * 12))
  local ch0 ch1
  ch0=$(sed -n 's/^ch0 total: 30 frames, \([0-9]*\) bytes$/\1/p' "$work/monitor.out")
  ch1=$(sed -n 's/^ch1 total: 10 frames, \([0-9]*\) bytes$/\1/p' "$work/monitor.out")
  [ -n "$ch0" ] && [ -n "$ch1" ] && [ $((ch0 + ch1)) -eq $payload ] ||
    { fail "monitor totals do not add up to the $payload payload bytes sent"; cat "$work/monitor.out"; }
  [ "$(wc -l <"$work/monitor.out")" -eq 3 ] || fail "quiet mode printed more than the totals"
}

# Wine turns SIGINT to the Windows process (not to its launcher) into Ctrl-C.
# The monitor's process is found by its command line: this tree's program with
# ARGUMENTS, sent SIGNAL (default INT; on Linux SIGTERM counts as Ctrl-C too).
press_ctrl_c() {
  local pattern pid
  pattern="$(echo "$bin" | tr '/' '.').lanewire-monitor$suffix $host $1\$"
  pid=$(pgrep -f -- "$pattern" | head -n 1)
  [ -n "$pid" ] || { fail "monitor process not found"; return 1; }
  kill -"${2:-INT}" "$pid"
}

# Ctrl-C: the port is closed and the totals printed, and the exit is clean.
case_interrupt() {
  monitor "$host" --no-time --seconds 600 >"$work/monitor.out" 2>&1 &
  local monitor_pid=$!
  await_line "$work/monitor.out" "^monitoring $host" || return
  start_device --load 3 --size 4 --mix 1:2 || return
  finish_device
  for _ in $(seq 200); do
    [ "$(grep -c '^ch[01] 4 bytes' "$work/monitor.out")" -eq 3 ] && break
    sleep 0.05
  done
  press_ctrl_c "--no-time --seconds 600" || { kill "$monitor_pid"; return; }
  wait "$monitor_pid"
  local status=$?
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status after Ctrl-C"
  tail -n 4 "$work/monitor.out" >"$work/monitor.tail"
  diff -u - "$work/monitor.tail" <<TOTALS || fail "no totals after Ctrl-C"
closed: $host
stopped: interrupted
ch0 total: 1 frames, 4 bytes
ch1 total: 2 frames, 8 bytes
TOTALS
}

# A second Ctrl-C ends the monitor even while the library waits for a payload
# that never completes.
case_second_interrupt() {
  printf '0 "abcdef" truncate=14\n' >"$work/truncated.lws"
  monitor "$host" --seconds 601 >"$work/monitor.out" 2>&1 &
  local monitor_pid=$!
  await_line "$work/monitor.out" "^monitoring $host" || return
  start_device --script "$work/truncated.lws" || return
  finish_device
  sleep 0.3
  press_ctrl_c "--seconds 601" || { kill "$monitor_pid"; return; }
  sleep 0.5
  kill -0 "$monitor_pid" 2>/dev/null || fail "the first Ctrl-C ended the monitor inside the pump"
  press_ctrl_c "--seconds 601" "$second_signal" || { kill "$monitor_pid"; return; }
  wait "$monitor_pid"
  local status=$?
  [ $status -eq 130 ] || fail "monitor exited $status after a second Ctrl-C, not 130"
}

# Runs one command line and checks its exit status and a piece of its error output.
expect_exit() {
  local expected=$1 message=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  strip_cr "$work/err"
  [ $status -eq "$expected" ] || fail "'${*:2}' exited $status, not $expected"
  [ -z "$message" ] || grep -qF -- "$message" "$work/err" || { fail "'${*:2}': no '$message' in:"; cat "$work/err"; }
}

case_exit_codes() {
  printf '0 "fine"\ndelay later\n\n1 "open\n' >"$work/faulty.lws"
  printf 'receive 1 timeout=200ms\n' >"$work/waits.lws"
  expect_exit 2 "usage: lanewire-monitor PORT" monitor
  expect_exit 2 "unexpected argument --colour" monitor "$host" --colour
  expect_exit 2 "unexpected argument $device" monitor "$host" "$device"
  expect_exit 2 "--frames needs a value" monitor "$host" --frames
  expect_exit 2 "--seconds: cannot use 'soon'" monitor "$host" --seconds soon
  expect_exit 2 "--send: 'xyz' is not hex bytes" monitor "$host" --send xyz
  expect_exit 2 "cannot read $work/none.bin" monitor "$host" --send-file "$work/none.bin"
  expect_exit 2 "--send: 'abc' has an odd number of hex digits" monitor "$host" --send '"ok" abc'
  # The system's reason, read before anything else can overwrite it.
  expect_exit 1 "cannot open $missing_port: $no_such_port" monitor "$missing_port"
  expect_exit 1 "cannot load $missing_library: $no_such_library" monitor "$host" --library "$missing_library"
  expect_exit 1 "cannot load $foreign_library: it has no export zqaVekLwCloseHandle" monitor "$host" --library "$foreign_library"
  expect_exit 3 "" monitor "$host" --quiet --frames 1 --seconds 0.3
  expect_exit 0 "" monitor "$host" --quiet --seconds 0.2
  expect_exit 2 "usage: lanewire-devsim PORT" devsim
  expect_exit 2 "--size, --mix, --rate and --seed shape --load" devsim "$device" --size 5
  expect_exit 2 "--script and --load do not go together" devsim "$device" --script "$work/faulty.lws" --load 1
  expect_exit 2 "--mix: cannot use '0:0'" devsim "$device" --load 1 --mix 0:0
  expect_exit 2 "$work/faulty.lws:2: delay 'later' is not a duration" devsim "$device" --script "$work/faulty.lws"
  expect_exit 2 "$work/faulty.lws:4: unterminated string" devsim "$device" --script "$work/faulty.lws"
  expect_exit 1 "cannot open $missing_port: $no_such_port" devsim "$missing_port" --load 1
  expect_exit 1 "line 1: waited 200 ms for 1 byte from the host, got 0" devsim "$device" --script "$work/waits.lws"
  # On Linux the device's end must be a terminal, whose line can be made raw.
  [ -n "${LANEWIRE_WINEPREFIX:-}" ] ||
    expect_exit 1 "cannot open /dev/null: Inappropriate ioctl for device (errno 25)" devsim /dev/null --load 1
}

source "$here/capture_cases.sh"

"case_$case_name" "${@:3}"
[ $failures -eq 0 ] && echo "$case_name: passed"
exit $((failures > 0))
