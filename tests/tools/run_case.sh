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
  # A second pair, for a second monitor.
  other_host=COM7 other_device=COM8
  library_pattern='lanewire\(64\|32\)\.dll ([36][24]-bit)'
  # The system's reasons in Wine's wording.
  no_such_port="File not found. (error 2)"
  missing_library=nowhere.dll no_such_library="Module not found. (error 126)"
  foreign_library=kernel32.dll
  second_signal=INT
  is_directory="Permission denied (errno 13)"
  not_a_line="Invalid handle. (error 6)"
  # A rate the bench's driver cannot make: it keeps another, which the read-back finds.
  refused_baud="12345 baud 8N1: the port kept"
  bench_dir=$(dirname "$LANEWIRE_WINEPREFIX")
  # The other bitness's DLL, from its own build tree beside this one.
  case $bin in
    */win64/bin) foreign_bits=32 ;;
    *) foreign_bits=64 ;;
  esac
  other_dll=$bin/../../win$foreign_bits/bin/lanewire$foreign_bits.dll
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
  is_directory="Is a directory (errno 21)"
  not_a_line="Inappropriate ioctl for device (errno 25)"
  refused_baud="12345 baud: Invalid argument (errno 22)"
  # The case's own named mutex, so a pump waiting in another case stalls none of this one's.
  export XDG_RUNTIME_DIR=$work
  # The device's end starts in a terminal's cooked defaults, as a fresh port does: the simulator makes it raw.
  other_host=$work/other-host other_device=$work/other-device
  socat pty,raw,echo=0,link="$host" pty,link="$device" </dev/null >/dev/null 2>&1 &
  socat_pid=$!
  socat_other_pid=
  if [ "$case_name" = mutex_held ]; then
    socat pty,raw,echo=0,link="$other_host" pty,link="$other_device" </dev/null >/dev/null 2>&1 &
    socat_other_pid=$!
  fi
  trap 'kill "$socat_pid" $socat_other_pid 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do
    [ -e "$host" ] && [ -e "$device" ] && { [ -z "$socat_other_pid" ] || [ -e "$other_device" ]; } && break
    sleep 0.05
  done
  [ -e "$host" ] && [ -e "$device" ] || { echo "FAIL: socat made no pty pair"; exit 1; }
fi

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The bench's ports are shared by the cases, one after another. A program the
# case before ended (killed inside a pump call, say) can still hold its port
# for a moment while Wine tears it down: an open then fails ("access denied"),
# which once made a case fail for no fault. Each case waits until both ports
# open before it starts, and sets both back to 8N1 without flow control, as a
# case before may have left them otherwise, and drops what it left unread.
await_free_ports() {
  local tries line=(--baud 115200 --data-bits 8 --dtr on --rts on --no-reset)
  for tries in $(seq 50); do
    "${runner[@]}" "$bin/lanewire-monitor$suffix" "$host" --quiet --seconds 0 --flush "${line[@]}" >/dev/null 2>&1 &&
      "${runner[@]}" "$bin/lanewire-devsim$suffix" "$device" --quiet --linger 0 "${line[@]}" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAIL: $host and $device stayed busy"
  exit 1
}
[ -z "${LANEWIRE_WINEPREFIX:-}" ] || await_free_ports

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
  start_device --load 40 --size 1-6000 --mix 3:1 --rate 100 --seed 7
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
  signal_tool monitor "$host $1" "${2:-INT}"
}

# The same for TOOL (monitor, devsim) run with ARGUMENTS.
signal_tool() {
  local pattern pid
  pattern="$(echo "$bin" | tr '/' '.').lanewire-$1$suffix $2\$"
  pid=$(pgrep -f -- "$pattern" | head -n 1)
  [ -n "$pid" ] || { fail "$1 process not found"; return 1; }
  kill -"$3" "$pid"
}

# Waits up to SECONDS for the background process PID and returns its status;
# one still running then is killed and fails the case (WHAT names it), so a
# fault that makes a tool hang fails in seconds, not at ctest's timeout.
wait_bounded() {
  local pid=$1 limit=$2 what=$3
  for _ in $(seq $((limit * 20))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$what still running after $limit s"
    kill -KILL "$pid"
  fi
  wait "$pid"
}

# Seconds since the epoch, to the millisecond.
now() { date +%s.%3N; }
# Whether the seconds from START to now are fewer than LIMIT.
faster_than() { awk -v s="$1" -v e="$(now)" -v l="$2" 'BEGIN { exit !(e - s < l) }'; }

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
ch0 total: 1 frame, 4 bytes
ch1 total: 2 frames, 8 bytes
TOTALS
}

