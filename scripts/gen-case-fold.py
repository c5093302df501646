#!/usr/bin/env python3
"""Prints the range table of src/base/case_fold.cpp: Unicode simple case folding (the C and S mappings)
of every code point above ASCII, from Python's own Unicode database."""
import sys
import unicodedata

mapping = {}
for cp in range(0x80, 0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    folded = c.casefold()
    if len(folded) == 1 and folded != c:
        mapping[cp] = ord(folded)
    elif len(folded) > 1:
        # A full folding of several characters; the simple one is the single lower-case letter, if any.
        lower = c.lower()
        if len(lower) == 1 and lower != c:
            mapping[cp] = ord(lower)

items = sorted(mapping.items())
ranges = []
i = 0
while i < len(items):
    first, target = items[i]
    delta = target - first
    j, stride = i, 1
    if i + 1 < len(items) and items[i + 1][0] - first in (1, 2) and items[i + 1][1] - items[i + 1][0] == delta:
        stride = items[i + 1][0] - first
        j = i + 1
        while (j + 1 < len(items) and items[j + 1][0] - items[j][0] == stride
               and items[j + 1][1] - items[j + 1][0] == delta):
            j += 1
    ranges.append((first, items[j][0], delta, stride))
    i = j + 1

print(f"// Unicode {unicodedata.unidata_version}: {len(mapping)} code points in {len(ranges)} ranges.")
for first, last, delta, stride in ranges:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {stride}}},")
