# Revenue by region and by product over 100,000 rows of sales, in cents.
import csv
import os

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sales.csv")
by_region = {}
by_product = {}
units = 0
with open(path, newline="") as f:
    reader = csv.reader(f)
    next(reader)
    for date, region, product, quantity, price in reader:
        dollars, cents = price.split(".")
        amount = int(quantity) * (int(dollars) * 100 + int(cents))
        by_region[region] = by_region.get(region, 0) + amount
        by_product[product] = by_product.get(product, 0) + amount
        units += int(quantity)
for name, table in (("region", by_region), ("product", by_product)):
    for key in sorted(table, key=lambda k: (-table[k], k)):
        print(name, key, table[key])
print("units", units)
