#!/usr/bin/env python3
"""Boots an image under QEMU and judges its serial log.

The boot passes when every expected line appears, in order, and no line reports a failure
("not ok", an Oops, BUG, "WARNING:" or "Kernel panic"). A boot that ends in a halt (--halts)
passes as soon as its last expected line has appeared; the harness then stops QEMU itself.
Every other boot must end by itself (the kernel restarts and -no-reboot makes QEMU exit)
before the timeout. The serial log is kept under the build tree for every boot.
"""
import argparse
import os
import re
import selectors
import subprocess
import sys
import time

TIME_PREFIX = re.compile(r"^\[ *\d+\.\d{6}\] ")
FAILURE = re.compile(r"^not ok\b|\bOops\b|\bBUG\b|WARNING:|Kernel panic")


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--name", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--initrd")
    p.add_argument("--append", default="")
    p.add_argument("--mem", default="512")
    p.add_argument("--mem-window", type=int,
                   help="memory = 16 MiB + the image's init_window_size, rounded up to MiB, plus this many MiB")
    p.add_argument("--initrd-size", type=int, help="boot with a zero-filled initrd of this many MiB")
    p.add_argument("--smp", default="2")
    p.add_argument("--cpu")
    p.add_argument("--patch", action="append", default=[],
                   help="OFFSET=VALUE: write a 32-bit little-endian value into a copy of the image")
    p.add_argument("--expect", action="append", default=[], help="a line that must appear, exactly")
    p.add_argument("--expect-prefix", action="append", default=[], dest="expect",
                   type=lambda s: ("prefix", s), help="a line that must appear, starting with this")
    p.add_argument("--expect-match", action="append", default=[], dest="expect",
                   type=lambda s: ("match", s),
                   help="a line that must appear, matching this regular expression as a whole")
    p.add_argument("--then-match", action="append", default=[], dest="expect",
                   type=lambda s: ("then", s),
                   help="the line right after the previous expected one must match this regular "
                   "expression as a whole")
    p.add_argument("--expect-anywhere-match", action="append", default=[], dest="anywhere",
                   help="a line that must appear somewhere, in any order with the others, "
                   "matching this regular expression as a whole")
    p.add_argument("--allow", action="append", default=[],
                   help="a failure-looking line this boot expects (exact)")
    p.add_argument("--allow-match", action="append", default=[],
                   help="failure-looking lines this boot expects, matching this regular expression")
    p.add_argument("--show", help="print the log lines matching this regular expression")
    p.add_argument("--halts", action="store_true")
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("--logdir", required=True)
    p.add_argument("--qemu-opt", action="append", default=[])
    p.add_argument("--strip-time", action="store_true",
                   help="match kernel log lines after their \"[%%5lu.%%06lu] \" time prefix")
    p.add_argument("--nm", help="ELF file whose symbol addresses replace {addr:NAME} in --append, "
                   "--expect and --allow (as 0x%%x)")
    p.add_argument("--expect-build-id", metavar="ELF",
                   help="a line 'boottest: build-id <ID>' must appear, ID as readelf -n shows it")
    return p.parse_args()


def patched_image(args):
    if not args.patch:
        return args.image
    data = bytearray(open(args.image, "rb").read())
    for item in args.patch:
        off, value = (int(x, 0) for x in item.split("="))
        data[off:off + 4] = value.to_bytes(4, "little")
    path = os.path.join(args.logdir, args.name + ".zantorboot")
    open(path, "wb").write(data)
    return path


