#!/usr/bin/env python3
"""Regenerates examples/data/groups.csv: a synthetic data set with one numeric and one
factor predictor, y = sin(2 x) + shift(group) + noise, with x uniform on [0, 3), the
group one of "north", "south" and "west" with equal chance (shifts 0, 0.6 and -0.4), and
the noise normal with standard deviation 0.3, from Python's Mersenne Twister with a fixed
seed (standard library only). Values are rounded to 4 decimals, so the file, not this
script, fixes the data's bits.

Usage: python3 scripts/gen_groups_data.py > examples/data/groups.csv
"""
import math
import random

ROWS = 150
SEED = 20240917
SHIFTS = {"north": 0.0, "south": 0.6, "west": -0.4}

random.seed(SEED)
print('"x","group","y"')
for _ in range(ROWS):
    x = round(3 * random.random(), 4)
    group = random.choice(sorted(SHIFTS))
    y = round(math.sin(2 * x) + SHIFTS[group] + random.gauss(0, 0.3), 4)
    print(f'{x:.4f},"{group}",{y:.4f}')
