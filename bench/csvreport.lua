-- Revenue by region and by product over 100,000 rows of sales, in cents.
local dir = arg[0]:match("(.*/)") or "./"
local by_region, by_product, units = {}, {}, 0
local first = true
for line in io.lines(dir .. "data/sales.csv") do
    if first then
        first = false
    else
        local date, region, product, quantity, dollars, cents =
            line:match("^([^,]*),([^,]*),([^,]*),(%d+),(%d+)%.(%d+)$")
        local amount = tonumber(quantity) * (tonumber(dollars) * 100 + tonumber(cents))
        by_region[region] = (by_region[region] or 0) + amount
        by_product[product] = (by_product[product] or 0) + amount
        units = units + tonumber(quantity)
    end
end
for _, pair in ipairs({{"region", by_region}, {"product", by_product}}) do
    local name, tbl = pair[1], pair[2]
    local keys = {}
    for k in pairs(tbl) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
        if tbl[a] ~= tbl[b] then return tbl[a] > tbl[b] end
        return a < b
    end)
    for _, k in ipairs(keys) do print(name .. " " .. k .. " " .. tbl[k]) end
end
print("units " .. units)
