# Power iteration on a 120x120 matrix kept as lists of floats: finds the
# dominant eigenvalue of a random symmetric matrix with positive entries; 600
# times, multiplies the matrix by the unit vector, takes the Rayleigh quotient
# as the estimate and normalises the product.
import math

seed = 3


def rand(bound):
    global seed
    seed = seed * 16807 % 2147483647
    return seed % bound


n = 120
matrix = [[0.0] * n for _ in range(n)]
for i in range(n):
    for j in range(i + 1):
        x = (1 + rand(1000)) / 1000.0
        matrix[i][j] = x
        matrix[j][i] = x

v = [1.0 / math.sqrt(n)] * n
eigen = 0.0
for _ in range(600):
    w = [sum(a * b for a, b in zip(row, v)) for row in matrix]
    eigen = sum(a * b for a, b in zip(v, w))
    norm = math.sqrt(sum(x * x for x in w))
    v = [x / norm for x in w]

largest = max(range(n), key=lambda i: v[i])
print("eigenvalue", round(eigen, 6), "micro", int(eigen * 1000000))
print("largest component", largest + 1, int(v[largest] * 1000000))
print("first components", " ".join(str(int(x * 1000000)) for x in v[:3]))
