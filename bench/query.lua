-- Queries over a table of 2,000 people, each a selection of fields, a
-- condition and an optional limit; 300 queries made from three forms.
local seed = 3
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local CITIES = {"Paris", "Lima", "Oslo", "Quito", "Hanoi"}
local COLUMNS = {id = 1, name = 2, age = 3, city = 4, score = 5}
local people = {}
for i = 1, 2000 do
    people[i] = {i, "person" .. i, 18 + rand(60), CITIES[1 + rand(5)], rand(1000)}
end

local function query(fields, tbl, where, limit)
    local picks = {}
    for i, f in ipairs(fields) do picks[i] = COLUMNS[f] end
    local out = {}
    for _, row in ipairs(tbl) do
        if where == nil or where(row) then
            local kept = {}
            for i, p in ipairs(picks) do kept[i] = row[p] end
            out[#out + 1] = kept
            if limit and #out >= limit then break end
        end
    end
    return out
end

local found, scores, ids, letters = 0, 0, 0, 0
for q = 0, 299 do
    local older = 20 + q // 8
    local rows = query({"name", "score"}, people, function(r) return r[3] > older end)
    found = found + #rows
    for _, row in ipairs(rows) do scores = scores + row[2] end
    local least = q * 3
    rows = query({"id"}, people, function(r) return r[4] == "Paris" and r[5] > least end, 50)
    found = found + #rows
    for _, row in ipairs(rows) do ids = ids + row[1] end
    local rest = q % 7
    rows = query({"name", "age", "city"}, people, function(r) return r[5] % 7 == rest end)
    found = found + #rows
    for _, row in ipairs(rows) do letters = letters + #row[1] end
end
print(found .. " " .. scores .. " " .. ids .. " " .. letters)
