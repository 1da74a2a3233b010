-- Cleaning 15,000 lines of messy text into a word list: builds lines of words
-- in mixed case joined by runs of spaces, tabs and punctuation, then cleans
-- each line (punctuation and tabs to spaces, runs of spaces to one, trimmed,
-- lowercased), splits it into words, drops stop words and short words, and
-- summarises the unique words left once the banned ones are excluded.
local seed = 11
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local vocabulary = {
    "the", "and", "of", "to", "in", "is", "it", "on", "for", "with", "as", "at", "by",
    "an", "be", "or", "we", "us", "market", "river", "garden", "lantern", "copper",
    "silver", "harbor", "meadow", "thunder", "window", "pocket", "candle", "basket",
    "marble", "winter", "summer", "forest", "valley", "engine", "signal", "paper",
    "ladder", "button", "mirror", "castle", "bridge", "tunnel", "rocket", "spam",
    "junk", "scam", "ok", "no", "yes", "hello", "world", "orange", "purple",
}
local separators = { " ", "  ", "   ", "\t", ", ", ". ", "! ", "; ", " - ", "?  ", ":\t" }
local function set(list)
    local s = {}
    for _, v in ipairs(list) do s[v] = true end
    return s
end
local stop_words = set { "the", "and", "of", "to", "in", "is", "it", "on", "for", "with",
    "as", "at", "by", "an", "be", "or", "we", "us" }
local banned = set { "spam", "junk", "scam", "hello", "world", "rocket3", "rocket7" }

local lines = {}
for i = 1, 15000 do
    local parts = { string.rep(" ", rand(4)) }
    for _ = 1, 4 + rand(12) do
        local word = vocabulary[1 + rand(#vocabulary)]
        local case = rand(4)
        if case == 1 then
            word = word:upper()
        elseif case == 2 then
            word = word:sub(1, 1):upper() .. word:sub(2)
        end
        if rand(6) == 0 then word = word .. rand(40) end
        parts[#parts + 1] = word
        parts[#parts + 1] = separators[1 + rand(#separators)]
    end
    parts[#parts + 1] = string.rep("\t", rand(3))
    lines[#lines + 1] = table.concat(parts)
end

local words = {}
local total = 0
for _, line in ipairs(lines) do
    line = line:gsub("\t", " "):gsub("[,%.!;%?:%-]", " "):gsub(" +", " ")
    line = line:match("^%s*(.-)%s*$"):lower()
    for word in line:gmatch("[^ ]+") do
        total = total + 1
        if #word >= 3 and not stop_words[word] then words[#words + 1] = word end
    end
end

local distinct, seen = {}, {}
for _, word in ipairs(words) do
    if not seen[word] then
        seen[word] = true
        distinct[#distinct + 1] = word
    end
end
local allowed = {}
for _, word in ipairs(distinct) do
    if not banned[word] then allowed[#allowed + 1] = word end
end
local sorted = { table.unpack(allowed) }
table.sort(sorted)
local characters = 0
for _, word in ipairs(words) do characters = characters + #word end
print("lines " .. #lines .. " words " .. total .. " kept " .. #words .. " characters " .. characters)
print("unique " .. #distinct .. " allowed " .. #allowed)
print(table.concat(sorted, " ", 1, 10))
print(distinct[1] .. " " .. distinct[#distinct] .. " " .. sorted[#sorted])
