#!/usr/bin/env python3
"""Independent reading of the signature-learning rule: the first run of 8
down to 3 bytes (per sample k, per length, per offset) that is not all
zeros and that at least 70 % of the samples (rounded down) from sample k
on hold at the same offset within their first 16 bytes.

Prints "offset N bytes XX XX ..." or "No Signature Found"."""
import sys


def learn(heads):
    n = len(heads)
    t = n * 70 // 100
    for k in range(n):
        for length in range(8, 2, -1):
            for j in range(0, 16 - length + 1):
                cand = heads[k][j:j + length]
                if cand == bytes(length):
                    continue
                count = sum(1 for i in range(k, n) if heads[i][j:j + length] == cand)
                if count >= t:
                    return j, cand
    return None


def main():
    heads = []
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            heads.append(f.read(16).ljust(16, b"\0"))
    found = learn(heads)
    if found is None:
        print("No Signature Found")
    else:
        print("offset %d bytes %s" % (found[0], " ".join("%02X" % b for b in found[1])))


if __name__ == "__main__":
    main()
