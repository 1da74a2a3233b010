# Splitting 100,000 URLs into their parts: reads the lines of data/urls.txt,
# splits each with urllib.parse.urlsplit and
# prints how many have a user, a port, a query and a fragment, the sum of the
# ports and the characters of the hosts and of the targets.
import os
from urllib.parse import urlsplit

users = ports = queries = fragments = port_sum = host_chars = target_chars = 0
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "urls.txt")) as f:
    for line in f.read().splitlines():
        url = urlsplit(line)
        if url.username is not None:
            users += 1
        if url.port is not None:
            ports += 1
            port_sum += url.port
        if url.query:
            queries += 1
        if url.fragment:
            fragments += 1
        host_chars += len(url.hostname)
        # The target is what follows the last "/" before the final character.
        path = url.path
        if path and path != "/":
            target_chars += len(path) - path.rfind("/", 0, len(path) - 1) - 1
print("users", users, "ports", ports, "port sum", port_sum)
print("queries", queries, "fragments", fragments)
print("host chars", host_chars, "target chars", target_chars)
