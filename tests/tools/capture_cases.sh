# The monitor's files beside its output (--pcap, --record, --log) and --list,
# as cases of run_case.sh, which sources this file: they use its pair, its
# helpers (monitor, devsim, start_device, finish_device, fail, strip_cr) and
# its variables (host, device, work, here).

dissector=$here/../../share/lanewire/lanewire.lua

# The known session captured, then read by tshark through the dissector: every
# packet's direction, channel, length and payload, a user's dissector on
# channel 1 handed that channel's payloads, and timestamps of this run.
case_capture() {
  local before after
  before=$(date +%s)
  start_device --script "$here/session.lws" || return
  monitor "$host" --quiet --send '"hello" 0a' --frames 7 --seconds 20 --pcap "$work/session.pcapng" >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  after=$(date +%s)
  [ $status -eq 0 ] || { fail "monitor exited $status"; cat "$work/monitor.out"; }
  cat >"$work/probe.lua" <<'LUA'
local probe = Proto("probe", "a user's protocol on channel 1")
local first = ProtoField.uint8("probe.first", "First byte", base.DEC)
probe.fields = { first }
function probe.dissector(tvb, pinfo, tree)
  tree:add(probe, tvb()):add(first, tvb(0, 1))
  return tvb:len()
end
DissectorTable.get("lanewire.channel"):add(1, probe)
LUA
  tshark -r "$work/session.pcapng" -X lua_script:"$dissector" -X lua_script:"$work/probe.lua" -T fields -E separator=' ' \
    -e lanewire.direction -e lanewire.channel -e lanewire.length -e lanewire.payload -e probe.first \
    >"$work/fields" 2>"$work/tshark.err" || { fail "tshark could not read the capture"; cat "$work/tshark.err"; return; }
  diff -u "$here/session.capture.expected" "$work/fields" || fail "the capture's packets differ"
  tshark -r "$work/session.pcapng" -T fields -e frame.time_epoch >"$work/times" 2>>"$work/tshark.err"
  local time
  while read -r time; do
    [ "${time%%.*}" -ge "$before" ] && [ "${time%%.*}" -le "$after" ] ||
      { fail "packet time $time is not within this run ($before to $after)"; break; }
  done <"$work/times"
  expect_exit 1 "cannot write the capture $work/none/x.pcapng: No such file or directory" \
    monitor "$host" --seconds 0.1 --pcap "$work/none/x.pcapng"
}

# A payload past the snap length (once, a capture that no reader would open):
# the packet is cut to 262144 bytes with its length kept, and noted as cut.
case_capture_large() {
  start_device --load 1 --size 307200 || return
  monitor "$host" --quiet --frames 1 --seconds 30 --pcap "$work/large.pcapng" >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  [ $status -eq 0 ] || { fail "monitor exited $status"; cat "$work/monitor.out"; }
  tshark -r "$work/large.pcapng" -X lua_script:"$dissector" -T fields -E separator=' ' \
    -e frame.cap_len -e frame.len -e lanewire.length -e lanewire.kept >"$work/fields" 2>"$work/tshark.err" ||
    { fail "tshark could not read the capture"; cat "$work/tshark.err"; return; }
  [ "$(cat "$work/fields")" = "262144 307206 307200 262138" ] || { fail "the cut packet reads as: $(cat "$work/fields")"; }
  tshark -r "$work/large.pcapng" -X lua_script:"$dissector" -V >"$work/detail" 2>&1
  grep -q "Payload cut at the capture's snap length: 262138 of 307200 bytes kept" "$work/detail" || fail "no note of the cut"
}

# Frames: GAP_MS CHANNEL PAYLOAD... per frame of a recorded script, the gap being
# the delays since the frame before (none before the first).
script_frames() {
  awk '/^[ \t]*#/ || NF == 0 { next }
       $1 == "delay" { gap += $2 + 0; next }
       { print (count++ ? gap : 0), $0; gap = 0 }' "$1"
}

# GAP_MS per frame of two scripts, each pair within TOLERANCE_MS.
gaps_agree() {
  paste -d ' ' <(script_frames "$1" | cut -d ' ' -f 1) <(script_frames "$2" | cut -d ' ' -f 1) |
    awk -v tolerance="$3" '{ d = $1 - $2; if (d < 0) d = -d; if (d > tolerance) { print "gap " NR ": " $1 " ms against " $2 " ms"; bad = 1 } }
                           END { exit bad }'
}

