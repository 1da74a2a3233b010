PUZZLES = [
    "530070000600195000098000060800060003400803001700020006060000280000419005000080079",
    "000000907000420180000705026100904000050000040000507009920108000034059000507000000",
    "030050040008010500460000012070502080000603000040109030250000098001020600080060020",
    "100007090030020008009600500005300900010080002600004000300000010040000007007000300",
]

tries = 0


def allowed(grid, cell, digit):
    row = cell // 9
    col = cell % 9
    for i in range(9):
        if grid[row * 9 + i] == digit or grid[i * 9 + col] == digit:
            return False
    top = row // 3 * 27 + col // 3 * 3
    for r in range(3):
        for c in range(3):
            if grid[top + r * 9 + c] == digit:
                return False
    return True


def solve(grid):
    global tries
    try:
        cell = grid.index(0)
    except ValueError:
        return True
    for digit in range(1, 10):
        if allowed(grid, cell, digit):
            tries += 1
            grid[cell] = digit
            if solve(grid):
                return True
    grid[cell] = 0
    return False


for text in PUZZLES:
    grid = [int(ch) for ch in text]
    solve(grid)
    print("".join(str(d) for d in grid[:9]), tries)
