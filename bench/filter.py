# A filter over an access log on standard input: the failed requests by
# method and status, and the bytes they sent.
import sys

counts = {}
failed_bytes = 0
lines = 0
for line in sys.stdin:
    lines += 1
    fields = line.split(" ")
    status = int(fields[3])
    if status >= 400:
        key = fields[1] + " " + fields[3]
        counts[key] = counts.get(key, 0) + 1
        failed_bytes += int(fields[4])
for key in sorted(counts):
    print(key, counts[key])
print("lines", lines, "failed bytes", failed_bytes)
