#!/usr/bin/env python3
"""Checks that pacely's print_config writes exactly what Python's json.dumps writes.

Builds a settings file full of the cases that tell JSON writers apart (key order, escapes,
floats of every size, nesting), runs pacely on it with some overrides and --print_config,
and compares its standard output byte for byte with
json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + LF of the same document.
"""

import argparse
import json
import random
import shlex
import struct
import subprocess
import sys
import tempfile
from pathlib import Path


def random_doubles(rng, count):
    out = []
    while len(out) < count:
        (x,) = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))
        if x == x and x not in (float("inf"), float("-inf")):
            out.append(x)
    out += [rng.uniform(-1e6, 1e6) for _ in range(count // 4)]
    out += [rng.random() * 10.0 ** rng.randint(-30, 30) for _ in range(count // 4)]
    out += [float(rng.randint(-(2**60), 2**60)) for _ in range(count // 8)]
    return out


def settings_text(rng):
    control = "".join(chr(c) for c in range(0x20))
    doc = {
        "keys": {k: i for i, k in enumerate(
            ["b", "a", "B", "A", "_", "a1", "a10", "a2", "", " ", "\u00e9", "e\u0301", "\u20ac",
             "\U0001f600", "\uffff", "z", "\x7f", "key\nwith\tcontrols", "\u0000"])},
        "strings": [control, "\x7f", '"quoted" \\back\\ /slash/', "caf\u00e9 \u65e5\u672c \U0001f600",
                    "\u2028\u2029", "\ufeffbom", ""],
        "ints": [0, 1, -1, 2147483647, -2147483648, 9223372036854775807,
                 -9223372036854775808, 18446744073709551615],
        "floats": [0.0, -0.0, 0.5, 5.0, 1000.0, 2147483648.0, 1e15, 9999999999999998.0, 1e16,
                   1e22, 1e300, 1.5e300, 1e-4, 1e-5, 5e-324, 2.2250738585072014e-308,
                   1.7976931348623157e308, 0.1, 1 / 3],
        "random": random_doubles(rng, 4000),
        "empty": {"object": {}, "array": [], "nested": [[], {}, [[]], {"x": {}}]},
        "literals": [True, False, None],
        "deep": {},
    }
    deep = doc["deep"]
    for i in range(60):
        deep["level"] = [i, {}]
        deep = deep["level"][1]
    text = json.dumps(doc, ensure_ascii=False)
    # Number forms json.dumps never writes, read by both sides from the same text.
    return text[:-1] + ', "forms": [1E2, 0.1e1, 1e-7, 100e-2, 123456789012345678901234567890.0, ' \
        '-0, 2.4703282292062328e-324, 0.30000000000000004, 1.00000000000000011102230246251565]}'


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pacely", required=True)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    command = shlex.split(args.launcher) + [str(Path(args.pacely).resolve())]

    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        text = settings_text(random.Random(20240607))
        Path(tmp, "settings.json").write_text(text, encoding="utf-8")
        runs = [
            # Overrides add keys; &amp; in a key is decoded; the flag itself is in the document.
            (["-c", "settings.json", "--print_config", "--extra.count", "3", "--extra.ratio",
              "2.5", "--extra.word", "x y", "--a&amp;b", "\u00fc"],
             {"config": "settings.json", "print_config": "true",
              "extra": {"count": 3, "ratio": 2.5, "word": "x y"}, "a&b": "\u00fc"}),
            # Asked for from the file alone.
            (["--cfg", "settings.json", "--print_config", "yes"],
             {"config": "settings.json", "print_config": "yes"}),
        ]
        for argv, overrides in runs:
            doc = json.loads(text)
            doc.update(overrides)
            want = (json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
            want = want.encode("utf-8")
            proc = subprocess.run(command + argv, cwd=tmp, capture_output=True, timeout=30)
            problems = []
            if proc.returncode != 0:
                problems.append(f"exit status {proc.returncode}")
            if proc.stderr:
                problems.append(f"standard error: {proc.stderr[:200]!r}")
            if proc.stdout != want:
                got_lines = proc.stdout.split(b"\n")
                want_lines = want.split(b"\n")
                for i, (g, w) in enumerate(zip(got_lines, want_lines)):
                    if g != w:
                        problems.append(f"line {i + 1}: got {g[:120]!r}, Python {w[:120]!r}")
                        break
                else:
                    problems.append(f"{len(got_lines)} lines, Python {len(want_lines)}")
            if problems:
                failures += 1
                print(f"FAIL {' '.join(argv)}")
                for p in problems:
                    print("  " + p)
            else:
                print(f"ok {' '.join(argv)}: {len(want)} bytes as Python writes them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
