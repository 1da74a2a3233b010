# Cleaning 15,000 lines of messy text into a word list: builds lines of words
# in mixed case joined by runs of spaces, tabs and punctuation, then cleans
# each line (punctuation and tabs to spaces, runs of spaces to one, trimmed,
# lowercased), splits it into words, drops stop words and short words, and
# summarises the unique words left once the banned ones are excluded.
seed = 11


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


vocabulary = [
    "the", "and", "of", "to", "in", "is", "it", "on", "for", "with", "as", "at", "by",
    "an", "be", "or", "we", "us", "market", "river", "garden", "lantern", "copper",
    "silver", "harbor", "meadow", "thunder", "window", "pocket", "candle", "basket",
    "marble", "winter", "summer", "forest", "valley", "engine", "signal", "paper",
    "ladder", "button", "mirror", "castle", "bridge", "tunnel", "rocket", "spam",
    "junk", "scam", "ok", "no", "yes", "hello", "world", "orange", "purple",
]
separators = [" ", "  ", "   ", "\t", ", ", ". ", "! ", "; ", " - ", "?  ", ":\t"]
stop_words = {"the", "and", "of", "to", "in", "is", "it", "on", "for", "with", "as",
              "at", "by", "an", "be", "or", "we", "us"}
banned = {"spam", "junk", "scam", "hello", "world", "rocket3", "rocket7"}
punctuation = [",", ".", "!", ";", "?", ":", "-"]

lines = []
for i in range(15000):
    parts = [" " * rand(4)]
    for _ in range(4 + rand(12)):
        word = vocabulary[rand(len(vocabulary))]
        case = rand(4)
        if case == 1:
            word = word.upper()
        elif case == 2:
            word = word.capitalize()
        if rand(6) == 0:
            word += str(rand(40))
        parts.append(word)
        parts.append(separators[rand(len(separators))])
    parts.append("\t" * rand(3))
    lines.append("".join(parts))

words = []
total = 0
for line in lines:
    line = line.replace("\t", " ")
    for mark in punctuation:
        line = line.replace(mark, " ")
    while "  " in line:
        line = line.replace("  ", " ")
    line = line.strip().lower()
    found = line.split(" ")
    total += len(found)
    words.extend(w for w in found if len(w) >= 3 and w not in stop_words)

distinct = list(dict.fromkeys(words))
allowed = [w for w in distinct if w not in banned]
ordered = sorted(allowed)
characters = sum(len(w) for w in words)
print("lines", len(lines), "words", total, "kept", len(words), "characters", characters)
print("unique", len(distinct), "allowed", len(allowed))
print(" ".join(ordered[:10]))
print(distinct[0], distinct[-1], ordered[-1])
