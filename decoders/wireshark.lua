-- A chip's registers in I2C captures (LINKTYPE_I2C_LINUX, one record per
-- message: the address byte, then the bytes on the bus). The chip is the
-- register map's table below (written in by regmap_decoders.py); the code is
-- the same for every map. Each map's dissector is a protocol of its own that
-- takes the records of its addresses, so several of them decode a bus of
-- several chips side by side:
--   tshark -r capture.pcap -X lua_script:qv6204.lua
--
-- A write record of a command code and data writes the register that code
-- writes; a write of a command code alone, then a read record at the same
-- address, reads the register that code reads.

local register_map = nil -- the map's table

local bits = bit32 or bit
local band, rshift, lshift = bits.band, bits.rshift, bits.lshift

local id = register_map.id
local proto = Proto(id, register_map.device .. " registers")

local f = {
    register = ProtoField.string(id .. ".register", "Register"),
    name = ProtoField.string(id .. ".name", "Command name"),
    command = ProtoField.uint8(id .. ".command", "Command code", base.HEX),
    access = ProtoField.string(id .. ".access", "Access"),
    value = ProtoField.uint32(id .. ".value", "Value", base.HEX_DEC),
    text = ProtoField.string(id .. ".text", "Decoded"),
    channel = ProtoField.string(id .. ".channel", "FIFO channel"),
    reading = ProtoField.double(id .. ".reading", "Reading"),
    unit = ProtoField.string(id .. ".unit", "Unit"),
    warning = ProtoField.string(id .. ".warning", "Warning"),
}
-- A field of each register's bit fields, as <id>.<register>.<field>.
local field_items = {}
local field_list = {}
for _, item in pairs(f) do field_list[#field_list + 1] = item end
for _, reg in ipairs(register_map.registers) do
    local items = {}
    local uint = reg.bytes == 1 and ProtoField.uint8 or ProtoField.uint16
    if reg.bytes > 2 then uint = ProtoField.uint32 end
    for _, field in ipairs(reg.fields) do
        local item = uint(id .. "." .. reg.name:lower() .. "." .. field.name:lower(), field.name, base.DEC, nil,
            field.mask)
        items[#items + 1] = item
        field_list[#field_list + 1] = item
    end
    field_items[reg.name] = items
end
proto.fields = field_list

local map_addresses = {}
for _, a in ipairs(register_map.addresses) do map_addresses[#map_addresses + 1] = string.format("0x%02x", a) end
proto.prefs.address = Pref.string("Bus address (7-bit)", "any",
    "0x27, say, or any: those of the map (" .. table.concat(map_addresses, " ") .. ")")

local function ours(address)
    local chosen = tonumber(proto.prefs.address)
    if chosen then return address == chosen end
    for _, a in ipairs(register_map.addresses) do
        if a == address then return true end
    end
    return false
end

local reads, writes = {}, {}
for _, r in ipairs(register_map.reads) do reads[r[1]] = register_map.registers[r[2] + 1] end
for _, w in ipairs(register_map.writes) do writes[w[1]] = {name = w[2], reg = register_map.registers[w[3] + 1]} end

local i2c_addr = Field.new("i2c.addr")
local i2c_flags = Field.new("i2c.flags")

-- The last command code written to each address, in frame order (first
-- pass), and the code each read record was taken with, for later passes.
local command = {}
local read_code = {}
function proto.init()
    command = {}
    read_code = {}
end

local function field_parts(fields, value, parts)
    for _, field in ipairs(fields) do
        local v = rshift(band(value, field.mask), field.shift)
        if rshift(field.mask, field.shift) == 1 then
            if v ~= 0 then parts[#parts + 1] = field.name end
        else
            parts[#parts + 1] = string.format("%s=%d", field.name, v)
        end
    end
    return parts
end

local function bit_length(v)
    local n = 0
    while v > 0 do
        v = rshift(v, 1)
        n = n + 1
    end
    return n
end

-- The reading in units, and its text.
local function quantity(q, raw, nbits)
    if q.signed and band(rshift(raw, nbits - 1), 1) == 1 then raw = raw - lshift(1, nbits) end
    local x = raw * q.scale + q.offset
    local text = string.format("%g", x)
    if q.unit ~= "" then text = text .. " " .. q.unit end
    return x, text
end

-- The decoded parts of a value, and the FIFO channel and reading if any.
local function value_parts(reg, value)
    local parts = field_parts(reg.fields, value, {})
    local channel, reading, unit
    if reg.quantity then
        local mask = reg.value_mask
        local shift = bit_length(band(mask, -mask)) - 1
        local text
        reading, text = quantity(reg.quantity, rshift(band(value, mask), shift), bit_length(rshift(mask, shift)))
        unit = reg.quantity.unit
        parts[#parts + 1] = text
    end
    local fifo = reg.fifo
    if fifo then
        local tag = rshift(band(value, fifo.tag_mask), fifo.tag_shift)
        local data = rshift(band(value, fifo.data_mask), fifo.data_shift)
        for _, c in ipairs(fifo.channels) do
            if c.tag == tag then channel = c end
        end
        if not channel then
            parts[#parts + 1] = string.format("tag %d", tag)
        else
            parts[#parts + 1] = channel.name
            if channel.fields then
                field_parts(channel.fields, data, parts)
            elseif channel.quantity and not channel.no_result then
                local nbits = bit_length(rshift(fifo.data_mask, fifo.data_shift))
                local text
                reading, text = quantity(channel.quantity, data, nbits)
                unit = channel.quantity.unit
                parts[#parts + 1] = text
            end
        end
    end
    return parts, channel, reading, unit
end

local function word(reg, range)
    local value = 0
    for i = 0, range:len() - 1 do
        local index = reg.order == "big" and i or range:len() - 1 - i
        value = value * 256 + range(index, 1):uint()
    end
    return value
end

local function bytes_text(range)
    if not range then return "no bytes" end
    local out = {}
    for i = 0, range:len() - 1 do out[#out + 1] = string.format("%02x", range(i, 1):uint()) end
    return table.concat(out, " ")
end

local function show(pinfo, subtree, text)
    subtree:add(f.text, text)
    subtree:append_text(", " .. text)
    pinfo.cols.protocol = register_map.device
    pinfo.cols.info = text
end

local function warn(pinfo, subtree, text)
    subtree:add(f.warning, text)
    subtree:append_text(", " .. text)
    pinfo.cols.protocol = register_map.device
    pinfo.cols.info = text
end

local function access(pinfo, subtree, verb, name, reg, range)
    subtree:add(f.register, reg.name)
    subtree:add(f.name, name)
    subtree:add(f.access, verb:lower())
    local label = name == reg.name and name or string.format("%s (%s)", name, reg.name)
    if not range or range:len() ~= reg.bytes then
        warn(pinfo, subtree, string.format("%s %s: %s, expected %d bytes", verb, label, bytes_text(range), reg.bytes))
        return
    end
    local value = word(reg, range)
    subtree:add(f.value, range, value)
    for _, item in ipairs(field_items[reg.name]) do subtree:add(item, range, value) end
    local parts, channel, reading, unit = value_parts(reg, value)
    if channel then subtree:add(f.channel, range, channel.name) end
    if reading then
        subtree:add(f.reading, range, reading):append_text(unit ~= "" and " " .. unit or "")
        subtree:add(f.unit, unit)
    end
    table.insert(parts, 1, string.format("0x%0" .. 2 * reg.bytes .. "x", value))
    show(pinfo, subtree, string.format("%s %s: %s", verb, label, table.concat(parts, " ")))
end

function proto.dissector(tvb, pinfo, tree)
    local a = i2c_addr()
    if not a or not ours(a.value) or tvb:len() < 1 then return end
    local addr = a.value
    local flags = i2c_flags()
    local is_read = flags and band(flags.value, 1) == 1
    if not is_read and tvb:len() < 2 then return end -- an address alone
    local subtree = tree:add(proto, tvb())
    if is_read then
        local code
        if pinfo.visited then
            code = read_code[pinfo.number]
        else
            code = command[addr]
            read_code[pinfo.number] = code
        end
        local range = tvb:len() > 1 and tvb(1) or nil
        local reg = code and reads[code]
        if not reg then
            local why = code and string.format("command 0x%02x reads no register", code) or "no command code before it"
            warn(pinfo, subtree, string.format("Read %s: %s", bytes_text(range), why))
            return
        end
        subtree:add(f.command, code)
        access(pinfo, subtree, "Read", reg.name, reg, range)
        return
    end
    local code = tvb(1, 1):uint()
    if not pinfo.visited then command[addr] = code end
    subtree:add(f.command, tvb(1, 1))
    if tvb:len() == 2 then
        local names = {}
        if reads[code] then names[#names + 1] = reads[code].name end
        if writes[code] and writes[code].name ~= names[1] then names[#names + 1] = writes[code].name end
        local what = #names > 0 and table.concat(names, " ") or "unknown"
        subtree:add(f.access, "command")
        show(pinfo, subtree, string.format("Command 0x%02x %s", code, what))
        return
    end
    local w = writes[code]
    if not w then
        warn(pinfo, subtree, string.format("Write 0x%02x %s: command writes no register", code, bytes_text(tvb(2))))
        return
    end
    access(pinfo, subtree, "Write", w.name, w.reg, tvb(2))
end

register_postdissector(proto)
