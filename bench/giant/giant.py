#!/usr/bin/python3
"""The giant-save check: a 3 GiB save with lines of several megabytes, cleaned by the real
console driver.

It streams the save to disk (never whole in memory), predicting as it goes the cleaned
copy's size and SHA-256, the log's line numbers and the count of dropped sections. Then it
runs varnholt-clean under /usr/bin/time -v and checks: exit status 0; the log, line for line;
the cleaned copy's size and checksum; the backup is the original; and the peak resident set
stays under a bound that does not grow with the file, only with its longest line.

Broken spawn sections sit throughout the file and, on purpose, in its last few megabytes,
far past 2^31 bytes, where a 32-bit byte offset would have wrapped.

Usage: giant.py --driver PATH/varnholt-clean --dir WORK_FOLDER [--size BYTES] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (not enough free disk).
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import time

MIB = 1 << 20
GIB = 1 << 30
SKIP = 77
HEADER = "[WORLDITEM I_WORLDGEM_BIT]"
# The run needs the save, the cleaned copy beside it and (where the file system has no
# hard links) a copied backup: three times the save, with room to spare.
FREE_NEEDED = 10 * GIB


class Save:
    """Writes the save and predicts, byte for byte, what the cleaned copy must be."""

    def __init__(self, path=None):
        """Without a path the bytes are kept in memory (for the small repeated block)."""
        self.file = open(path, "wb", buffering=0) if path else None
        self.held_in, self.held_out = [], []
        self.in_hash = hashlib.sha256()
        self.out_hash = hashlib.sha256()
        self.in_size = 0
        self.out_size = 0
        self.lines = 0  # lines written so far; the next line is number lines + 1
        self.dropped = []  # header line numbers the log must report, in order
        self.dropped_offsets = []  # and where those headers start in the file
        self.longest = 0

    def raw(self, data, cleaned):
        """Bytes of the save and the bytes of the cleaned copy they become."""
        if self.file:
            self.file.write(data)
        else:
            self.held_in.append(data)
            self.held_out.append(cleaned)
        self.in_hash.update(data)
        self.in_size += len(data)
        self.out_hash.update(cleaned)
        self.out_size += len(cleaned)

    def line(self, text, end=b"\r\n", kept=True):
        """One line of the save. Every CR in it vanishes; a kept line ends in CR LF."""
        if isinstance(text, str):
            text = text.encode("ascii")
        self.raw(text + end, text.replace(b"\r", b"") + b"\r\n" if kept else b"")
        self.lines += 1
        self.longest = max(self.longest, len(text))

    def long_line(self, key, size, end=b"\r\n", kept=True, lone_crs=False):
        """A line of about size bytes, streamed in 1 MiB pieces. With lone_crs, each piece
        ends in a CR that is no line end and vanishes."""
        piece = b"x" * (MIB - 1) + (b"\r" if lone_crs else b"x")
        out_piece = piece.replace(b"\r", b"")
        head = key.encode("ascii") + b"="
        self.raw(head, head if kept else b"")
        for _ in range(size // MIB):
            self.raw(piece, out_piece if kept else b"")
        self.raw(end, b"\r\n" if kept else b"")
        self.lines += 1
        self.longest = max(self.longest, len(head) + (size // MIB) * MIB)

    def spawn(self, body, kept, end=b"\r\n", closed=True):
        """A spawn section: its header, body lines (text or (key, size) for a long line),
        and its closing empty line unless the input ends first."""
        if not kept:
            self.dropped.append(self.lines + 1)
            self.dropped_offsets.append(self.in_size)
        self.line(HEADER, end, kept)
        for item in body:
            if isinstance(item, tuple):
                self.long_line(item[0], item[1], end, kept)
            else:
                self.line(item, end, kept)
        if closed:
            self.line("", end, kept)

    def close(self):
        if self.file:
            self.file.close()


def standard_block():
    """About 1 MiB of ordinary save: characters, items and spawn sections, two of them
    broken, CR LF line ends with a few LF-only lines and one stray CR. Built once, then
    written again and again."""
    scratch = Save()
    i = 0
    while scratch.in_size < MIB - 4096:
        scratch.line("[WORLDCHAR c_man]")
        scratch.line("SERIAL=0%07x" % i)
        scratch.line("NAME=Traveller %d" % i)
        scratch.line("P=%d,%d,0" % (i % 6144, i % 4096), b"\n")
        scratch.line("")
        for k in range(4):
            scratch.line("[WORLDITEM i_gold]")
            scratch.line("SERIAL=04%06x" % (i * 4 + k))
            scratch.line("AMOUNT=%d" % (k * 37 + 1))
            scratch.line("CONT=0%07x" % i)
            scratch.line("")
        scratch.spawn(["SERIAL=04%06x" % i, "P=1,2,3", "MORE1=c_wolf", "MORE2=5"], kept=True)
        if i % 64 == 7:
            scratch.spawn(["SERIAL=05%06x" % i, "P=4,5,6", "AMOUNT=1"], kept=False)
        if i % 97 == 3:
            scratch.line("TIMESTAMP=1\rstray CR")
            scratch.spawn(["SERIAL=06%06x" % i, "[", "MORE1=behind_a_bracket"], kept=False,
                          end=b"\n")
        i += 1
    scratch.close()
    return scratch


def giant_block(save, k):
    """Lines of several megabytes: in an ordinary section, in a kept spawn section (each
    time at another of the 19 positions before its MORE1 line, so that every slot of the
    section store meets one), in a broken one, and past the 20th line of a long kept one,
    where they stream through."""
    save.line("[WORLDCHAR c_scribe]")
    save.long_line("BOOKTEXT", 8 * MIB)
    save.long_line("NOTES", 3 * MIB, end=b"\n", lone_crs=True)
    save.line("")
    slot = 1 + (k * 5) % 19
    body = ["K%d=%d" % (n, n) for n in range(1, slot)] + [("DESC", 5 * MIB), "MORE1=kept"]
    save.spawn(body, kept=True)
    save.spawn(["SERIAL=07%06x" % k, ("DESC", 6 * MIB), "P=1"], kept=False, end=b"\n")
    body = ["MORE1=long"] + ["K%d=%d" % (n, n) for n in range(2, 25)] + [("TAIL", 7 * MIB)]
    save.spawn(body + ["LAST=1"], kept=True)


def tail(save):
    """The last sections: broken ones far past 2^31 bytes, one of them LF-only, and a
    header as the very last line, without a line end: the read past the end closes it."""
    save.spawn(["SERIAL=08000001", "MORE2=1"], kept=False)
    save.line("[WORLDCHAR c_last]")
    save.line("")
    save.spawn(["SERIAL=08000002"], kept=False, end=b"\n")
    save.spawn(["SERIAL=08000003", "more1=c_end"], kept=True)
    save.spawn([], kept=False, end=b"", closed=False)


def generate(path, size):
    save = Save(path)
    save.line("[HEADER]")
    save.line("VERSION=1")
    save.line("")
    block = standard_block()
    data, cleaned = b"".join(block.held_in), b"".join(block.held_out)
    next_giant, k = 64 * MIB, 0
    while save.in_size + len(data) <= size - MIB:
        if save.in_size >= next_giant:
            giant_block(save, k)
            next_giant, k = next_giant + 128 * MIB, k + 1
        save.dropped.extend(save.lines + n for n in block.dropped)
        save.dropped_offsets.extend(save.in_size + o for o in block.dropped_offsets)
        save.raw(data, cleaned)
        save.lines += block.lines
    save.longest = max(save.longest, block.longest)
    tail(save)
    save.close()
    return save


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--size", type=int, default=3 * GIB)
    parser.add_argument("--keep", action="store_true", help="leave the files for a look")
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    free = free_bytes(args.dir)
    if free < FREE_NEEDED:
        print("SKIP: the giant-save check needs %d GiB free in %s, df shows %.1f GiB"
              % (FREE_NEEDED // GIB, args.dir, free / GIB))
        return SKIP

    save_path = os.path.join(args.dir, "giant.scp")
    backup_path = os.path.join(args.dir, "giant.bak")
    for p in (save_path, backup_path, save_path + ".varnholt-tmp"):
        if os.path.exists(p):
            os.unlink(p)
    try:
        return check(args, save_path, backup_path)
    finally:
        if not args.keep:
            for p in (save_path, backup_path):
                if os.path.exists(p):
                    os.unlink(p)


def check(args, save_path, backup_path):
    started = time.monotonic()
    save = generate(save_path, args.size)
    generated = time.monotonic()
    print("generated %s: %d bytes, %d lines, longest line %.1f MiB, %d broken spawn sections "
          "(%.0f s)" % (save_path, save.in_size, save.lines, save.longest / MIB,
                        len(save.dropped), generated - started))
    past = [(n, o) for n, o in zip(save.dropped, save.dropped_offsets) if o >= 1 << 31]
    print("broken sections past 2^31 bytes: %d, the last ones at lines %s"
          % (len(past), ", ".join(str(n) for n, _ in past[-4:])))
    original_inode = os.stat(save_path).st_ino

    run = subprocess.run(["/usr/bin/time", "-v", args.driver, save_path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ran = time.monotonic()
    stderr = run.stderr.decode("utf-8", "replace")
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", stderr).group(1)
    print("varnholt-clean: exit %d, wall %s, peak RSS %.1f MiB" % (run.returncode, wall,
                                                                 rss_kib / 1024))
    failures = []
    if run.returncode != 0:
        failures.append("exit status %d; stderr:\n%s" % (run.returncode, stderr))

    # The fixed part of the process (its two 1 MiB buffers included) stays well under
    # 32 MiB; on top of it only a spawn section's scanned lines are held (every other line
    # goes through a buffer at a time), in storage grown to up to twice their length, and
    # the allocator may keep what one section freed until the next. No spawn section here
    # has more than one long line among its first 21 lines, so nothing needs more; memory
    # that grows with the file or with the number of sections holding long lines is the
    # fault this catches.
    bound = 32 * MIB + 4 * save.longest
    if rss_kib * 1024 > bound:
        failures.append("peak RSS %.1f MiB exceeds the bound %.1f MiB (32 MiB + 4 x the "
                        "longest line)" % (rss_kib / 1024, bound / MIB))

    expected_log = ["Удалён старый giant.bak", "Создан giant.bak", "Проверка... Ждите..."]
    expected_log += ["Найден spawn в строка [%d]: удалён." % n for n in save.dropped]
    expected_log += ["Выполнено.", "Всего битых: %d" % len(save.dropped)]
    log = run.stdout.decode("utf-8", "replace").splitlines()
    if log != expected_log:
        for i, (got, want) in enumerate(zip(log + [""] * len(expected_log),
                                            expected_log + [""] * len(log))):
            if got != want:
                failures.append("log line %d is %r, expected %r" % (i + 1, got, want))
                break

    out_size = os.path.getsize(save_path) if os.path.exists(save_path) else -1
    if out_size != save.out_size:
        failures.append("the cleaned copy has %d bytes, expected %d" % (out_size, save.out_size))
    elif sha256_of(save_path) != save.out_hash.hexdigest():
        failures.append("the cleaned copy's SHA-256 differs from the prediction")
    if not os.path.exists(backup_path):
        failures.append("no backup")
    elif os.stat(backup_path).st_ino != original_inode:
        # A copied backup (no hard links here): compare its bytes.
        if sha256_of(backup_path) != save.in_hash.hexdigest():
            failures.append("the backup is not the original")
    if os.path.exists(save_path + ".varnholt-tmp"):
        failures.append("the temporary file was left behind")
    print("checked the cleaned copy (%d bytes) and the backup (%.0f s)"
          % (out_size, time.monotonic() - ran))

    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("PASS: giant save cleaned; log, size, checksum and backup as predicted; "
              "peak RSS %.1f MiB within %.1f MiB" % (rss_kib / 1024, bound / MIB))
    return 1 if failures else 0


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb", buffering=0) as f:
        while True:
            chunk = f.read(4 * MIB)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


if __name__ == "__main__":
    sys.exit(main())
