#!/usr/bin/python3
"""Writes a world save of about SIZE bytes for the system tests: a head section, character
and item sections, spawn sections with and without a MORE1 line, each closed by an empty
line, CR LF throughout. The same seed always gives the same bytes.

The sections are simple enough that their fate is known as they are made: a spawn section
without MORE1 goes, everything else stays. So the generator also gives the cleaned copy and
the header line of every dropped section, to hold the driver's own result against."""
import random
import sys


def make_save(size, seed=1):
    return make_save_and_cleaned(size, seed)[0]


def make_save_and_cleaned(size, seed=1):
    """(the save, its cleaned copy, the line numbers of the dropped spawn headers)"""
    rnd = random.Random(seed)
    parts = [b"[HEADER]\r\nVERSION=1\r\nTIME=1234567\r\nSAVES=42\r\n\r\n"]
    kept, dropped = list(parts), []
    total, line = len(parts[0]), 1 + parts[0].count(b"\n")
    serial = 0x40000000
    while total < size:
        serial += 1
        kind = rnd.random()
        x, y = rnd.randrange(6000), rnd.randrange(4000)
        if kind < 0.15:
            more = b"MORE1=%08x\r\n" % rnd.getrandbits(32) if rnd.random() < 0.6 else b""
            if not more:
                dropped.append(line)
            body = (b"[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=0%08x\r\n" % serial + more +
                    b"P=%d,%d,0\r\n\r\n" % (x, y))
        elif kind < 0.35:
            body = (b"[WORLDCHAR c_man]\r\nSERIAL=0%08x\r\nNAME=Walker %d\r\nSTR=%d\r\n"
                    b"P=%d,%d,0\r\n\r\n" % (serial, serial & 0xffff, rnd.randrange(100), x, y))
        else:
            body = (b"[WORLDITEM i_item_%d]\r\nSERIAL=0%08x\r\nAMOUNT=%d\r\nP=%d,%d,0\r\n\r\n"
                    % (rnd.randrange(500), serial, rnd.randrange(1, 99), x, y))
        parts.append(body)
        if kind >= 0.15 or more:
            kept.append(body)
        total += len(body)
        line += body.count(b"\n")
    return b"".join(parts), b"".join(kept), dropped


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: gensave.py SIZE OUT")
    with open(sys.argv[2], "wb") as f:
        f.write(make_save(int(sys.argv[1])))
