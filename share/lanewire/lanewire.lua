-- Wireshark and tshark dissector for lanewire-monitor's --pcap captures.
--
--   wireshark -X lua_script:share/lanewire/lanewire.lua capture.pcapng
--   tshark -X lua_script:lanewire.lua -r capture.pcapng -T fields -e lanewire.channel -e lanewire.payload
--
-- or copy this file into Wireshark's personal Lua plugins folder
-- (Help > About Wireshark > Folders). The captures use link type 147
-- (DLT_USER0); every packet's data is a 6-byte pseudo-header, then the bytes:
--
--   offset 0  direction: 0 device to host (a payload received), 1 host to device (a write)
--   offset 1  channel: the payload's channel (0 or 1), or the channel the write was made on
--   offset 2  length of the bytes that follow, 32-bit little-endian
--
-- A protocol dissector of your own takes a channel's payloads through the
-- "lanewire.channel" table, e.g. for channel 0:
--
--   DissectorTable.get("lanewire.channel"):add(0, my_protocol)
--
-- pinfo.p2p_dir tells it which way they went (P2P_DIR_RECV: from the device).
-- Payloads of a channel nothing is registered for are shown as data.

local lanewire = Proto("lanewire", "lanewire serial link")

local directions = { [0] = "device to host", [1] = "host to device" }

local fields = {
  direction = ProtoField.uint8("lanewire.direction", "Direction", base.DEC, directions),
  channel = ProtoField.uint8("lanewire.channel", "Channel", base.DEC),
  length = ProtoField.uint32("lanewire.length", "Length", base.DEC),
  payload = ProtoField.bytes("lanewire.payload", "Payload"),
}
lanewire.fields = { fields.direction, fields.channel, fields.length, fields.payload }

local short_packet = ProtoExpert.new("lanewire.short", "Packet shorter than its pseudo-header or length",
                                     expert.group.MALFORMED, expert.severity.ERROR)
lanewire.experts = { short_packet }

local HEADER_SIZE = 6
local P2P_DIR_SENT = 0
local P2P_DIR_RECV = 1

local channel_table = DissectorTable.new("lanewire.channel", "lanewire channel", ftypes.UINT8, base.DEC, lanewire)

function lanewire.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "lanewire"
  local item = tree:add(lanewire, tvb())
  if tvb:len() < HEADER_SIZE then
    item:add_proto_expert_info(short_packet)
    return
  end
  local direction = tvb(0, 1):uint()
  local channel = tvb(1, 1):uint()
  local length = tvb(2, 4):le_uint()
  item:add(fields.direction, tvb(0, 1))
  item:add(fields.channel, tvb(1, 1))
  item:add_le(fields.length, tvb(2, 4))

  local from_device = direction == 0
  pinfo.p2p_dir = from_device and P2P_DIR_RECV or P2P_DIR_SENT
  pinfo.cols.src = from_device and "device" or "host"
  pinfo.cols.dst = from_device and "host" or "device"
  pinfo.cols.info = string.format("%s ch%d %d %s", directions[direction] or ("direction " .. direction), channel,
                                  length, length == 1 and "byte" or "bytes")
  item:append_text(string.format(", %s, channel %d, %d bytes", directions[direction] or "?", channel, length))

  local available = tvb:len() - HEADER_SIZE
  if length > available then
    item:add_proto_expert_info(short_packet)
    length = available
  end
  if length == 0 then return end
  local payload = tvb(HEADER_SIZE, length)
  item:add(fields.payload, payload)
  -- Hands the payload to the channel's dissector, or to the data dissector when there is none.
  channel_table:try(channel, payload:tvb(), pinfo, tree)
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, lanewire)
