# Decoding 800 KB of base64 by hand: makes 800,000 bytes with a random
# generator, encodes them with the base64 module, then decodes the text four
# characters at a time through a lookup table, checks the bytes against the
# module's decoder and prints their CRC-32.
import base64
import zlib

seed = 9


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


data = bytearray()
for _ in range(266666):
    n = rand(16777216)
    data.append(n & 255)
    data.append(n >> 8 & 255)
    data.append(n >> 16)
data.append(rand(256))
data = bytes(data)
text = base64.b64encode(data).decode("ascii")

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
lookup = {c: i for i, c in enumerate(ALPHABET)}
lookup["="] = 0


def decode(text):
    out = bytearray()
    for i in range(0, len(text), 4):
        a, b, c, d = text[i:i + 4]
        n = lookup[a] << 18 | lookup[b] << 12 | lookup[c] << 6 | lookup[d]
        out.append(n >> 16)
        if c != "=":
            out.append(n >> 8 & 255)
        if d != "=":
            out.append(n & 255)
    return bytes(out)


decoded = decode(text)
print("data", len(data), "text", len(text), "decoded", len(decoded))
print("same as data", str(decoded == data).lower(), "same as debase", str(decoded == base64.b64decode(text)).lower())
print("crc32", format(zlib.crc32(decoded), "08X"), "tail", text[-8:])
