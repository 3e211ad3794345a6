#!/usr/bin/env python3
"""Checks that each kernel image's exception table ascends by absolute instruction address and
that the build marked it sorted (main_extable_sort_needed is 0). Reads the images with readelf.

With --sorter TOOL, first reverses a copy's table (keeping every record's absolute targets), runs
the sorter on it and checks that every record's absolute instruction, fix-up and data survived."""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def readelf(*args):
    return subprocess.run(["readelf", *args], check=True, capture_output=True, text=True).stdout


def section_bytes(image, name):
    data = bytearray()
    for line in readelf("-x", name, image).splitlines():
        m = re.match(r"\s+0x([0-9a-f]+) ((?:[0-9a-f]{2,8} ){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(2).replace(" ", ""))
    return data


def section_addr(image, name):
    for line in readelf("-SW", image).splitlines():
        m = re.search(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]{8})\s+([0-9a-f]{6})", line)
        if m and m.group(1) == name:
            return int(m.group(2), 16), int(m.group(3), 16)
    return None


def symbol_word(image, symbol):
    for line in readelf("-sW", image).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[7] == symbol:
            addr = int(parts[1], 16)
            for sec in (".data",):
                base, offset = section_addr(image, sec)
                data = section_bytes(image, sec)
                off = addr - base
                return int.from_bytes(data[off:off + 4], "little", signed=True)
    return None


def section_file_offset(image, name):
    for line in readelf("-SW", image).splitlines():
        m = re.search(r"\]\s+(\S+)\s+\S+\s+[0-9a-f]{8}\s+([0-9a-f]{6})", line)
        if m and m.group(1) == name:
            return int(m.group(2), 16)
    return None


def records(image):
    base, _ = section_addr(image, "__ex_table")
    table = section_bytes(image, "__ex_table")
    out = []
    for off in range(0, len(table), 12):
        insn, fixup, data = (int.from_bytes(table[off + 4 * i:off + 4 * i + 4], "little", signed=i < 2)
                             for i in range(3))
        out.append(((base + off + insn) & 0xffffffff, (base + off + 4 + fixup) & 0xffffffff, data))
    return out


def sorter_check(image, sorter):
    before = records(image)
    base, _ = section_addr(image, "__ex_table")
    fileoff = section_file_offset(image, "__ex_table")
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "image")
        shutil.copy(image, copy)
        data = bytearray(open(copy, "rb").read())
        for i, (insn, fixup, word) in enumerate(reversed(before)):
            addr = base + 12 * i
            data[fileoff + 12 * i:fileoff + 12 * i + 12] = (
                ((insn - addr) & 0xffffffff).to_bytes(4, "little")
                + ((fixup - addr - 4) & 0xffffffff).to_bytes(4, "little")
                + word.to_bytes(4, "little"))
        open(copy, "wb").write(data)
        subprocess.run([sorter, copy], check=True)
        after = records(copy)
    if sorted(before) != sorted(after):
        return "%s: the sorter changed absolute targets" % image
    if [r[0] for r in after] != sorted(r[0] for r in after):
        return "%s: the sorter left the reversed table unsorted" % image
    return None


def check(image):
    base, _ = section_addr(image, "__ex_table")
    table = section_bytes(image, "__ex_table")
    if len(table) % 12:
        return "%s: __ex_table size %d is not a multiple of 12" % (image, len(table))
    insns = []
    for off in range(0, len(table), 12):
        rel = int.from_bytes(table[off:off + 4], "little", signed=True)
        insns.append((base + off + rel) & 0xffffffff)
    if insns != sorted(insns):
        return "%s: __ex_table is not in ascending order" % image
    flag = symbol_word(image, "main_extable_sort_needed")
    if flag != 0:
        return "%s: main_extable_sort_needed is %r, not 0" % (image, flag)
    print("%s: %d exception-table entries in ascending order" % (image, len(insns)))
    return None


def main():
    argv = sys.argv[1:]
    sorter = None
    if argv[:1] == ["--sorter"]:
        sorter, argv = argv[1], argv[2:]
    problems = [p for p in (check(image) for image in argv) if p]
    if sorter:
        problems += [p for p in (sorter_check(image, sorter) for image in argv) if p]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