# The first Ctrl-C ends the monitor promptly even while the library waits for
# a payload that never completes, saying that it stops; a second one, while it
# still gives that pump call a moment, ends it at once.
case_second_interrupt() {
  printf '0 "abcdef" truncate=14\n' >"$work/truncated.lws"
  local first
  for first in alone followed; do
    monitor "$host" --seconds 601 >"$work/monitor.out" 2>&1 &
    local monitor_pid=$!
    await_line "$work/monitor.out" "^monitoring $host" || return
    start_device --script "$work/truncated.lws" || return
    finish_device
    await_line "$work/monitor.out" "waiting 1.0 s inside the library" || { kill "$monitor_pid"; return; }
    local start
    start=$(now)
    press_ctrl_c "--seconds 601" || { kill "$monitor_pid"; return; }
    if [ $first = followed ]; then
      sleep 0.2
      press_ctrl_c "--seconds 601" "$second_signal" || { kill "$monitor_pid"; return; }
    fi
    wait_bounded "$monitor_pid" 10 "the monitor, after Ctrl-C inside a pump call,"
    local status=$?
    strip_cr "$work/monitor.out"
    faster_than "$start" 5 || fail "the monitor took more than 5 s to stop after Ctrl-C inside a pump call"
    grep -q "stopping (Ctrl-C again quits at once)" "$work/monitor.out" || fail "the first Ctrl-C did not say it stops"
    if [ $first = alone ]; then
      [ $status -eq 0 ] || fail "monitor exited $status after one Ctrl-C inside a pump call, not 0"
      grep -q "^stopped: interrupted" "$work/monitor.out" || { fail "no totals after one Ctrl-C"; cat "$work/monitor.out"; }
    else
      [ $status -eq 130 ] || fail "monitor exited $status after a second Ctrl-C, not 130"
    fi
  done
}

# With --echo, what the host wrote is shown before the echo that answers it.
case_echo_order() {
  start_device --echo 1 --linger 20s || return
  monitor "$host" --no-time --send '"ping"' --frames 1 --seconds 20 >"$work/monitor.out" 2>&1
  local status=$?
  signal_tool devsim "$device --echo 1 --linger 20s" INT
  finish_device
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || { fail "monitor exited $status"; cat "$work/monitor.out"; }
  grep -q "|ping|" "$work/monitor.out" || fail "no echo reached the monitor"
  sed -n 2,4p "$work/device.out" >"$work/device.shown"
  diff -u - "$work/device.shown" <<SHOWN || fail "the echo is not shown after what it answers"
<- 4 bytes
  0000  70 69 6e 67                                       |ping|
-> ch1 4 bytes (echo)
SHOWN
}

# --format raw: the payload's bytes alone on standard output, untranslated
# (no CR before LF on Windows), everything else on standard error.
case_raw_display() {
  printf 'receive 1 timeout=60s\n0 "one\\ntwo\\r\\n" 00 ff\n' >"$work/raw.lws"
  start_device --script "$work/raw.lws" || return
  monitor "$host" --format raw --send 00 --frames 1 --seconds 20 >"$work/monitor.out" 2>"$work/monitor.err"
  local status=$?
  finish_device
  [ $status -eq 0 ] || { fail "monitor exited $status"; cat "$work/monitor.err"; }
  printf 'one\ntwo\r\n\000\377' | cmp - "$work/monitor.out" || { fail "raw output differs:"; od -c "$work/monitor.out"; }
  grep -q "^stopped: frame limit reached" "$work/monitor.err" || fail "no totals on standard error"
}

# A header announcing about 4 GiB: the monitor keeps its --seconds while the
# library waits inside a pump call, and says what that call waits for.
case_stuck_payload() {
  printf '0 "abc" corrupt=8,9,10,11\n' >"$work/stuck.lws"
  local start
  start=$(now)
  monitor "$host" --seconds 3 >"$work/monitor.out" 2>&1 &
  local monitor_pid=$!
  await_line "$work/monitor.out" "^monitoring $host" || return
  start_device --script "$work/stuck.lws" || return
  finish_device
  wait_bounded "$monitor_pid" 15 "the monitor, with --seconds 3,"
  local status=$?
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status"
  # Its start under Wine aside, 3 s and a moment: the library alone would hold it 30 s.
  faster_than "$start" 10 || fail "--seconds 3 took 10 s or more with a pump call waiting"
  grep -q "waiting 1.0 s inside the library for the rest of a frame" "$work/monitor.out" ||
    { fail "no note of the wait"; cat "$work/monitor.out"; }
  grep -q "left a pump call waiting inside the library" "$work/monitor.out" || fail "no note of the pump call left"
  grep -q "^stopped: time limit reached" "$work/monitor.out" || fail "no totals"
}

