#!/usr/bin/env python3
"""Regenerates examples/data/trend.csv: a synthetic data set that is linear in one
predictor and curved in the other, y = 2 x1 + sin(3 x2) + noise, with x1 and x2 uniform
on [0, 2) and the noise normal with standard deviation 0.2, from Python's Mersenne
Twister with a fixed seed (standard library only). Values are rounded to 4 decimals, so
the file, not this script, fixes the data's bits.

Usage: python3 scripts/gen_trend_data.py > examples/data/trend.csv
"""
import math
import random

ROWS = 400
SEED = 20240611

random.seed(SEED)
print('"x1","x2","y"')
for _ in range(ROWS):
    x1 = round(2 * random.random(), 4)
    x2 = round(2 * random.random(), 4)
    y = round(2 * x1 + math.sin(3 * x2) + random.gauss(0, 0.2), 4)
    print(f"{x1:.4f},{x2:.4f},{y:.4f}")