# A session played from a script and recorded; the recording played and
# recorded again: the same payloads shown in the same order, the same
# recorded frames, and gaps within the tolerance of the original delays.
case_record_replay() {
  # The pump polls every 100 ms under Wine when a poll brings nothing.
  local tolerance=60
  [ -n "${LANEWIRE_WINEPREFIX:-}" ] && tolerance=150
  {
    printf '0 "first"\n'
    printf 'delay 400ms\n'
    printf '1 00 01 02 "a \\"quoted\\" # and \\\\ in text\\r\\n" ff 80\n'
    printf 'delay 700ms\n'
    printf '0 '; for i in $(seq 0 255); do printf '%02x' "$i"; done; printf '\n'
    printf '1 "right behind"\n'
    printf 'delay 500ms\n'
    printf '0 "last" split=14 gap=200ms\n'
  } >"$work/played.lws"
  local round
  for round in 1 2; do
    local script=$work/played.lws
    [ $round -eq 2 ] && script=$work/recorded-1.lws
    # The monitor first, so that it sees the first frame arrive as it comes.
    monitor "$host" --no-time --frames 5 --seconds 20 --record "$work/recorded-$round.lws" >"$work/monitor-$round.out" 2>&1 &
    local monitor_pid=$!
    await_line "$work/monitor-$round.out" "^monitoring $host" || { kill "$monitor_pid"; return; }
    start_device --script "$script" || { kill "$monitor_pid"; return; }
    wait "$monitor_pid"
    local status=$?
    finish_device
    strip_cr "$work/monitor-$round.out"
    [ $status -eq 0 ] || { fail "round $round: monitor exited $status"; cat "$work/monitor-$round.out"; return; }
  done
  # Replayed as written: under Wine with CR LF line ends.
  strip_cr "$work/recorded-1.lws" "$work/recorded-2.lws"
  diff -u <(sed 1d "$work/monitor-1.out") <(sed 1d "$work/monitor-2.out") || fail "the replay delivered other payloads"
  diff -u <(script_frames "$work/recorded-1.lws" | cut -d ' ' -f 2-) <(script_frames "$work/recorded-2.lws" | cut -d ' ' -f 2-) ||
    fail "the recordings' frames differ"
  [ "$(script_frames "$work/recorded-1.lws" | wc -l)" -eq 5 ] || { fail "the recording has not 5 frames"; cat "$work/recorded-1.lws"; }
  # The split frame's 200 ms are part of the gap before it.
  sed 's/^delay 500ms$/delay 700ms/' "$work/played.lws" >"$work/played.gaps"
  gaps_agree "$work/played.gaps" "$work/recorded-1.lws" $tolerance || fail "recorded gaps differ from the played delays by more than $tolerance ms"
  gaps_agree "$work/recorded-1.lws" "$work/recorded-2.lws" $tolerance || fail "replayed gaps differ from the recorded ones by more than $tolerance ms"
  expect_exit 1 "cannot write the recording $work/none/x.lws: No such file or directory" \
    monitor "$host" --seconds 0.1 --record "$work/none/x.lws"
}

# --log: what the monitor prints, standard error too, each line stamped with
# the wall-clock time of this run; a second run appends.
case_log() {
  local before after
  before=$(date +%s)
  start_device --script "$here/session.lws" || return
  monitor "$host" --no-time --send '"hello" 0a' --frames 7 --seconds 20 --log "$work/monitor.log" >"$work/monitor.out" 2>&1
  local status=$?
  finish_device
  monitor "$host" --library "$missing_library" --log "$work/monitor.log" >>"$work/monitor.out" 2>&1
  local second=$?
  after=$(date +%s)
  strip_cr "$work/monitor.out" "$work/monitor.log"
  [ $status -eq 0 ] && [ $second -eq 1 ] || { fail "monitor exited $status and $second, not 0 and 1"; cat "$work/monitor.out"; }
  local stamp='^[0-9]\{4\}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]\{3\}[+-][0-9][0-9]:[0-9][0-9] '
  grep -v "$stamp" "$work/monitor.log" && fail "log lines without a timestamp"
  diff -u "$work/monitor.out" <(sed "s/$stamp//" "$work/monitor.log") || fail "the log differs from what the monitor printed"
  local time seconds
  for time in $(cut -d ' ' -f 1 "$work/monitor.log" | sed -n '1p;$p'); do
    seconds=$(date -d "$time" +%s) || { fail "date cannot read $time"; continue; }
    [ "$seconds" -ge "$before" ] && [ "$seconds" -le "$after" ] || fail "log time $time is not within this run"
  done
  expect_exit 1 "cannot write the log $work/none/x.log: No such file or directory" \
    monitor "$host" --seconds 0.1 --log "$work/none/x.log"
}

# --list: under Wine, the bench's ports as Wine's serial-port map lists them;
# on Linux (whose lister is unit tested on a made-up /sys), whatever this
# machine has, every name a path that exists.
case_list() {
  monitor --list >"$work/list.out" 2>"$work/list.err"
  local status=$?
  strip_cr "$work/list.out" "$work/list.err"
  [ $status -eq 0 ] || { fail "--list exited $status"; cat "$work/list.err"; return; }
  if [ -n "${LANEWIRE_WINEPREFIX:-}" ]; then
    local name
    for name in "$host" "$device"; do
      grep -q "^$name  *\\\\Device\\\\Serial[0-9]*\$" "$work/list.out" || { fail "--list does not show $name"; cat "$work/list.out"; }
    done
  else
    local name description
    while read -r name description; do
      [ -e "$name" ] && [ -n "$description" ] || fail "--list shows '$name $description'"
    done <"$work/list.out"
  fi
}
