#!/usr/bin/env bash
# The tools under Wine on a virtual null-modem pair (COM5: host, COM6: device).
#
#   run_case.sh CASE BIN_DIR      with LANEWIRE_WINEPREFIX set to the bench's prefix
set -uo pipefail
case_name=$1
bin=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../tools/wine-run
work=$(mktemp -d "$bin/../tools-$case_name.XXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Windows programs end their lines with CR LF; the checks compare plain lines.
strip_cr() { sed -i 's/\r$//' "$@"; }

monitor() { "$run" "$bin/lanewire-monitor.exe" "$@"; }
devsim() { "$run" "$bin/lanewire-devsim.exe" "$@"; }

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
  devsim COM6 "$@" >"$work/device.out" 2>"$work/device.err" &
  device_pid=$!
  await_line "$work/device.out" '^device on COM6'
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
  monitor COM5 --no-time --send '"hello" 0a' --frames 7 --seconds 20 >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status"
  grep -q '^monitoring COM5 through .*lanewire\(64\|32\)\.dll ([36][24]-bit)$' "$work/monitor.out" ||
    fail "no banner naming the port and library"
  sed 1d "$work/monitor.out" >"$work/monitor.shown"
  diff -u "$here/session.expected" "$work/monitor.shown" || fail "monitor output differs"
  sed '$s/ (.*);/ (RATES);/' "$work/device.out" >"$work/device.shown"
  diff -u "$here/session.device.expected" "$work/device.shown" || fail "device output differs"
}

# Generated load on both channels, payloads up to above the driver's queue size:
# every frame arrives, and the monitor's totals match what the device sent.
case_load() {
  start_device --load 40 --size 1-6000 --mix 3:1 --rate 100 --seed 7 --quiet
  monitor COM5 --quiet --no-time --frames 40 --seconds 30 >"$work/monitor.out" 2>&1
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
# The monitor's process is found by its command line: this tree's program with ARGUMENTS.
press_ctrl_c() {
  local pattern windows_pid
  pattern="$(echo "$bin" | tr '/' '.').lanewire-monitor.exe COM5 $1\$"
  windows_pid=$(pgrep -f -- "$pattern" | head -n 1)
  [ -n "$windows_pid" ] || { fail "monitor process not found"; return 1; }
  kill -INT "$windows_pid"
}

# Ctrl-C: the port is closed and the totals printed, and the exit is clean.
case_interrupt() {
  monitor COM5 --no-time --seconds 600 >"$work/monitor.out" 2>&1 &
  local wine_pid=$!
  await_line "$work/monitor.out" '^monitoring COM5' || return
  start_device --load 3 --size 4 --mix 1:2 || return
  finish_device
  for _ in $(seq 200); do
    [ "$(grep -c '^ch[01] 4 bytes' "$work/monitor.out")" -eq 3 ] && break
    sleep 0.05
  done
  press_ctrl_c "--no-time --seconds 600" || { kill "$wine_pid"; return; }
  wait "$wine_pid"
  local status=$?
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status after Ctrl-C"
  tail -n 4 "$work/monitor.out" >"$work/monitor.tail"
  diff -u - "$work/monitor.tail" <<'TOTALS' || fail "no totals after Ctrl-C"
closed: COM5
stopped: interrupted
ch0 total: 1 frames, 4 bytes
ch1 total: 2 frames, 8 bytes
TOTALS
}

# A second Ctrl-C ends the monitor even while the library waits for a payload
# that never completes.
case_second_interrupt() {
  printf '0 "abcdef" truncate=14\n' >"$work/truncated.lws"
  monitor COM5 --seconds 601 >"$work/monitor.out" 2>&1 &
  local wine_pid=$!
  await_line "$work/monitor.out" '^monitoring COM5' || return
  start_device --script "$work/truncated.lws" || return
  finish_device
  sleep 0.3
  press_ctrl_c "--seconds 601" || { kill "$wine_pid"; return; }
  sleep 0.5
  kill -0 "$wine_pid" 2>/dev/null || fail "the first Ctrl-C ended the monitor inside the pump"
  press_ctrl_c "--seconds 601" || { kill "$wine_pid"; return; }
  wait "$wine_pid"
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
  expect_exit 2 "unexpected argument --colour" monitor COM5 --colour
  expect_exit 2 "unexpected argument COM6" monitor COM5 COM6
  expect_exit 2 "--frames needs a value" monitor COM5 --frames
  expect_exit 2 "--seconds: cannot use 'soon'" monitor COM5 --seconds soon
  expect_exit 2 "--send: 'xyz' is not hex bytes" monitor COM5 --send xyz
  expect_exit 2 "cannot read $work/none.bin" monitor COM5 --send-file "$work/none.bin"
  expect_exit 2 "--send: 'abc' has an odd number of hex digits" monitor COM5 --send '"ok" abc'
  # The system's reason (in Wine's wording), read before anything else can overwrite it.
  expect_exit 1 "cannot open COM9: File not found. (error 2)" monitor COM9
  expect_exit 1 "cannot load nowhere.dll: Module not found. (error 126)" monitor COM5 --library nowhere.dll
  expect_exit 3 "" monitor COM5 --quiet --frames 1 --seconds 0.3
  expect_exit 0 "" monitor COM5 --quiet --seconds 0.2
  expect_exit 2 "usage: lanewire-devsim PORT" devsim
  expect_exit 2 "--size, --mix, --rate and --seed shape --load" devsim COM6 --size 5
  expect_exit 2 "--script and --load do not go together" devsim COM6 --script "$work/faulty.lws" --load 1
  expect_exit 2 "--mix: cannot use '0:0'" devsim COM6 --load 1 --mix 0:0
  expect_exit 2 "$work/faulty.lws:2: delay 'later' is not a duration" devsim COM6 --script "$work/faulty.lws"
  expect_exit 2 "$work/faulty.lws:4: unterminated string" devsim COM6 --script "$work/faulty.lws"
  expect_exit 1 "cannot open COM9: File not found. (error 2)" devsim COM9 --load 1
  expect_exit 1 "line 1: waited 200 ms for 1 byte from the host, got 0" devsim COM6 --script "$work/waits.lws"
}

"case_$case_name" "${@:3}"
[ $failures -eq 0 ] && echo "$case_name: passed"
exit $((failures > 0))
