-- aptx-decode's events in Wireshark: marks the frames that an events file names (written by
-- aptx-decode --events FILE, one JSON object a line) with their event, the audio lost and the
-- stream, and with expert info, so that `aptxdecode.event == "loss"` filters the losses.
--
--   tshark -X lua_script:aptx-decode.lua -o aptxdecode.events_file:ev.jsonl -r call.btsnoop \
--          -Y aptxdecode.event
--
-- or, in Wireshark, put it in the personal Lua plug-ins folder and set the events file under
-- Preferences, Protocols, APTXDECODE. The name is aptxdecode: Wireshark's own aptX codec
-- dissector has aptx. An events file holds the frames of one capture: for an archive's, the
-- lines of one member (jq 'select(.member == "...")').

local proto = Proto("aptxdecode", "aptx-decode events")

local fields = {
    event = ProtoField.string("aptxdecode.event", "Event"),
    stream = ProtoField.uint32("aptxdecode.stream", "Stream"),
    lost_ms = ProtoField.double("aptxdecode.lost_ms", "Audio lost (ms)"),
    lost_packets = ProtoField.uint32("aptxdecode.lost_packets", "Packets lost"),
    known_by = ProtoField.string("aptxdecode.known_by", "Loss known by"),
    resync = ProtoField.uint32("aptxdecode.resync", "Samples left out to resynchronise"),
    interval_ms = ProtoField.double("aptxdecode.interval_ms", "Wait for the packet (ms)"),
    clock_seconds = ProtoField.double("aptxdecode.clock_seconds", "Clock jump (s)"),
    seconds = ProtoField.double("aptxdecode.stream_seconds", "Seconds into the stream"),
    position = ProtoField.uint64("aptxdecode.position", "Audio position (samples)"),
    detail = ProtoField.string("aptxdecode.detail", "Detail"),
}
proto.fields = {}
for _, f in pairs(fields) do
    table.insert(proto.fields, f)
end

local function expert_of(name, text, severity)
    return ProtoExpert.new("aptxdecode." .. name, text, expert.group.SEQUENCE, severity)
end

local experts = {
    loss = expert_of("loss", "Audio lost", expert.severity.WARN),
    late = expert_of("late", "Packet late, nothing lost", expert.severity.NOTE),
    resync = expert_of("resync.expert", "Samples lost to resynchronisation", expert.severity.WARN),
    damaged = expert_of("damaged", "Capture record not usable", expert.severity.ERROR),
    cut = expert_of("cut", "Media packet cut short when captured", expert.severity.WARN),
    duplicate = expert_of("duplicate", "Duplicate packet", expert.severity.NOTE),
    pause = expert_of("pause", "Pause (Suspend to Start)", expert.severity.CHAT),
    clock_step = expert_of("clock_step", "Capture clock stepped", expert.severity.WARN),
    stray_timestamp = expert_of("stray_timestamp", "Capture time out of line with its neighbours",
                                expert.severity.NOTE),
    spliced = expert_of("spliced", "Gap too long to fill: audio spliced", expert.severity.WARN),
    reconfiguration = expert_of("reconfiguration", "Stream reconfigured", expert.severity.CHAT),
}
proto.experts = {}
for _, e in pairs(experts) do
    table.insert(proto.experts, e)
end

proto.prefs.events_file = Pref.string("Events file", "",
                                      "The file that aptx-decode --events wrote for this capture")

-- Frame number: the events at it. Read once, again when the preference changes.
local events_by_frame = nil

-- The lines are flat objects that aptx-decode writes itself: a field is found by its name.
local function text_field(line, name)
    return line:match('"' .. name .. '":"([^"]*)"')
end

local function number_field(line, name)
    local v = line:match('"' .. name .. '":(-?[%d.eE+-]+)')
    return v and tonumber(v)
end

local function load_events()
    events_by_frame = {}
    local path = proto.prefs.events_file
    if path == nil or path == "" then
        return
    end
    local file = io.open(path, "r")
    if file == nil then
        return
    end
    for line in file:lines() do
        local frame = number_field(line, "frame")
        local kind = text_field(line, "event")
        if frame and kind then
            local list = events_by_frame[frame] or {}
            table.insert(list, {
                event = kind,
                stream = number_field(line, "stream"),
                lost_ms = number_field(line, "lost_ms"),
                lost_packets = number_field(line, "lost_packets"),
                known_by = text_field(line, "known_by"),
                resync = number_field(line, "resync_samples"),
                interval_ms = number_field(line, "interval_ms"),
                clock_seconds = number_field(line, "clock_seconds"),
                seconds = number_field(line, "stream_seconds"),
                position = number_field(line, "position"),
                detail = text_field(line, "detail"),
            })
            events_by_frame[frame] = list
        end
    end
    file:close()
end

function proto.prefs_changed()
    events_by_frame = nil
end

local function summary(e)
    local text = "stream " .. tostring(e.stream) .. ": " .. e.event
    if e.lost_ms then
        text = text .. string.format(", %.1f ms", e.lost_ms)
    end
    if e.lost_packets then
        text = text .. ", " .. tostring(e.lost_packets) .. " packets"
    end
    if e.resync then
        text = text .. ", " .. tostring(e.resync) .. " samples"
    end
    return text
end

local function add_event(tree, e)
    local item = tree:add(proto, "aptx-decode: " .. summary(e))
    item:add(fields.event, e.event)
    local optional = {"stream", "lost_ms", "lost_packets", "known_by", "resync", "interval_ms",
                      "clock_seconds", "seconds", "detail"}
    for _, name in ipairs(optional) do
        if e[name] ~= nil then
            item:add(fields[name], e[name])
        end
    end
    if e.position then
        item:add(fields.position, UInt64(e.position))
    end
    local ex = experts[e.event]
    if ex then
        item:add_proto_expert_info(ex, "aptx-decode: " .. summary(e))
    end
end

function proto.dissector(_, pinfo, tree)
    if events_by_frame == nil then
        load_events()
    end
    local list = events_by_frame[pinfo.number]
    if list == nil then
        return
    end
    for _, e in ipairs(list) do
        add_event(tree, e)
        pinfo.cols.info:append(" [aptx-decode: " .. e.event .. "]")
    end
end

register_postdissector(proto)
