# Queries over a table of 2,000 people, each a selection of fields, a
# condition and an optional limit; 300 queries made from three forms.
seed = 3


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


CITIES = ["Paris", "Lima", "Oslo", "Quito", "Hanoi"]
COLUMNS = {"id": 0, "name": 1, "age": 2, "city": 3, "score": 4}
people = []
for i in range(1, 2001):
    people.append((i, "person%d" % i, 18 + rand(60), CITIES[rand(5)], rand(1000)))


def query(fields, table, where=None, limit=None):
    picks = [COLUMNS[f] for f in fields]
    out = []
    for row in table:
        if where is None or where(row):
            out.append(tuple(row[p] for p in picks))
            if limit is not None and len(out) >= limit:
                break
    return out


found = scores = ids = letters = 0
for q in range(300):
    older = 20 + q // 8
    rows = query(["name", "score"], people, lambda r: r[2] > older)
    found += len(rows)
    scores += sum(score for name, score in rows)
    least = q * 3
    rows = query(["id"], people, lambda r: r[3] == "Paris" and r[4] > least, 50)
    found += len(rows)
    ids += sum(row[0] for row in rows)
    rest = q % 7
    rows = query(["name", "age", "city"], people, lambda r: r[4] % 7 == rest)
    found += len(rows)
    letters += sum(len(name) for name, age, city in rows)
print(found, scores, ids, letters)
