#!/usr/bin/python3
"""The save changing under the run: another program writes it while the real driver has
its cleaned copy ready but not yet put in place. The driver is held on entering the
temporary file's fsync (strace's delay_enter) while this script changes the save; the run
must then stop without replacing anything, say so, and leave the other program's save. And
--check, held at a read of the save while it is truncated or appended to: it must fail
rather than give a count.

usage: changed.py PATH-OF-varnholt-clean
"""
import os
import shutil
import subprocess
import tempfile
import time

import sysutil
from sysutil import Checker, Fixture, snapshot

SAVE_SIZE = 2 << 20
HOLD_US = 2_000_000  # how long the driver is held; the change takes a few milliseconds
CHANGED = "файл изменён другой программой во время проверки"
NOBODY = 65534
NEW_SECTION = b"[WORLDITEM i_placed_meanwhile]\r\nSERIAL=07fffffff\r\nP=1,2,0\r\n\r\n"


def append(save):
    with open(save, "ab") as f:
        f.write(NEW_SECTION)


def rewrite_same_size(save):
    with open(save, "r+b") as f:
        f.write(b"[header]")


def touch(save):
    st = os.stat(save)
    os.utime(save, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))


def replace_same_stamp(save):
    # A new file with the same size and mtime: only its identity tells it apart.
    st = os.stat(save)
    with open(save, "rb") as f:
        data = bytearray(f.read())
    data[1:7] = b"HEADER"[::-1]
    other = save + ".other"
    with open(other, "wb") as f:
        f.write(data)
    os.utime(other, ns=(st.st_atime_ns, st.st_mtime_ns))
    os.rename(other, save)


WRITERS = [("none", None), ("append", append), ("same-size rewrite", rewrite_same_size),
           ("mtime only", touch), ("replaced by rename, same size and mtime", replace_same_stamp)]


def run_held(driver, save, fsync_nth, temp_size, writer):
    """Runs the driver held at the temp's fsync; once the temp holds the whole cleaned copy,
    lets writer change the save. Returns the result, the save as writer left it (bytes,
    mode, mtime) and whether the driver was really caught and held there."""
    inject = "inject=fsync:delay_enter=%d:when=%d" % (HOLD_US, fsync_nth)
    temp = save + sysutil.TEMP_SUFFIX
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null"] + sysutil.run_files(save)
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        p = subprocess.Popen(cmd + ["-e", inject, driver, save], stdout=out,
                             stderr=subprocess.PIPE)
        caught = False
        while not caught and p.poll() is None and time.monotonic() < start + 30:
            caught = os.path.exists(temp) and os.path.getsize(temp) == temp_size
            time.sleep(0.002)
        caught = caught and p.poll() is None
        # A writer that opens the save breaks the run's read lease: its open waits until the
        # run, once let go on, finds that and gives way.
        if writer is not None and caught:
            writer(save)
        theirs = snapshot(os.path.dirname(save))[os.path.basename(save)]
        _, err = p.communicate(timeout=60)
        held = time.monotonic() - start >= HOLD_US / 1e6
        out.seek(0)
        log = out.read().decode("utf-8", "replace").splitlines()
    result = sysutil.Result(p.returncode, log, err.decode("utf-8", "replace"))
    return result, theirs, caught and held


def reading_at(p, save):
    """How far the driver that p started (p itself or a child of it) has read the save, or
    None while it does not have the save open."""
    pids = [str(p.pid)]
    try:
        with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
            pids += f.read().split()
    except OSError:
        return None
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == save:
                    with open("/proc/%s/fdinfo/%s" % (pid, fd)) as f:
                        return int(f.readline().split()[1])  # "pos:\t<offset>"
        except (OSError, ValueError, IndexError):
            pass
    return None


