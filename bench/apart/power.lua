-- Power iteration on a 120x120 matrix kept as tables of floats: finds the
-- dominant eigenvalue of a random symmetric matrix with positive entries; 600
-- times, multiplies the matrix by the unit vector, takes the Rayleigh quotient
-- as the estimate and normalises the product.
local seed = 3
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local n = 120
local matrix = {}
for i = 1, n do
    matrix[i] = {}
    for j = 1, n do matrix[i][j] = 0.0 end
end
for i = 1, n do
    for j = 1, i do
        local x = (1 + rand(1000)) / 1000.0
        matrix[i][j] = x
        matrix[j][i] = x
    end
end

local v = {}
for i = 1, n do v[i] = 1.0 / math.sqrt(n) end
local eigen = 0.0
for _ = 1, 600 do
    local w = {}
    for i = 1, n do
        local row = matrix[i]
        local dot = 0.0
        for j = 1, n do dot = dot + row[j] * v[j] end
        w[i] = dot
    end
    eigen = 0.0
    local norm = 0.0
    for i = 1, n do
        eigen = eigen + v[i] * w[i]
        norm = norm + w[i] * w[i]
    end
    norm = math.sqrt(norm)
    for i = 1, n do w[i] = w[i] / norm end
    v = w
end

local largest = 1
for i = 1, n do if v[i] > v[largest] then largest = i end end
local function micro(x) return math.tointeger(x * 1000000 // 1) end
print(string.format("eigenvalue %.6f micro %d", eigen, micro(eigen)))
print("largest component " .. largest .. " " .. micro(v[largest]))
print("first components " .. micro(v[1]) .. " " .. micro(v[2]) .. " " .. micro(v[3]))
