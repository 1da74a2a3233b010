-- Orders 50,000 packages so that each comes after the packages it depends on
-- (Kahn's algorithm over tables from names to dependencies).
local COUNT = 50000
local seed = 42
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local names = {}
for i = 1, COUNT do names[i] = "pkg" .. (i - 1) end
local depends = {}
for i, name in ipairs(names) do
    local deps = {}
    if i > 1 then
        for _ = 1, rand(4) do
            local dep = names[rand(i - 1) + 1]
            local seen = false
            for _, d in ipairs(deps) do if d == dep then seen = true break end end
            if not seen then deps[#deps + 1] = dep end
        end
    end
    depends[name] = deps
end

local waiting, users = {}, {}
for _, name in ipairs(names) do
    waiting[name] = #depends[name]
    for _, dep in ipairs(depends[name]) do
        local list = users[dep]
        if list then list[#list + 1] = name else users[dep] = {name} end
    end
end

local ready = {}
for _, name in ipairs(names) do
    if waiting[name] == 0 then ready[#ready + 1] = name end
end
local order = {}
local at = 1
while at <= #ready do
    local name = ready[at]
    at = at + 1
    order[#order + 1] = name
    for _, user in ipairs(users[name] or {}) do
        waiting[user] = waiting[user] - 1
        if waiting[user] == 0 then ready[#ready + 1] = user end
    end
end

local position, check = {}, 0
for i, name in ipairs(order) do
    position[name] = i
    check = (tonumber(name:sub(4)) * i + check) % 1000000007
end
local ok = true
for _, name in ipairs(names) do
    for _, dep in ipairs(depends[name]) do
        if position[dep] >= position[name] then ok = false end
    end
end
print(#order, order[1], order[#order], order[COUNT // 2 + 1], check, tostring(ok))