def truncate(save):
    os.truncate(save, os.path.getsize(save) // 2)


def check_written_meanwhile(ck, fx, driver, root):
    """--check by a reader who is not the save's owner, so with no lease (only the save's
    stamps show a writer): another program truncates the save or appends to it once the
    check has read its first buffer, while its next read is held. The count of a save that
    changed under the reading means nothing: exit 2 and the reason, never 3 and a count."""
    if os.geteuid() != 0:
        print("SKIP rows --check while the save is written: needs root (a save of root's, "
              "read as nobody)")
        return
    os.chmod(root, 0o755)  # for nobody to reach the save and the driver's copy in it
    # A copy of the driver nobody can surely reach, whatever the build folder's modes.
    bindir = tempfile.mkdtemp(dir=root)
    os.chmod(bindir, 0o755)
    own = shutil.copy(driver, os.path.join(bindir, "varnholt-clean"))
    for label, writer in (("truncated", truncate), ("appended to", append)):
        where = "--check as a reader, the save %s meanwhile" % label
        ck.case()
        # Each try is decisive or not by itself; one that was not (the machine stalled the
        # script for the whole hold) is made again.
        for _ in range(3):
            folder = tempfile.mkdtemp(dir=root)
            os.chmod(folder, 0o755)
            save = sysutil.place(folder, fx, mode=0o644, old_backup=False)
            r, decisive = check_held(own, save, writer)
            if decisive:
                break
        if not ck.check(decisive, where, "the check was never held at its second read while "
                        "the save was written: %r" % r):
            continue
        ck.check(r.rc == 2, where, "expected exit 2: %r" % r)
        ck.check(len(r.log) >= 2 and r.log[-2].endswith(CHANGED + ".") and
                 r.log[-1] == sysutil.unchanged_line("world.scp"), where,
                 "the log does not end with the reason: %r" % r.log[-2:])
        ck.check(not any(x.startswith("Всего битых") for x in r.log), where,
                 "a count was given: %r" % r.log[-3:])
        ck.check(os.listdir(folder) == ["world.scp"], where, "the check left %s"
                 % sorted(os.listdir(folder)))


def check_held(driver, save, writer):
    """--check of save as nobody, its second read of the save held; writer changes the save
    once the first is done. Returns the result and whether writer was done while the check
    was still held there (its place in the save as it was when the first read was seen)."""
    cmd = (["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
            "strace", "-f", "-qq", "-o", "/dev/null"] + sysutil.run_files(save) +
           ["-e", "inject=read:delay_enter=%d:when=2" % HOLD_US, driver, "--check", save])
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.PIPE)
        at = 0
        while not at and p.poll() is None and time.monotonic() < start + 30:
            at = reading_at(p, save) or 0
            time.sleep(0.002)
        decisive = False
        if at and p.poll() is None:
            writer(save)
            decisive = reading_at(p, save) == at
        _, err = p.communicate(timeout=60)
        out.seek(0)
        log = out.read().decode("utf-8", "replace").splitlines()
    return sysutil.Result(p.returncode, log, err.decode("utf-8", "replace")), decisive


def main():
    driver = sysutil.driver_from_argv()
    sysutil.need_strace()
    fx = Fixture(driver, SAVE_SIZE)
    ck = Checker()
    with tempfile.TemporaryDirectory(prefix="varnholt-changed-") as root:
        calls = sysutil.trace(driver, tempfile.mkdtemp(dir=root), fx)
        syncs = [c for c in calls if c.name == "fsync" and sysutil.TEMP_SUFFIX in c.line]
        if len(syncs) != 1:
            raise SystemExit("expected one fsync of the temporary file, traced %d" % len(syncs))
        for label, writer in WRITERS:
            where = "other writer: " + label
            ck.case()
            folder = tempfile.mkdtemp(dir=root)
            save = sysutil.place(folder, fx)
            r, theirs, reached = run_held(driver, save, syncs[0].nth, len(fx.cleaned), writer)
            if not ck.check(reached, where, "the driver was never held at the fsync: %r" % r):
                continue
            if writer is None:
                ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where,
                         "holding the driver alone broke the run: %r" % r)
                continue
            # The save must stay as the other program left it, and the previous backup as
            # it was: the run's own backup goes (a link would share the changed save's bytes).
            state = {os.path.basename(save): theirs,
                     sysutil.backup_name(save): (sysutil.OLD_BACKUP,)}
            ck.unchanged(where, save, state, r, CHANGED)
        check_written_meanwhile(ck, fx, driver, root)
    ck.finish("save changed under the run: %d cases" % ck.cases)


if __name__ == "__main__":
    main()
