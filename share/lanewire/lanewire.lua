-- Wireshark and tshark dissector for lanewire's captures: the monitor's
-- --pcap files and the library's own capture of a host tool (LANEWIRE_CAPTURE).
--
--   wireshark -X lua_script:share/lanewire/lanewire.lua capture.pcapng
--   tshark -X lua_script:lanewire.lua -r capture.pcapng -T fields -e lanewire.channel -e lanewire.payload
--
-- or copy this file into Wireshark's personal Lua plugins folder
-- (Help > About Wireshark > Folders). The captures use link type 147
-- (DLT_USER0); every packet's data is a 6-byte pseudo-header, the record's
-- own fields, then the bytes:
--
--   offset 0  record: 0 a payload received, 1 bytes written (the monitor's);
--             2 a frame taken in, 3 a write, 4 an event (the library's)
--   offset 1  channel: the payload's channel (0 or 1), or the channel the write
--             was made on; for an event, its kind
--   offset 2  length of the bytes the record carries, 32-bit little-endian
--   offset 6  record 2: the frame's 12-byte header (three little-endian words:
--             not examined, channel, payload length);
--             record 3: the write's result (int32), bytes asked and bytes
--             written (uint32); the bytes are those written
--
-- A packet longer than the capture's snap length (262144 bytes) is cut to it:
-- its length field keeps the whole payload's length, and the dissector notes
-- how much was kept.
--
-- A protocol dissector of your own takes a channel's payloads through the
-- "lanewire.channel" table, e.g. for channel 0:
--
--   DissectorTable.get("lanewire.channel"):add(0, my_protocol)
--
-- pinfo.p2p_dir tells it which way they went (P2P_DIR_RECV: from the device).
-- Payloads of a channel nothing is registered for are shown as data.

local lanewire = Proto("lanewire", "lanewire serial link")

local records = { [0] = "payload received", [1] = "bytes written", [2] = "frame taken in", [3] = "write",
                  [4] = "event" }
local directions = { [0] = "device to host", [1] = "host to device" }
local events = { [0] = "closed", [1] = "close refused", [2] = "gave up", [3] = "debug mode", [4] = "open failed",
                 [5] = "line lost", [6] = "line back" }

local fields = {
  record = ProtoField.uint8("lanewire.record", "Record", base.DEC, records),
  direction = ProtoField.uint8("lanewire.direction", "Direction", base.DEC, directions),
  channel = ProtoField.uint8("lanewire.channel", "Channel", base.DEC),
  event_kind = ProtoField.uint8("lanewire.event_kind", "Event kind", base.DEC, events),
  length = ProtoField.uint32("lanewire.length", "Length", base.DEC),
  frame_header = ProtoField.bytes("lanewire.frame_header", "Frame header"),
  frame_word = ProtoField.uint32("lanewire.frame_word", "Frame header word 0 (not examined)", base.HEX),
  frame_channel = ProtoField.uint32("lanewire.frame_channel", "Frame channel word", base.DEC),
  frame_length = ProtoField.uint32("lanewire.frame_length", "Frame payload length", base.DEC),
  result = ProtoField.int32("lanewire.result", "Write result", base.DEC),
  asked = ProtoField.uint32("lanewire.asked", "Bytes asked to write", base.DEC),
  written = ProtoField.uint32("lanewire.written", "Bytes written", base.DEC),
  event = ProtoField.string("lanewire.event", "Event"),
  kept = ProtoField.uint32("lanewire.kept", "Bytes kept (cut at the snap length)", base.DEC),
  payload = ProtoField.bytes("lanewire.payload", "Payload"),
}
lanewire.fields = { fields.record, fields.direction, fields.channel, fields.event_kind, fields.length,
                    fields.frame_header, fields.frame_word, fields.frame_channel, fields.frame_length,
                    fields.result, fields.asked, fields.written, fields.event, fields.kept, fields.payload }

local short_packet = ProtoExpert.new("lanewire.short", "Packet shorter than its pseudo-header or length",
                                     expert.group.MALFORMED, expert.severity.ERROR)
local cut_packet = ProtoExpert.new("lanewire.cut", "Payload cut at the capture's snap length",
                                   expert.group.UNDECODED, expert.severity.NOTE)
lanewire.experts = { short_packet, cut_packet }

local HEADER_SIZE = 6
local FIELDS_SIZE = { [2] = 12, [3] = 12 }
local EVENT = 4
local P2P_DIR_SENT = 0
local P2P_DIR_RECV = 1

local channel_table = DissectorTable.new("lanewire.channel", "lanewire channel", ftypes.UINT8, base.DEC, lanewire)

local function plural(count)
  return count == 1 and "byte" or "bytes"
end

-- The record's own fields, between the pseudo-header and the bytes; a note for the info column.
local function add_record_fields(record, tvb, item)
  if record == 2 then
    item:add(fields.frame_header, tvb(HEADER_SIZE, 12))
    item:add_le(fields.frame_word, tvb(HEADER_SIZE, 4))
    item:add_le(fields.frame_channel, tvb(HEADER_SIZE + 4, 4))
    item:add_le(fields.frame_length, tvb(HEADER_SIZE + 8, 4))
    return ""
  elseif record == 3 then
    item:add_le(fields.result, tvb(HEADER_SIZE, 4))
    item:add_le(fields.asked, tvb(HEADER_SIZE + 4, 4))
    item:add_le(fields.written, tvb(HEADER_SIZE + 8, 4))
    return string.format(", result %d, %d of %d written", tvb(HEADER_SIZE, 4):le_int(),
                         tvb(HEADER_SIZE + 8, 4):le_uint(), tvb(HEADER_SIZE + 4, 4):le_uint())
  end
  return ""
end

function lanewire.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "lanewire"
  local item = tree:add(lanewire, tvb())
  local record = tvb:len() >= 1 and tvb(0, 1):uint() or 0
  local head = HEADER_SIZE + (FIELDS_SIZE[record] or 0)
  if tvb:len() < head then
    item:add_proto_expert_info(short_packet)
    return
  end
  local channel = tvb(1, 1):uint()
  local length = tvb(2, 4):le_uint()
  item:add(fields.record, tvb(0, 1))

  local kept = tvb:len() - head
  local cut = false
  if length > kept then
    if tvb:reported_len() >= head + length then
      cut = true
    else
      item:add_proto_expert_info(short_packet)
    end
  else
    kept = length
  end

  if record == EVENT then
    item:add(fields.event_kind, tvb(1, 1))
    item:add_le(fields.length, tvb(2, 4))
    local text = kept > 0 and tvb(head, kept):string() or ""
    if kept > 0 then item:add(fields.event, tvb(head, kept)) end
    pinfo.cols.src = "lanewire"
    pinfo.cols.dst = "host"
    pinfo.cols.info = "event: " .. text
    item:append_text(", event: " .. text)
    return
  end

  -- Records 0 and 2 come from the device, 1 and 3 go to it.
  local direction = record % 2
  if record <= 1 then
    item:add(fields.direction, tvb(0, 1))
  else
    item:add(fields.direction, direction):set_generated()
  end
  item:add(fields.channel, tvb(1, 1))
  item:add_le(fields.length, tvb(2, 4))
  local note = add_record_fields(record, tvb, item)

  local from_device = direction == 0
  pinfo.p2p_dir = from_device and P2P_DIR_RECV or P2P_DIR_SENT
  pinfo.cols.src = from_device and "device" or "host"
  pinfo.cols.dst = from_device and "host" or "device"
  local info = string.format("%s ch%d %d %s%s", directions[direction], channel, length, plural(length), note)
  if cut then
    item:add(fields.kept, kept):set_generated()
    item:add_proto_expert_info(cut_packet, string.format("Payload cut at the capture's snap length: %d of %d bytes kept",
                                                         kept, length))
    info = info .. string.format(" (cut: %d kept)", kept)
  end
  pinfo.cols.info = info
  item:append_text(string.format(", %s, channel %d, %d %s", directions[direction], channel, length, plural(length)))

  if kept == 0 then return end
  local payload = tvb(head, kept)
  item:add(fields.payload, payload)
  -- Hands the payload to the channel's dissector, or to the data dissector when there is none.
  channel_table:try(channel, payload:tvb(), pinfo, tree)
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, lanewire)