def window_memory(image, delta_mib):
    data = open(image, "rb").read()
    window = int.from_bytes(data[0x260:0x264], "little")
    mib = 1 << 20
    return str((16 * mib + window + mib - 1) // mib + delta_mib) + "M"


def substitute_addresses(args):
    if not args.nm:
        return
    out = subprocess.run(["nm", args.nm], check=True, capture_output=True, text=True).stdout
    addrs = {}
    for row in out.splitlines():
        parts = row.split()
        if len(parts) == 3:
            addrs[parts[2]] = "0x%x" % int(parts[0], 16)

    def expand(text):
        return re.sub(r"\{addr:([^}]+)\}", lambda m: addrs[m.group(1)], text)

    args.append = expand(args.append)
    args.expect = [(e[0], expand(e[1])) if isinstance(e, tuple) else expand(e) for e in args.expect]
    args.allow = [expand(a) for a in args.allow]
    args.anywhere = [expand(a) for a in args.anywhere]
    args.allow_match = [expand(a) for a in args.allow_match]


def build_id_line(elf):
    out = subprocess.run(["readelf", "-n", elf], check=True, capture_output=True, text=True).stdout
    m = re.search(r"Build ID: ([0-9a-f]+)", out)
    return "boottest: build-id " + (m.group(1) if m else "(none)")


def matches(expected, line):
    if isinstance(expected, tuple) and expected[0] in ("match", "then"):
        return re.fullmatch(expected[1], line) is not None
    if isinstance(expected, tuple):
        return line.startswith(expected[1])
    return line == expected


def describe(expected):
    return expected[1] + "..." if isinstance(expected, tuple) else expected


def main():
    args = parse_args()
    substitute_addresses(args)
    os.makedirs(args.logdir, exist_ok=True)
    log_path = os.path.join(args.logdir, args.name + ".log")
    image = patched_image(args)
    if args.mem_window is not None:
        args.mem = window_memory(image, args.mem_window)
    if args.initrd_size:
        args.initrd = os.path.join(args.logdir, args.name + ".initrd")
        with open(args.initrd, "wb") as f:
            f.truncate(args.initrd_size << 20)
    cmd = ["qemu-system-i386", "-M", "pc", "-m", args.mem, "-smp", args.smp,
           "-accel", "kvm", "-accel", "tcg", "-kernel", image, "-append", args.append,
           "-serial", "stdio", "-display", "none", "-monitor", "none", "-no-reboot"]
    if args.cpu:
        cmd += ["-cpu", args.cpu]
    if args.initrd:
        cmd += ["-initrd", args.initrd]
    for opt in args.qemu_opt:
        cmd += opt.split()

    expected = list(args.expect)
    anywhere = list(args.anywhere)
    problems = []
    lines = []
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + args.timeout
    pending = b""
    timed_out = False
    halted_as_expected = False
    after_expected = False  # the previous line matched an expectation
    with open(log_path, "wb") as log:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                timed_out = True
                break
            if not sel.select(timeout=min(left, 1.0)):
                if proc.poll() is not None:
                    break
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            log.write(chunk)
            log.flush()
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                if args.strip_time:
                    line = TIME_PREFIX.sub("", line, count=1)
                lines.append(line)
                if expected and isinstance(expected[0], tuple) and expected[0][0] == "then" \
                        and after_expected:
                    if not matches(expected[0], line):
                        problems.append("line after the expected one: %s (wanted %s)"
                                        % (line, expected[0][1]))
                    expected.pop(0)
                elif expected and matches(expected[0], line):
                    expected.pop(0)
                    after_expected = True
                else:
                    after_expected = False
                anywhere = [a for a in anywhere if re.fullmatch(a, line) is None]
                if FAILURE.search(line) and line not in args.allow and \
                        not any(re.fullmatch(a, line) for a in args.allow_match):
                    problems.append("failure line: " + line)
            if args.halts and not expected and not anywhere:
                halted_as_expected = True
                break
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    if pending:
        lines.append(pending.decode("utf-8", "replace").rstrip("\r"))

    if timed_out and not halted_as_expected:
        problems.append("timed out after %gs" % args.timeout)
    if expected:
        problems.append("missing line: " + describe(expected[0]))
    for a in anywhere:
        problems.append("missing line anywhere: " + a)
    if args.expect_build_id:
        wanted = build_id_line(args.expect_build_id)
        if wanted not in lines:
            problems.append("missing line: " + wanted)
    if problems:
        print("boot %s FAILED (log: %s)" % (args.name, log_path))
        for p in problems:
            print("  " + p)
        print("---- last lines of the serial log ----")
        for line in lines[-40:]:
            print("  " + line)
        return 1
    if args.show:
        shown = re.compile(args.show)
        for line in lines:
            if shown.search(line):
                print(line)
    print("boot %s passed (%d lines, log: %s)" % (args.name, len(lines), log_path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
