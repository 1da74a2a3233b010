# A bank ledger in exact money: 150,000 transfers between 16 accounts with a
# 1.5% fee, refused when the funds are short, and 0.5% interest on positive
# balances every 1,000 transfers; amounts are rounded to the cent, half away
# from zero.
from decimal import Decimal, ROUND_HALF_UP

CENT = Decimal("0.01")
seed = 7


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


def cents(amount):
    return amount.quantize(CENT, ROUND_HALF_UP)


balances = [Decimal("1000.00")] * 16
fees = Decimal("0.00")
interest = Decimal("0.00")
refused = 0
for t in range(1, 150001):
    source = rand(16)
    target = rand(16)
    amount = CENT * (1 + rand(5000))
    if source != target:
        fee = cents(amount * 3 / 200)
        if balances[source] >= amount + fee:
            balances[source] -= amount + fee
            balances[target] += amount
            fees += fee
        else:
            refused += 1
    if t % 1000 == 0:
        for i, balance in enumerate(balances):
            if balance > 0:
                paid = cents(balance / 200)
                balances[i] = balance + paid
                interest += paid
print(" ".join(str(int(b * 100)) for b in balances))
print("fees", int(fees * 100), "interest", int(interest * 100), "refused", refused)
