local puzzles = {
    "530070000600195000098000060800060003400803001700020006060000280000419005000080079",
    "000000907000420180000705026100904000050000040000507009920108000034059000507000000",
    "030050040008010500460000012070502080000603000040109030250000098001020600080060020",
    "100007090030020008009600500005300900010080002600004000300000010040000007007000300",
}

local tries = 0

local function allowed(grid, cell, digit)
    local row, col = (cell - 1) // 9, (cell - 1) % 9
    for i = 1, 9 do
        if grid[row * 9 + i] == digit or grid[(i - 1) * 9 + col + 1] == digit then return false end
    end
    local top = row // 3 * 27 + col // 3 * 3 + 1
    for r = 0, 2 do
        for c = 0, 2 do
            if grid[top + r * 9 + c] == digit then return false end
        end
    end
    return true
end

local function solve(grid)
    local cell
    for i = 1, 81 do
        if grid[i] == 0 then cell = i break end
    end
    if not cell then return true end
    for digit = 1, 9 do
        if allowed(grid, cell, digit) then
            tries = tries + 1
            grid[cell] = digit
            if solve(grid) then return true end
        end
    end
    grid[cell] = 0
    return false
end

for _, text in ipairs(puzzles) do
    local grid = {}
    for i = 1, #text do grid[i] = tonumber(text:sub(i, i)) end
    solve(grid)
    print(table.concat(grid, "", 1, 9) .. " " .. tries)
end