# Bytes left on the port by an earlier run (part of a frame): --flush discards
# them, so the stream is aligned on the first frame sent after the start.
case_stale_input() {
  printf '0 "abcdef" truncate=7\nreceive 1 timeout=60s\n0 "fresh"\n' >"$work/stale.lws"
  start_device --script "$work/stale.lws" || return
  await_line "$work/device.out" "cut to 7 of its 18" || return
  sleep 0.3
  monitor "$host" --flush --send 00 --no-time --frames 1 --seconds 20 >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || { fail "monitor exited $status"; cat "$work/monitor.out"; }
  grep -q "|fresh|" "$work/monitor.out" || { fail "the fresh frame did not arrive whole"; cat "$work/monitor.out"; }
}

# One monitor's pump call waits for a frame that never completes, holding the
# library's named mutex; a second monitor, on another port, says that its own
# pump call waits for that mutex, held by another process.
case_mutex_held() {
  printf '0 "abc" corrupt=8,9,10,11\n' >"$work/stuck.lws"
  monitor "$other_host" --seconds 12 >"$work/holder.out" 2>&1 &
  local holder_pid=$!
  await_line "$work/holder.out" "^monitoring $other_host" || { kill "$holder_pid"; return; }
  devsim "$other_device" --script "$work/stuck.lws" --quiet >/dev/null 2>&1 || fail "the other device failed"
  await_line "$work/holder.out" "waiting 1.0 s inside the library for the rest of a frame" || { kill "$holder_pid"; return; }
  monitor "$host" --seconds 3 >"$work/monitor.out" 2>&1
  local status=$?
  strip_cr "$work/monitor.out"
  [ $status -eq 0 ] || fail "monitor exited $status"
  grep -q "waiting 1.0 s for the library's named mutex: another process holds it" "$work/monitor.out" ||
    { fail "no note of the mutex held elsewhere"; cat "$work/monitor.out"; }
  wait "$holder_pid"
}

# The line pulled under a running monitor: reported, and the monitor ends with status 1.
case_pulled_line() {
  monitor "$host" --seconds 20 >"$work/monitor.out" 2>&1 &
  local monitor_pid=$! start
  await_line "$work/monitor.out" "^monitoring $host" || return
  sleep 0.5
  start=$(now)
  if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
    "$here/../../tools/testbench" unplug "$bench_dir" "$host"
  else
    kill "$socat_pid"
  fi
  wait_bounded "$monitor_pid" 10 "the monitor, its line pulled,"
  local status=$?
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] || "$here/../../tools/testbench" plug "$bench_dir" "$host:$device"
  strip_cr "$work/monitor.out"
  [ $status -eq 1 ] || fail "monitor exited $status after the line was pulled, not 1"
  faster_than "$start" 5 || fail "the monitor took 5 s or more to see the line go"
  grep -q "^lanewire-monitor: lost $host: " "$work/monitor.out" || { fail "no report of the lost line"; cat "$work/monitor.out"; }
  grep -q "^stopped: line lost" "$work/monitor.out" || fail "no totals"
}

# A device writing to a line nobody reads blocks; the first SIGINT or SIGTERM
# still ends it promptly, and it says what it had sent.
case_blocked_write() {
  start_device --load 3 --size 70000 || return
  sleep 1.5
  kill -0 "$device_pid" 2>/dev/null || { fail "the device did not block on a line nobody reads"; return; }
  local start
  start=$(now)
  signal_tool devsim "$device --load 3 --size 70000" "$second_signal" || return
  wait_bounded "$device_pid" 10 "the device, signalled inside a write,"
  local status=$?
  strip_cr "$work/device.out" "$work/device.err"
  [ $status -eq 0 ] || fail "device simulator exited $status after one signal, not 0"
  faster_than "$start" 5 || fail "the device took 5 s or more to stop inside a write"
  grep -q "stopped inside a write: [0-9]* of its 70012 bytes went out" "$work/device.err" ||
    { fail "no note of the write cut short"; cat "$work/device.err"; }
  grep -q "^sent [0-9]* frames\?, [0-9]* bytes" "$work/device.out" || { fail "no summary"; cat "$work/device.out"; }
  # Tens of kilobytes still wait in the bench's pair for a reader that never
  # comes; the cases after this one get a fresh pair.
  if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
    "$here/../../tools/testbench" unplug "$bench_dir" "$host"
    "$here/../../tools/testbench" plug "$bench_dir" "$host:$device"
  fi
}

