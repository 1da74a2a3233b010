"""Writes the input files of the benchmarks into bench/data/, the same bytes on
every run: a JSON array of records and English-like text whose words follow a
Zipf-like frequency (about 1 MB each), a CSV file of sales, and the lines of
an access log that the stdin filter reads, and lines of URLs."""
import json
import os

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


class Lcg:
    """A small deterministic generator, so the files never depend on a library's RNG."""
    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return self.state % bound


def records(rng):
    out = []
    for i in range(4000):
        out.append({
            "id": i,
            "name": "user %d" % i,
            "email": "user%d@example.org" % i,
            "active": rng.next(2) == 1,
            "score": rng.next(100000) / 4,
            "tags": ["t%d" % rng.next(50) for _ in range(rng.next(5))],
            "address": {"street": "%d Long Road" % rng.next(999), "zip": "%05d" % rng.next(99999),
                        "geo": [rng.next(180000) / 1000 - 90, rng.next(360000) / 1000 - 180]},
            "note": None if rng.next(3) == 0 else "line one\nline \"two\"",
        })
    return out


def text(rng):
    syllables = ["ka", "lo", "mi", "ne", "tor", "as", "ri", "un", "pe", "sol", "da", "ve", "quin", "bo"]
    vocabulary = []
    for _ in range(4000):
        vocabulary.append("".join(syllables[rng.next(len(syllables))] for _ in range(1 + rng.next(3))))
    words, size = [], 0
    while size < 1_000_000:
        # Zipf-like: small indexes far more often.
        word = vocabulary[rng.next(1 + rng.next(1 + rng.next(len(vocabulary))))]
        if rng.next(9) == 0:
            word = word.capitalize()
        tail = [" ", " ", " ", ", ", ". ", ".\n", "; ", " - "][rng.next(8)]
        words.append(word + tail)
        size += len(word) + len(tail)
    return "".join(words)


def sales(rng):
    regions = ["north", "south", "east", "west", "central"]
    products = ["widget", "gadget", "gizmo", "doohickey", "sprocket", "flange", "bracket"]
    lines = ["date,region,product,quantity,unit_price"]
    for i in range(100000):
        lines.append("2026-%02d-%02d,%s,%s,%d,%d.%02d" % (
            1 + rng.next(12), 1 + rng.next(28), regions[rng.next(5)], products[rng.next(7)],
            1 + rng.next(20), 1 + rng.next(99), rng.next(100)))
    return "\n".join(lines) + "\n"


def access_log(rng):
    methods = ["GET", "GET", "GET", "POST", "PUT", "DELETE"]
    statuses = [200, 200, 200, 200, 301, 304, 404, 404, 500, 503]
    lines = []
    for i in range(200000):
        lines.append("%d %s /api/v%d/items/%d %d %d" % (
            1767225600 + i * 3, methods[rng.next(6)], 1 + rng.next(3), rng.next(5000),
            statuses[rng.next(10)], rng.next(20000)))
    return "\n".join(lines) + "\n"


def urls(rng):
    schemes = ["http", "https", "ftp", "svn+ssh"]
    hosts = ["example.com", "www.example.org", "srv", "a.b.c.d.net", "localhost", "192.168.1.10"]
    segments = ["index", "a", "b.txt", "docs", "img", "photo.jpg", "x%20y", "caf%C3%A9", "api", "v1"]
    lines = []
    for i in range(100000):
        url = schemes[rng.next(4)] + "://"
        if rng.next(10) == 0:
            url += "user%d:pw@" % rng.next(100)
        url += hosts[rng.next(6)]
        if rng.next(3) == 0:
            url += ":%d" % (1 + rng.next(65535))
        for _ in range(rng.next(5)):
            url += "/" + segments[rng.next(10)]
        if rng.next(2) == 0:
            url += "?q=%s&n=%d" % (segments[rng.next(10)], i)
        if rng.next(5) == 0:
            url += "#" + segments[rng.next(10)]
        lines.append(url)
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(DATA, exist_ok=True)
    with open(os.path.join(DATA, "records.json"), "w", newline="\n") as f:
        json.dump(records(Lcg(7)), f, indent=1)
    with open(os.path.join(DATA, "words.txt"), "w", newline="\n") as f:
        f.write(text(Lcg(11)))
    with open(os.path.join(DATA, "sales.csv"), "w", newline="\n") as f:
        f.write(sales(Lcg(13)))
    with open(os.path.join(DATA, "access.log"), "w", newline="\n") as f:
        f.write(access_log(Lcg(17)))
    with open(os.path.join(DATA, "urls.txt"), "w", newline="\n") as f:
        f.write(urls(Lcg(19)))


if __name__ == "__main__":
    main()
