#!/usr/bin/python3
"""Two real runs on one save at once. The first is held (strace's delay_enter) at a call
from its first change to its rename; a second run is started then, under strace too, to be
killed on its first write. The second must stop before it changes anything and say that
another run has the save; the first must then finish with the cleaned copy in place. A
first run killed while held must leave the save free for the next one, and where the file
system offers no lock (flock failing with ENOLCK) the run must work all the same.

usage: two_runs.py PATH-OF-varnholt-clean
"""
import os
import signal
import subprocess
import tempfile
import time

import sysutil
from sysutil import Checker, Fixture, run, snapshot

SAVE_SIZE = 2 << 20
HOLD_US = 2_000_000  # how long the first run is held; the second takes milliseconds
SETTLE = 0.2  # from what the folder shows to the held call: a few calls without waiting
TAKEN = "сохранение обрабатывает другой запуск"
# Where the first run is held: the call, and what the folder shows once it is there.
HOLDS = [
    ("unlinkat", "the leftover's removal, its first change",
     lambda save, fx: os.path.exists(save + sysutil.LOCK_SUFFIX)),
    ("pwrite64", "its first write of the cleaned copy",
     lambda save, fx: temp_size(save) == 0),
    # The second renameat2: the first sets the previous backup aside.
    ("renameat2:2", "the replace",
     lambda save, fx: temp_size(save) == len(fx.cleaned)),
]


def temp_size(save):
    try:
        return os.path.getsize(save + sysutil.TEMP_SUFFIX)
    except OSError:
        return -1


def start_held(driver, save, call, hold_us, out):
    """The driver on save under strace, held on entering its first call of that name on
    the run's own files (its Nth, for NAME:N); in a session of its own, so that it can be
    killed with strace."""
    call, _, nth = call.partition(":")
    inject = "inject=%s:delay_enter=%d:when=%s" % (call, hold_us, nth or "1")
    cmd = (["strace", "-f", "-qq", "-o", "/dev/null"] + sysutil.run_files(save) +
           ["-e", inject, driver, save])
    return subprocess.Popen(cmd, stdout=out, stderr=subprocess.PIPE, start_new_session=True)


def wait_until(p, reached, timeout=30):
    """Whether reached() came true while p still ran."""
    end = time.monotonic() + timeout
    while p.poll() is None and time.monotonic() < end:
        if reached():
            return p.poll() is None
        time.sleep(0.002)
    return False


def finish(p, out):
    _, err = p.communicate(timeout=60)
    out.seek(0)
    log = out.read().decode("utf-8", "replace").splitlines()
    return sysutil.Result(p.returncode, log, err.decode("utf-8", "replace"))


def second_refused(ck, where, driver, fx, save):
    """The second run, killed on its first write should it ever get there: it must stop
    before changing anything and say why."""
    before = snapshot(os.path.dirname(save))
    r = run(driver, save, strace=["-e", "inject=write,pwrite64:signal=SIGKILL:when=1"])
    name = os.path.basename(save)
    ck.check(r.rc == 2, where, "the second run was not refused: %r" % r)
    ck.check(r.log == ["Ошибка: не удалось заблокировать %s: %s." % (name, TAKEN),
                       sysutil.unchanged_line(name)], where,
             "the second run's log: %r" % r.log)
    ck.check(snapshot(os.path.dirname(save)) == before, where,
             "the second run changed the folder")


def held_first(ck, driver, fx, root):
    for call, what, reached in HOLDS:
        where = "first run held at " + what
        ck.case()
        save = sysutil.place(tempfile.mkdtemp(dir=root), fx)
        # An interrupted run's leftover, for the first run to remove as its first change.
        with open(save + sysutil.TEMP_SUFFIX, "wb") as f:
            f.write(fx.cleaned[:1000])
        with tempfile.TemporaryFile() as out:
            start = time.monotonic()
            p = start_held(driver, save, call, HOLD_US, out)
            caught = wait_until(p, lambda: reached(save, fx))
            if caught:
                time.sleep(SETTLE)
                second_refused(ck, where, driver, fx, save)
                caught = p.poll() is None
            r = finish(p, out)
            held = time.monotonic() - start >= HOLD_US / 1e6
        if not ck.check(caught and held, where, "the first run was never held there: %r" % r):
            continue
        ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where,
                 "the first run did not finish: %r" % r)
        ck.cleaned(where, fx, save)


def killed_holder(ck, driver, fx, root):
    """The first run killed while it holds the save, just before its replace: the save is
    the whole original, and the next run takes the save and finishes."""
    where = "first run killed while holding the save"
    ck.case()
    save = sysutil.place(tempfile.mkdtemp(dir=root), fx)
    before = snapshot(os.path.dirname(save))
    with tempfile.TemporaryFile() as out:
        p = start_held(driver, save, "renameat2:2", 60_000_000, out)
        caught = wait_until(p, lambda: temp_size(save) == len(fx.cleaned))
        if caught:
            time.sleep(SETTLE)
        os.killpg(p.pid, signal.SIGKILL)
        finish(p, out)
    if ck.check(caught, where, "the first run was never held before its replace"):
        ck.save_whole(where, fx, save, before)
        ck.recovers(where + ", then one more run", fx, save)


def no_locks(ck, driver, fx, root):
    """flock failing as on a share without locks: the run goes on, unguarded."""
    where = "a file system without locks (flock: ENOLCK)"
    ck.case()
    save = sysutil.place(tempfile.mkdtemp(dir=root), fx)
    r = run(driver, save, strace=["-e", "inject=flock:error=ENOLCK"])
    ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where, "the run failed: %r" % r)
    ck.cleaned(where, fx, save)


def main():
    driver = sysutil.driver_from_argv()
    sysutil.need_strace()
    fx, ck = Fixture(driver, SAVE_SIZE), Checker()
    with tempfile.TemporaryDirectory(prefix="varnholt-two-runs-") as root:
        for cases in (held_first, killed_holder, no_locks):
            cases(ck, driver, fx, root)
    ck.finish("two runs on one save: %d cases" % ck.cases)


if __name__ == "__main__":
    main()
