-- Huffman coding of 300,000 bytes of text into a packed binary: the code is
-- built from the byte counts (ties broken by the order nodes were made), and
-- each byte's code is appended bit by bit, most significant bit first.
local dir = arg[0]:match("(.*/)") or "./"
local f = assert(io.open(dir .. "data/words.txt", "rb"))
local data = f:read(300000)
f:close()

local counts = {}
for b = 0, 255 do counts[b] = 0 end
for i = 1, #data do
    local b = data:byte(i)
    counts[b] = counts[b] + 1
end

-- A node: {weight, order, byte or nil, left, right}
local nodes = {}
for b = 0, 255 do
    if counts[b] > 0 then nodes[#nodes + 1] = {counts[b], b, b} end
end
local made = 256

local function take_least()
    local least = 1
    for i = 2, #nodes do
        local n, l = nodes[i], nodes[least]
        if n[1] < l[1] or (n[1] == l[1] and n[2] < l[2]) then least = i end
    end
    return table.remove(nodes, least)
end

while #nodes > 1 do
    local a = take_least()
    local b = take_least()
    nodes[#nodes + 1] = {a[1] + b[1], made, nil, a, b}
    made = made + 1
end

local codes, lengths, distinct = {}, {}, 0
local function assign(node, code, length)
    if node[3] then
        codes[node[3]], lengths[node[3]] = code, length
        distinct = distinct + 1
    else
        assign(node[4], code * 2, length + 1)
        assign(node[5], code * 2 + 1, length + 1)
    end
end
assign(nodes[1], 0, 0)

local out = {}
local acc, bits, total = 0, 0, 0
for i = 1, #data do
    local b = data:byte(i)
    local length = lengths[b]
    acc = (acc << length) | codes[b]
    bits = bits + length
    total = total + length
    while bits >= 8 do
        bits = bits - 8
        out[#out + 1] = string.char((acc >> bits) & 255)
    end
    acc = acc & ((1 << bits) - 1)
end
if bits > 0 then out[#out + 1] = string.char((acc << (8 - bits)) & 255) end
local packed = table.concat(out)

local check = 0
for i = 1, #packed do
    check = (check + packed:byte(i) * ((i - 1) % 255 + 1)) % 65521
end
print(distinct .. " " .. total .. " " .. #packed .. " " .. check .. " " .. lengths[string.byte("e")])
