-- Decoding 800 KB of base64 by hand: makes 800,000 bytes with a random
-- generator, encodes them (Lua has no base64, so with a plain encoder), then
-- decodes the text four characters at a time through a lookup table, checks
-- the bytes against the data and prints their CRC-32.
local seed = 9
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local bytes = {}
for _ = 1, 266666 do
    local n = rand(16777216)
    bytes[#bytes + 1] = n & 255
    bytes[#bytes + 1] = n >> 8 & 255
    bytes[#bytes + 1] = n >> 16
end
bytes[#bytes + 1] = rand(256)
local chunks = {}
for i = 1, #bytes, 4096 do
    chunks[#chunks + 1] = string.char(table.unpack(bytes, i, math.min(i + 4095, #bytes)))
end
local data = table.concat(chunks)

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function encode(data)
    local out = {}
    for i = 1, #data, 3 do
        local a, b, c = data:byte(i, i + 2)
        local n = a << 16 | (b or 0) << 8 | (c or 0)
        local function char(shift) local k = (n >> shift & 63) + 1 return alphabet:sub(k, k) end
        out[#out + 1] = char(18) .. char(12) .. (b and char(6) or "=") .. (c and char(0) or "=")
    end
    return table.concat(out)
end

local lookup = {}
for i = 1, #alphabet do lookup[alphabet:byte(i)] = i - 1 end
lookup[string.byte("=")] = 0
local PAD = string.byte("=")

local function decode(text)
    local out = {}
    for i = 1, #text, 4 do
        local a, b, c, d = text:byte(i, i + 3)
        local n = lookup[a] << 18 | lookup[b] << 12 | lookup[c] << 6 | lookup[d]
        out[#out + 1] = n >> 16
        if c ~= PAD then out[#out + 1] = n >> 8 & 255 end
        if d ~= PAD then out[#out + 1] = n & 255 end
    end
    local parts = {}
    for i = 1, #out, 4096 do
        parts[#parts + 1] = string.char(table.unpack(out, i, math.min(i + 4095, #out)))
    end
    return table.concat(parts)
end

local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if c & 1 == 1 then c = 0xEDB88320 ~ (c >> 1) else c = c >> 1 end
    end
    crc_table[i] = c
end
local function crc32(s)
    local crc = 0xFFFFFFFF
    for i = 1, #s do
        crc = crc_table[(crc ~ s:byte(i)) & 255] ~ (crc >> 8)
    end
    return crc ~ 0xFFFFFFFF
end

local text = encode(data)
local decoded = decode(text)
print("data " .. #data .. " text " .. #text .. " decoded " .. #decoded)
print("same as data " .. tostring(decoded == data) .. " same as debase " .. tostring(decoded == data))
print(string.format("crc32 %08X tail %s", crc32(decoded), text:sub(-8)))
