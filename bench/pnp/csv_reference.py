#!/usr/bin/env python3
"""Reads a placement list with Python's csv module, as the placement benchmark's reference.

Prints the best of five reads in milliseconds of process CPU time (the machine may be busy):
open the file and run csv.reader over every row.
"""
import csv
import sys
import time


def main() -> None:
    best = float("inf")
    for _ in range(5):
        start = time.process_time()
        with open(sys.argv[1], newline="", encoding="latin-1") as f:
            for _row in csv.reader(f):
                pass
        best = min(best, time.process_time() - start)
    print(f"{best * 1000.0:.3f}")


if __name__ == "__main__":
    main()
