-- A bank ledger in exact money, kept in integer cents: 150,000 transfers
-- between 16 accounts with a 1.5% fee, refused when the funds are short, and
-- 0.5% interest on positive balances every 1,000 transfers; amounts are
-- rounded to the cent, half away from zero.
local seed = 7
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

-- n / d in cents, rounded half away from zero (n >= 0, d > 0).
local function divide(n, d) return (2 * n + d) // (2 * d) end

local balances = {}
for i = 1, 16 do balances[i] = 100000 end
local fees, interest, refused = 0, 0, 0
for t = 1, 150000 do
    local source = 1 + rand(16)
    local target = 1 + rand(16)
    local amount = 1 + rand(5000)
    if source ~= target then
        local fee = divide(amount * 3, 200)
        if balances[source] >= amount + fee then
            balances[source] = balances[source] - amount - fee
            balances[target] = balances[target] + amount
            fees = fees + fee
        else
            refused = refused + 1
        end
    end
    if t % 1000 == 0 then
        for i = 1, 16 do
            if balances[i] > 0 then
                local paid = divide(balances[i], 200)
                balances[i] = balances[i] + paid
                interest = interest + paid
            end
        end
    end
end
print(table.concat(balances, " "))
print("fees " .. fees .. " interest " .. interest .. " refused " .. refused)