# Runs one command line and checks its exit status and a piece of its output:
# standard error's when it fails, standard output's when it succeeds.
expect_exit() {
  local expected=$1 message=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  strip_cr "$work/out" "$work/err"
  local shown=$work/err
  [ "$expected" -ne 0 ] || shown=$work/out
  # A wrong status shows what the tool said: a failure is never silent.
  [ $status -eq "$expected" ] || { fail "'${*:2}' exited $status, not $expected; it said:"; cat "$work/out" "$work/err"; }
  [ -z "$message" ] || grep -qF -- "$message" "$shown" || { fail "'${*:2}': no '$message' in:"; cat "$shown"; }
}

# Every bad argument of both tools, with its exit status and message: a
# refusal, never a crash, a wrapped number or a silent success.
case_exit_codes() {
  local nines
  nines=$(printf '9%.0s' $(seq 400))
  printf '0 "fine"\ndelay later\n\n1 "open\n' >"$work/faulty.lws"
  printf 'receive 1 timeout=200ms\n' >"$work/waits.lws"
  printf 'delay %s\n' "$nines" >"$work/long.lws"
  printf '\xef\xbb\xbf0 "marked"\n' >"$work/marked.lws"
  echo "not a port" >"$work/file.txt"
  local file_port=$work/file.txt
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] || file_port="Z:$(echo "$work/file.txt" | tr / '\\')"
  expect_exit 2 "usage: lanewire-monitor PORT" monitor
  expect_exit 0 "usage: lanewire-monitor PORT" monitor --help
  expect_exit 0 "usage: lanewire-monitor PORT" monitor -h
  expect_exit 0 "library " monitor --version
  expect_exit 2 "unexpected argument --colour" monitor "$host" --colour
  expect_exit 2 "unexpected argument $device" monitor "$host" "$device"
  expect_exit 2 "--frames needs a value" monitor "$host" --frames
  expect_exit 2 "--quiet takes no value" monitor "$host" --quiet=yes
  expect_exit 2 "--seconds: cannot use 'soon'" monitor "$host" --seconds soon
  expect_exit 2 "--seconds: cannot use '9999999999999999999999999999999999999999...'" monitor "$host" --seconds "$nines"
  expect_exit 2 "--baud: cannot use '4294967296'" monitor "$host" --baud 4294967296
  expect_exit 2 "--baud: cannot use '4295082496'" monitor "$host" --baud=4295082496
  expect_exit 2 "--baud: cannot use '0'" monitor "$host" --baud 0
  expect_exit 2 "--data-bits: cannot use '9' (5 to 8)" monitor "$host" --data-bits 9
  expect_exit 2 "--parity: cannot use 'oddish' (none|odd|even|mark|space)" monitor "$host" --parity oddish
  expect_exit 2 "--stop-bits: cannot use '3' (1|1.5|2)" monitor "$host" --stop-bits 3
  expect_exit 2 "--rts and --flow rtscts do not go together" monitor "$host" --flow rtscts --rts on
  expect_exit 2 "--format: cannot use 'html' (hex|text|raw)" monitor "$host" --format html
  expect_exit 2 "--send: 'xyz' is not hex bytes" monitor "$host" --send xyz
  expect_exit 2 "cannot read $work/none.bin: No such file or directory (errno 2)" monitor "$host" --send-file "$work/none.bin"
  expect_exit 2 "cannot read $work: $is_directory" monitor "$host" --send-file "$work"
  expect_exit 2 "--send: 'abc' has an odd number of hex digits" monitor "$host" --send '"ok" abc'
  # The system's reason, read before anything else can overwrite it.
  expect_exit 1 "cannot open $missing_port: $no_such_port" monitor "$missing_port"
  expect_exit 1 "cannot load $missing_library: $no_such_library" monitor "$host" --library "$missing_library"
  expect_exit 1 "cannot load $foreign_library: it has no export zqaVekLwCloseHandle" monitor "$host" --library "$foreign_library"
  expect_exit 1 "$file_port is not a serial port or terminal: $not_a_line" monitor "$file_port"
  expect_exit 1 "cannot set $host to $refused_baud" monitor "$host" --baud 12345 --seconds 0.2
  expect_exit 3 "" monitor "$host" --quiet --frames=1 --seconds=0.3
  # A pty keeps 8 data bits and no parity whatever it is told (under Wine too, whose driver reads the pty back).
  expect_exit 1 "cannot set $host to 9600 baud 7E2: the port kept 8 data bits and no parity" \
    monitor "$host" --quiet --seconds 0.2 --baud 9600 --data-bits 7 --parity even --stop-bits 2
  expect_exit 2 "usage: lanewire-devsim PORT" devsim
  expect_exit 0 "usage: lanewire-devsim PORT" devsim --help
  expect_exit 0 "lanewire-devsim 1.0.0" devsim --version
  expect_exit 2 "--size, --mix, --rate and --seed shape --load" devsim "$device" --size 5
  expect_exit 2 "--script and --load do not go together" devsim "$device" --script "$work/faulty.lws" --load 1
  expect_exit 2 "--mix: cannot use '0:0'" devsim "$device" --load 1 --mix 0:0
  expect_exit 2 "--linger: cannot use '9999999999999999999999999999999999999999...'" devsim "$device" --linger "$nines"
  expect_exit 2 "--baud: cannot use '4294967296'" devsim "$device" --baud 4294967296
  expect_exit 2 "$work/faulty.lws:2: delay 'later' is not a duration" devsim "$device" --script "$work/faulty.lws"
  expect_exit 2 "$work/faulty.lws:4: unterminated string" devsim "$device" --script "$work/faulty.lws"
  expect_exit 2 "$work/long.lws:1: delay '9999999999999999999999999999999999999999...' is not a duration" \
    devsim "$device" --script "$work/long.lws"
  expect_exit 2 "cannot read $work: $is_directory" devsim "$device" --script "$work"
  expect_exit 1 "cannot open $missing_port: $no_such_port" devsim "$missing_port" --load 1
  expect_exit 1 "cannot open $file_port: $not_a_line" devsim "$file_port" --load 1
  expect_exit 1 "cannot set $device to $refused_baud" devsim "$device" --baud 12345 --load 1
  expect_exit 1 "$work/waits.lws:1: waited 200 ms for 1 byte from the host, got 0" devsim "$device" --script "$work/waits.lws"
  # A byte-order mark before the first line is skipped; --quiet leaves the summary alone.
  expect_exit 0 "sent 1 frame, 18 bytes" devsim "$device" --script "$work/marked.lws" --quiet
  [ "$(wc -l <"$work/out")" -eq 1 ] || { fail "devsim --quiet printed more than its summary:"; cat "$work/out"; }
  if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
    if [ -f "$other_dll" ]; then
      expect_exit 1 "lanewire$foreign_bits.dll is a $foreign_bits-bit DLL; this is the $((96 - foreign_bits))-bit monitor: use the $foreign_bits-bit build's monitor" \
        monitor "$host" --library "$other_dll"
    else
      echo "note: no $other_dll built; the wrong-bitness case is left out"
    fi
  else
    expect_exit 2 "cannot read /proc/self/mem: Input/output error (errno 5)" devsim "$device" --script /proc/self/mem
    expect_exit 1 "cannot open /dev/null: $not_a_line" devsim /dev/null --load 1
    expect_exit 1 "/dev/null is not a serial port or terminal: $not_a_line" monitor /dev/null
    expect_exit 1 "cannot set $host to 1.5 stop bits (a Linux line has 1 or 2): Invalid argument (errno 22)" \
      monitor "$host" --stop-bits 1.5
    # A pty has no modem lines; Linux sizes a line's queue itself.
    expect_exit 1 "cannot set $host to DTR on: Inappropriate ioctl for device (errno 25)" monitor "$host" --dtr on
    expect_exit 1 "cannot set $host to an input queue size (Linux sizes a line's queue itself)" monitor "$host" --queue 4096
  fi
  # Wine's serial driver takes these calls on the bench's ptys, but the line read
  # back has no parity (a pty keeps none) and RTS on (Wine reports a pty's RTS so).
  [ -z "${LANEWIRE_WINEPREFIX:-}" ] ||
    expect_exit 1 "to 8M1 xonxoff DTR on RTS off input queue 8192 bytes: the port kept no parity and RTS on" \
      monitor "$host" --quiet --seconds 0.1 --dtr on --rts off --queue 8192 --flow xonxoff --parity mark
  # The library's version beside the monitor's own.
  expect_exit 0 "lanewire-monitor 1.0.0" monitor --version
  grep -q "^library .* 1\.0\.0$" "$work/out" || { fail "no library version:"; cat "$work/out"; }
}

source "$here/capture_cases.sh"

"case_$case_name" "${@:3}"
[ $failures -eq 0 ] && echo "$case_name: passed"
exit $((failures > 0))
