#!/usr/bin/env python3
"""Writes the seed corpus of the literal_deflate fuzz target: bytes that
take each form of block (none, one symbol, skewed counts, Fibonacci counts
that need the code lengths cut, noise that is stored) and that cross a
block's end."""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')


def fibonacci_counts(symbols):
    a, b, out = 1, 1, bytearray()
    for s in range(symbols):
        out += bytes([s * 11 % 256]) * a
        a, b = b, a + b
    return out


def main():
    rng = random.Random(34)
    seeds = {
        'empty': b'',
        'one-byte': b'\x42',
        'one-symbol': b'\x07' * 700,
        'skewed': bytes(min(255, int(rng.expovariate(0.7))) for _ in range(3000)),
        'fibonacci-counts': bytes(rng.sample(list(fibonacci_counts(20)), len(fibonacci_counts(20)))),
        'noise': bytes(rng.randrange(256) for _ in range(2000)),
        'past-a-block': bytes(rng.randrange(5) * 3 for _ in range(65535 + 40)),
    }
    os.makedirs(corpus, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
