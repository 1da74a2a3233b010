# Huffman coding of 300,000 bytes of text into a packed binary: the code is
# built from the byte counts (ties broken by the order nodes were made), and
# each byte's code is appended bit by bit, most significant bit first.
import os

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "words.txt")
with open(path, "rb") as f:
    data = f.read(300000)

counts = [0] * 256
for byte in data:
    counts[byte] += 1

# A node: [weight, order, byte or None, left, right]
nodes = [[counts[b], b, b, None, None] for b in range(256) if counts[b] > 0]
made = 256


def take_least(nodes):
    least = 0
    for i in range(1, len(nodes)):
        if nodes[i][0] < nodes[least][0] or (nodes[i][0] == nodes[least][0] and nodes[i][1] < nodes[least][1]):
            least = i
    return nodes.pop(least)


while len(nodes) > 1:
    a = take_least(nodes)
    b = take_least(nodes)
    nodes.append([a[0] + b[0], made, None, a, b])
    made += 1

codes = {}


def assign(node, code, length):
    if node[2] is not None:
        codes[node[2]] = (code, length)
    else:
        assign(node[3], code * 2, length + 1)
        assign(node[4], code * 2 + 1, length + 1)


assign(nodes[0], 0, 0)

out = bytearray()
acc = 0
bits = 0
total = 0
for byte in data:
    code, length = codes[byte]
    acc = (acc << length) | code
    bits += length
    total += length
    while bits >= 8:
        bits -= 8
        out.append((acc >> bits) & 255)
    acc &= (1 << bits) - 1
if bits > 0:
    out.append((acc << (8 - bits)) & 255)

check = 0
for i, byte in enumerate(out):
    check = (check + byte * (i % 255 + 1)) % 65521
print(len(codes), total, len(out), check, codes[ord("e")][1])
