# Orders 50,000 packages so that each comes after the packages it depends on
# (Kahn's algorithm over maps from names to dependencies).
COUNT = 50000
seed = 42


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


names = ["pkg%d" % i for i in range(COUNT)]
depends = {}
for i, name in enumerate(names):
    deps = []
    if i > 0:
        for _ in range(rand(4)):
            dep = names[rand(i)]
            if dep not in deps:
                deps.append(dep)
    depends[name] = deps

waiting = {}
users = {}
for name in names:
    waiting[name] = len(depends[name])
    for dep in depends[name]:
        users.setdefault(dep, []).append(name)

ready = [name for name in names if waiting[name] == 0]
order = []
at = 0
while at < len(ready):
    name = ready[at]
    at += 1
    order.append(name)
    for user in users.get(name, []):
        waiting[user] -= 1
        if waiting[user] == 0:
            ready.append(user)

position = {name: i for i, name in enumerate(order)}
check = sum((i + 1) * int(name[3:]) for i, name in enumerate(order)) % 1000000007
ok = all(position[dep] < position[name] for name in names for dep in depends[name])
print(len(order), order[0], order[-1], order[COUNT // 2], check, str(ok).lower())
