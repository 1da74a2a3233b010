-- An LRU cache of 1,000 table records under 200,000 requests: keys are drawn
-- 70% from 900 hot users and 30% from 20,000; a hit moves the key to the most
-- recent end of the order, a miss builds the user's record and, when the cache
-- is full, evicts the least recently used one. The order is a doubly linked
-- list through the records.
local seed = 5
local function rand(bound)
    seed = seed * 16807 % 2147483647
    return seed % bound
end

local capacity = 1000
local cache, size = {}, 0
local head = {}            -- sentinel: head.next is the least recent record
head.next, head.prev = head, head

local function unlink(record)
    record.prev.next = record.next
    record.next.prev = record.prev
end

local function push_back(record)
    record.prev = head.prev
    record.next = head
    head.prev.next = record
    head.prev = record
end

local hits, misses, evicted, evicted_visits = 0, 0, 0, 0
for t = 1, 200000 do
    local id
    if rand(10) < 7 then id = rand(900) else id = rand(20000) end
    local key = "user-" .. id
    local record = cache[key]
    if record then
        hits = hits + 1
        unlink(record)
        push_back(record)
        record.visits = record.visits + 1
        record.last = t
    else
        misses = misses + 1
        if size >= capacity then
            local oldest = head.next
            unlink(oldest)
            cache[oldest.key] = nil
            size = size - 1
            evicted = evicted + 1
            evicted_visits = evicted_visits + oldest.visits
        end
        record = { key = key, id = id, score = id * 37 % 101, visits = 1, first = t, last = t }
        cache[key] = record
        size = size + 1
        push_back(record)
    end
end

local check = 0
local record = head.next
while record ~= head do
    check = (record.visits * record.score + record.last - record.first + check) % 1000000007
    record = record.next
end
print("hits " .. hits .. " misses " .. misses .. " evicted " .. evicted .. " evicted visits " .. evicted_visits)
print("cached " .. size .. " checksum " .. check)
print("least recent " .. head.next.key .. " most recent " .. head.prev.key)
