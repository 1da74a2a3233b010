# An LRU cache of 1,000 dict records under 200,000 requests: keys are drawn
# 70% from 900 hot users and 30% from 20,000; a hit moves the key to the most
# recent end of the order, a miss builds the user's record and, when the cache
# is full, evicts the least recently used one.
from collections import OrderedDict

seed = 5


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


capacity = 1000
cache = OrderedDict()
hits = misses = evicted = evicted_visits = 0
for t in range(1, 200001):
    id = rand(900) if rand(10) < 7 else rand(20000)
    key = f"user-{id}"
    record = cache.get(key)
    if record is not None:
        hits += 1
        cache.move_to_end(key)
        record["visits"] += 1
        record["last"] = t
    else:
        misses += 1
        if len(cache) >= capacity:
            _, oldest = cache.popitem(last=False)
            evicted += 1
            evicted_visits += oldest["visits"]
        cache[key] = {"key": key, "id": id, "score": id * 37 % 101, "visits": 1, "first": t, "last": t}

check = 0
for record in cache.values():
    check = (record["visits"] * record["score"] + record["last"] - record["first"] + check) % 1000000007
keys = list(cache)
print("hits", hits, "misses", misses, "evicted", evicted, "evicted visits", evicted_visits)
print("cached", len(cache), "checksum", check)
print("least recent", keys[0], "most recent", keys[-1])
