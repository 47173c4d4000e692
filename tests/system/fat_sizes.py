#!/usr/bin/python3
"""Saves of every size around a FAT cluster on a FAT volume through FUSE (fusefat, where the
backup is a copy), by the native driver or by the Windows one under Wine.

For each size (empty, one byte, within one 2 KiB cluster, at its edges, a few clusters), with
an old backup beside the save, one run must exit 0 with the backup holding the original byte
for byte and the save holding what the same driver makes of it on the local file system.
fusefat hands an open handle of a file zeros once the file has been opened again, so this is
where a layer that looks at the save's name by opening it while it reads the save gets caught.
A run that fails instead must still leave the save and the old backup as they were, and
nothing else; it is counted, and fails the suite all the same.

usage: fat_sizes.py [--wine] DRIVER   (with --wine, DRIVER is an .exe run by wine, in the
                                       WINEPREFIX of the environment)
"""
import os
import shutil
import subprocess
import sys
import tempfile

import gensave
import sysutil
from sysutil import Checker

CLUSTER = 2048  # mkfs.vfat's cluster on a 64 MiB volume (FAT16)
SIZES = [0, 1, 100, CLUSTER - 1, CLUSTER, CLUSTER + 1, 2 * CLUSTER, 3 * CLUSTER + 17, 40000]
OLD = b"the backup of the run before\r\n"


def sh(*args):
    cmd = [sysutil.tool(args[0]) or args[0]] + list(args[1:])
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()


def run(driver, wine, save):
    if wine:
        cmd = ["wine", driver, "-q", "Z:" + save.replace("/", "\\")]
        env = dict(os.environ, WINEDEBUG="-all")
    else:
        cmd, env = [driver, "-q", save], None
    return subprocess.run(cmd, capture_output=True, timeout=120, env=env).returncode


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    wine = sys.argv[1:2] == ["--wine"]
    driver = os.path.abspath(sys.argv[2 if wine else 1])
    for tool in ("fusefat", "mkfs.vfat", "fusermount") + (("wine",) if wine else ()):
        if not sysutil.tool(tool):
            sysutil.skip("%s is not installed" % tool)
    if not os.path.exists("/dev/fuse"):
        sysutil.skip("no /dev/fuse here")
    ck = Checker()
    ways = {"done": 0, "failed, nothing changed": 0}
    data = gensave.make_save(max(SIZES) + 1000, seed=5)
    root = tempfile.mkdtemp(prefix="varnholt-fat-sizes-")
    mnt, img, local = (os.path.join(root, n) for n in ("mnt", "img", "local"))
    os.mkdir(mnt)
    os.mkdir(local)
    mounted = False
    try:
        write(img, b"")
        os.truncate(img, 64 << 20)
        sh("mkfs.vfat", img)
        sh("fusefat", "-o", "rw+", img, mnt)
        mounted = True
        for size in SIZES:
            where = "%s, a %d-byte save" % ("the Windows build" if wine else "native", size)
            ck.case()
            original = data[:size]
            # What this driver makes of it where nothing is in the way.
            write(os.path.join(local, "sphereworld.scp"), original)
            ck.check(run(driver, wine, os.path.join(local, "sphereworld.scp")) == 0, where,
                     "the run on the local file system failed")
            expected = read(os.path.join(local, "sphereworld.scp"))
            # A fresh folder each time: fusefat does not always rewrite a file in place.
            folder = os.path.join(mnt, "s%d" % size)
            os.mkdir(folder)
            save, bak = os.path.join(folder, "sphereworld.scp"), os.path.join(folder, "sphereworld.bak")
            write(save, original)
            write(bak, OLD)
            rc = run(driver, wine, save)
            names = sorted(os.listdir(folder))
            if rc == 0:
                ways["done"] += 1
                ck.check(read(bak) == original, where, "exit 0, but the backup is not the "
                         "original (%d bytes, %d of them zeros)" % (len(read(bak)),
                                                                   read(bak).count(0)))
                ck.check(read(save) == expected, where, "exit 0, but the save is not the "
                         "cleaned copy")
                ck.check(names == ["sphereworld.bak", "sphereworld.scp"], where,
                         "the folder holds %s" % names)
            elif ck.check(rc == 2, where, "exit %r" % rc):
                ways["failed, nothing changed"] += 1
                ck.check(False, where, "the run failed (exit 2)")
                ck.check(read(save) == original and read(bak) == OLD, where,
                         "a failed run changed the save or the old backup")
                ck.check(names == ["sphereworld.bak", "sphereworld.scp"], where,
                         "the folder holds %s" % names)
    finally:
        if mounted:
            subprocess.run(["fusermount", "-u", mnt], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)
    ck.finish("saves around a FAT cluster (%s): %s" % (
        "the Windows build" if wine else "native",
        ", ".join("%s %d" % kv for kv in ways.items())))


if __name__ == "__main__":
    main()
