-- A filter over an access log on standard input: the failed requests by
-- method and status, and the bytes they sent.
local counts, failed_bytes, lines = {}, 0, 0
for line in io.lines() do
    lines = lines + 1
    local _, method, _, status, size = line:match("^(%S+) (%S+) (%S+) (%S+) (%S+)$")
    if tonumber(status) >= 400 then
        local key = method .. " " .. status
        counts[key] = (counts[key] or 0) + 1
        failed_bytes = failed_bytes + tonumber(size)
    end
end
local keys = {}
for k in pairs(counts) do keys[#keys + 1] = k end
table.sort(keys)
for _, k in ipairs(keys) do print(k .. " " .. counts[k]) end
print("lines " .. lines .. " failed bytes " .. failed_bytes)
