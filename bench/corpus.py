#!/usr/bin/env python3
"""Writes the benchmark corpus into OUTDIR (about 30 MB in six files).

    python3 bench/corpus.py OUTDIR

The content is reproducible: generated parts come from fixed seeds, and the
executable part copies a fixed list of Debian 12 system files (missing ones
are skipped), so two runs on the same system write identical files. Nothing
is downloaded and nothing is printed.

    text.txt       prose with a Zipf-distributed vocabulary, plus the
                   system's licence texts
    records.csv    table rows: ids, dates, names, amounts, codes
    records.jsonl  JSON-like records, one per line
    runs.bin       long runs and repeated patterns (sparse, image-like data)
    code.bin       executable code and data copied from the system
    random.bin     incompressible bytes from a seeded generator
"""

import os
import random
import sys

MB = 1 << 20

LICENCE_DIR = "/usr/share/common-licenses"
LICENCES = ["Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.2", "GFDL-1.3", "GPL-1",
            "GPL-2", "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "MPL-1.1", "MPL-2.0"]
EXECUTABLES = [
    "/usr/bin/bash",
    "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libm.so.6",
    "/usr/bin/tar",
    "/usr/bin/dpkg",
    "/usr/bin/ls",
]

SYLLABLES = ["an", "be", "con", "de", "en", "er", "for", "ge", "in", "is", "la", "men", "na",
             "or", "pro", "que", "re", "sa", "ster", "ti", "to", "un", "ver", "wa", "al", "ing",
             "tion", "ly", "st", "ch", "th", "ou", "ar", "el", "om", "us"]


def vocabulary(rng, size):
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.choice((1, 1, 2, 2, 2, 3, 4)))))
    return sorted(words)


def zipf_weights(n):
    return [1.0 / (rank + 1) for rank in range(n)]


def prose(rng, target):
    words = vocabulary(rng, 3000)
    rng.shuffle(words)
    weights = zipf_weights(len(words))
    out = []
    size = 0
    while size < target:
        sentence = rng.choices(words, weights, k=rng.randint(5, 22))
        sentence[0] = sentence[0].capitalize()
        if rng.random() < 0.3:
            sentence.insert(rng.randint(1, len(sentence) - 1), str(rng.randint(1, 2024)))
        line = " ".join(sentence) + rng.choice((".", ".", ".", "?", "!", ";")) + \
            ("\n\n" if rng.random() < 0.15 else " ")
        out.append(line)
        size += len(line)
    return "".join(out).encode("ascii")[:target]


def licences():
    parts = []
    for name in LICENCES:
        path = os.path.join(LICENCE_DIR, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                parts.append(f.read())
    return b"\n".join(parts)


def csv_records(rng, target):
    names = vocabulary(rng, 400)
    cities = vocabulary(rng, 60)
    rows = ["id,date,name,city,amount,quantity,code,status\n"]
    size = len(rows[0])
    i = 100000
    while size < target:
        i += rng.randint(1, 3)
        row = "%d,20%02d-%02d-%02d,%s %s,%s,%d.%02d,%d,%s-%04d,%s\n" % (
            i, rng.randint(10, 24), rng.randint(1, 12), rng.randint(1, 28),
            rng.choice(names).capitalize(), rng.choice(names).capitalize(),
            rng.choice(cities).capitalize(), rng.randint(0, 99999), rng.randint(0, 99),
            rng.randint(1, 500), rng.choice(("AX", "BQ", "CZ", "DK")), rng.randint(0, 9999),
            rng.choice(("open", "shipped", "paid", "returned", "paid", "paid")))
        rows.append(row)
        size += len(row)
    return "".join(rows).encode("ascii")[:target]


def json_records(rng, target):
    words = vocabulary(rng, 800)
    out = []
    size = 0
    n = 0
    while size < target:
        n += 1
        tags = ", ".join('"%s"' % rng.choice(words) for _ in range(rng.randint(0, 4)))
        line = ('{"id": %d, "user": "%s", "active": %s, "score": %.3f, "tags": [%s], '
                '"version": "%d.%d.%d", "path": "C:\\\\Program Files\\\\%s\\\\%s.dll"}\n') % (
            n, rng.choice(words), rng.choice(("true", "false")), rng.random() * 1000, tags,
            rng.randint(0, 9), rng.randint(0, 40), rng.randint(0, 999),
            rng.choice(words).capitalize(), rng.choice(words))
        out.append(line)
        size += len(line)
    return "".join(out).encode("ascii")[:target]


def runs(rng, target):
    out = bytearray()
    while len(out) < target:
        kind = rng.random()
        if kind < 0.35:
            out += bytes([0]) * rng.randint(1000, 60000)            # sparse zeros
        elif kind < 0.6:
            out += bytes([rng.randrange(256)]) * rng.randint(1, 300)  # short runs
        elif kind < 0.85:
            pattern = bytes(rng.randrange(256) for _ in range(rng.randint(2, 16)))
            out += pattern * rng.randint(10, 2000)                    # repeated pattern
        else:
            base = rng.randrange(256)                                 # smooth gradient rows
            row = bytes((base + x // rng.randint(1, 8)) & 0xFF for x in range(512))
            out += row * rng.randint(1, 20)
    return bytes(out[:target])


def code():
    parts = []
    for path in EXECUTABLES:
        if os.path.isfile(path):
            with open(path, "rb") as f:
                parts.append(f.read())
    return b"".join(parts)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: corpus.py OUTDIR\n")
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    text = licences() + b"\n" + prose(random.Random(1), 7 * MB)
    files = {
        "text.txt": text,
        "records.csv": csv_records(random.Random(2), 5 * MB),
        "records.jsonl": json_records(random.Random(3), 4 * MB),
        "runs.bin": runs(random.Random(4), 3 * MB),
        "code.bin": code(),
        "random.bin": random.Random(5).randbytes(3 * MB),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
