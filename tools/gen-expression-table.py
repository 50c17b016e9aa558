#!/usr/bin/env python3
"""Regenerates tests/data/formats/expressions.txt, the reference values of the expression
evaluator's differential test.

The expressions come from the test's own seeded generator: the test binary writes them, each with
a python form, when VK_EXPRESSION_DUMP names a file. This script evaluates the python forms with
python's float arithmetic and math module, through helpers that give the evaluator's meaning
(division by zero, power and library faults as the C library answers them, comparisons as 1/0,
bitwise operators on 32-bit truncations), and writes "mode TAB text TAB value" lines.
Hand-written cases (same form as the dump: mode TAB text TAB python) in
tests/data/formats/expressions-extra.txt are appended after the generated ones.

Usage: tools/gen-expression-table.py BUILD_DIR/tests/formats/formats_tests
"""
import math
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "tests", "data", "formats", "expressions.txt")
EXTRA = os.path.join(ROOT, "tests", "data", "formats", "expressions-extra.txt")

NAN = float("nan")
INF = float("inf")
DEGREE = 0.017453292519943295

PI = 3.141592653589793
E = 2.718281828459045
MM = 0.03937007874015748
IN = 25.4


def make_helpers(mode, variables):
    macro = mode == "macro"
    f = DEGREE if mode == "deg" else 1.0

    def DIV(a, b):
        if b == 0:
            if macro:
                return 0.0
            if a == 0 or math.isnan(a):
                return NAN
            return math.copysign(INF, a) * math.copysign(1.0, b)
        try:
            return a / b
        except OverflowError:
            return math.copysign(INF, a) * math.copysign(1.0, b)

    def POW(a, b):
        try:
            return math.pow(a, b)
        except OverflowError:
            odd = b == math.floor(b) and math.fmod(b, 2) != 0
            return -INF if a < 0 and odd else INF
        except ValueError:
            if a == 0 and b < 0:
                odd = b == math.floor(b) and math.fmod(b, 2) != 0
                return math.copysign(INF, a) if odd else INF
            return NAN

    def i32(v):
        # The processor's truncation: out of range and NaN give the "integer indefinite".
        if not (-2147483649.0 < v < 2147483648.0):
            return -(2**31)
        return int(v)

    def trig(fn):
        def g(x):
            try:
                return fn(x * f)
            except ValueError:
                return NAN
        return g

    def inverse(fn):
        def g(x):
            try:
                return fn(x) / f
            except ValueError:
                return NAN
        return g

    def LOG_(fn):
        def g(x):
            if math.isnan(x):
                return x
            if x == 0:
                return -INF
            if x < 0:
                return NAN
            return fn(x)
        return g

    def overflow(fn, sign):
        def g(x):
            try:
                return fn(x)
            except OverflowError:
                return math.copysign(INF, x) if sign else INF
        return g

    def guarded(fn, at_pole=None):
        def g(x):
            try:
                return fn(x)
            except ValueError:
                if at_pole is not None and abs(x) == 1:
                    return math.copysign(at_pole, x)
                return NAN
        return g

    return {
        "V": [0.0] + variables,
        "PI": PI, "E": E, "MM": MM, "IN": IN,
        "DIV": DIV, "POW": POW,
        "LT": lambda a, b: 1.0 if a < b else 0.0,
        "LE": lambda a, b: 1.0 if a <= b else 0.0,
        "GT": lambda a, b: 1.0 if a > b else 0.0,
        "GE": lambda a, b: 1.0 if a >= b else 0.0,
        "EQ": lambda a, b: 1.0 if a == b else 0.0,
        "NE": lambda a, b: 0.0 if a == b else 1.0,
        "AND": lambda a, b: 1.0 if a != 0 and b != 0 else 0.0,
        "OR": lambda a, b: 1.0 if a != 0 or b != 0 else 0.0,
        "BAND": lambda a, b: float(i32(a) & i32(b)),
        "BOR": lambda a, b: float(i32(a) | i32(b)),
        "BXOR": lambda a, b: float(i32(a) ^ i32(b)),
        "NOT": lambda x: 1.0 if x == 0 else 0.0,
        "SIN": trig(math.sin), "COS": trig(math.cos), "TAN": trig(math.tan),
        "ASIN": inverse(math.asin), "ACOS": inverse(math.acos), "ATAN": inverse(math.atan),
        "LOG": LOG_(math.log), "LOG10": LOG_(math.log10),
        "SQRT": lambda x: math.sqrt(x) if x >= 0 or math.isnan(x) else NAN,
        "EXP": overflow(math.exp, False),
        "COSH": overflow(math.cosh, False), "SINH": overflow(math.sinh, True), "TANH": math.tanh,
        "INT": lambda x: float(math.floor(x)) if math.isfinite(x) else x,
        "ABS": math.fabs,
        "ASINH": math.asinh,
        "ACOSH": guarded(math.acosh),
        "ATANH": guarded(math.atanh, INF),
    }


def evaluate(mode, python, variables, where):
    try:
        value = eval(python, {"__builtins__": {"float": float, "int": int}}, make_helpers(mode, variables))
    except Exception as error:  # a helper that misses a C library answer
        sys.exit(f"{where}: {python}: {error!r}")
    return repr(float(value))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        dump = os.path.join(folder, "expressions.dump")
        env = dict(os.environ, VK_EXPRESSION_DUMP=dump, QT_QPA_PLATFORM="offscreen")
        subprocess.run([binary, "--gtest_filter=ExpressionDifferential.AgreesWithReferenceValues"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        with open(dump, encoding="latin-1") as f:
            lines = f.read().splitlines()

    variables = [float(line.split("\t")[1]) for line in lines if line.startswith("var\t")]
    cases = [("dump", n, line) for n, line in enumerate(lines, 1) if not line.startswith("var\t")]
    if os.path.exists(EXTRA):
        with open(EXTRA, encoding="latin-1") as f:
            cases += [("extra", n, line) for n, line in enumerate(f.read().splitlines(), 1)
                      if line and not line.startswith("#")]

    out = ["# Reference values of the expression differential test, written by "
           "tools/gen-expression-table.py.",
           "# mode (rad, deg: calculator; macro: $1..$8 = "
           + ", ".join(repr(v) for v in variables) + ") TAB text TAB value"]
    for source, n, line in cases:
        mode, text, python = line.split("\t")
        out.append(f"{mode}\t{text}\t{evaluate(mode, python, variables, f'{source}:{n}')}")
    with open(TABLE, "w", encoding="latin-1", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print(f"{len(cases)} cases written to {os.path.relpath(TABLE, ROOT)}")


if __name__ == "__main__":
    main()
