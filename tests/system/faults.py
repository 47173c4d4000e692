#!/usr/bin/python3
"""Kills and I/O errors at every file-system call of the real driver.

One traced run numbers the driver's calls on the save, its backup, its temporary file, its
lock file and its folder; then, for each of them (sampled where a call is very frequent), the
driver runs again under strace and is killed on entering that call (SIGKILL), or that call fails with
ENOSPC or EIO, once or from there on. After each: the save is whole, the backup complete
before the save changed, a failed run says so (with the reason) and leaves nothing, a call
the driver may ignore does not stop it, and one more plain run cleans whatever the save
holds.
Both backup kinds are walked: the hard link, and the copy made where linking fails (forced
here by failing every link() with EXDEV).

usage: faults.py PATH-OF-varnholt-clean
"""
import os
import shutil
import tempfile

import sysutil
from sysutil import Checker, Fixture, run, snapshot

SAVE_SIZE = 3 << 20
# Calls whose failure the driver may ignore, with why:
#  fcntl     - clearing O_NONBLOCK after the open (a regular file reads the same without it),
#              and the save's read lease (where the system grants none, the run goes on
#              without); not the copy of the folder's descriptor that the lock keeps
#  fadvise64 - a read-ahead hint
#  fchown    - keeping the save's owner works only for root; anyone else keeps their own
#  ioctl, fgetxattr, fsetxattr on a file the run made (the cleaned copy, a copied backup) -
#              carrying the save's flags and attributes over to it: what cannot be set is
#              said in the log, and the copy's bytes are no less complete for it (reading
#              them from the save must not fail: what the copy must carry is unknown then)
#  close of a file opened read-only or of a folder - nothing written can be lost there
#  unlinkat, close and the look before the unlink of the save's lock file at the end - a
#              lock file left behind blocks nothing, and the next run removes it
TOLERATED = {"fcntl", "fadvise64", "fchown"}
CARRYING = {"ioctl", "fgetxattr", "fsetxattr"}
LOCK_RELEASE = {"unlinkat", "close", "newfstatat", "fstat"}
SAMPLE_ABOVE = 8  # calls of one kind beyond this are sampled: first 3, middle 2, last 3
ERRORS = {e: sysutil.REASON[e] for e in ("ENOSPC", "EIO")}
MODES = {"link": [], "copy": ["-e", "inject=linkat:error=EXDEV"]}


def expectations(calls):
    """What the failure of each call must lead to: "refused" (the trial open's box, exit 1,
    nothing touched), "fail" (exit 2, the save unchanged), "ok" (a tolerated failure: the
    run completes), "left" (the run completes, and the old file's name from the swap stays
    at the temporary name for the next run to remove) or "replaced" (after the replace:
    exit 2, the save is the cleaned copy).

    The replace swaps the save's name with the cleaned copy's; until its looks at both names
    are done a failure swaps them back (the save unchanged); then the old file's extra name
    at the temporary name goes."""
    read_only = {}  # fd -> opened without write access, as of its latest open
    phase = "trial"  # the trial opens the folder and the save; the run proper begins at the lock
    out = []
    for c in calls:
        if c.name == "openat" and c.ret.isdigit():
            read_only[int(c.ret)] = "O_RDONLY" in c.args
        on_lock = sysutil.LOCK_SUFFIX in c.line
        # The previous backup goes once the save is replaced; where it cannot, it stays
        # beside the backup for the next run to remove.
        on_aside = sysutil.ASIDE_SUFFIX in c.line
        # The lock begins with a copy of the folder's descriptor, then its file.
        if phase == "trial" and (on_lock or "F_DUPFD" in c.line):
            phase = "run"
        made = sysutil.TEMP_SUFFIX + ">" in c.line or ".bak>" in c.line  # a file the run made
        # A descriptor not opened in the trace is a copy of one that was (the folder's for the
        # lock) or the save reopened through /proc after its checks: both only read.
        if ((c.name in TOLERATED and "F_DUPFD" not in c.line) or
                (c.name in CARRYING and made) or
                (c.name == "close" and read_only.get(c.fd(), True)) or
                (on_lock and phase == "replaced" and c.name in LOCK_RELEASE) or
                (on_aside and phase == "replaced")):
            out.append("ok")
        else:
            out.append({"trial": "refused", "run": "fail", "swapped": "fail", "removing": "left",
                        "replaced": "replaced"}[phase])
        on_temp = sysutil.TEMP_SUFFIX + '"' in c.line
        # (RENAME_NOREPLACE moves the previous backup aside, and back.)
        if c.name in ("rename", "renameat") and phase == "run":
            phase = "replaced"
        elif c.name == "renameat2" and "RENAME_EXCHANGE" in c.line and phase == "run":
            phase = "swapped"
        elif phase == "swapped" and c.name == "newfstatat" and not on_temp and '"' in c.args:
            phase = "removing"  # the look at the save's name was the last check
        elif phase == "removing" and c.name == "unlinkat" and on_temp:
            phase = "replaced"
    return out


def persistent(calls, expect, i):
    """A call failing from the ith on: the first of its kind at or after it that the driver
    does not tolerate decides the outcome."""
    later = [e for c, e in zip(calls[i:], expect[i:]) if c.name == calls[i].name and e != "ok"]
    return later[0] if later else "ok"


def sample(calls):
    """Indices of the calls to inject at: all, but for each kind of call made more than
    SAMPLE_ABOVE times only its first, middle and last few."""
    by_name = {}
    for i, c in enumerate(calls):
        by_name.setdefault(c.name, []).append(i)
    keep = set()
    for idx in by_name.values():
        if len(idx) > SAMPLE_ABOVE:
            mid = len(idx) // 2
            idx = idx[:3] + idx[mid - 1:mid + 1] + idx[-3:]
        keep.update(idx)
    return sorted(keep)


def lock_may_stay(calls, i, from_here_on):
    """Whether the failure of call i, or with from_here_on of every later one of its kind,
    reaches a call on the save's lock file: the run may then leave that file behind."""
    later = calls[i:] if from_here_on else calls[i:i + 1]
    return any(sysutil.LOCK_SUFFIX in c.line for c in later if c.name == calls[i].name)


def aside_may_stay(calls, i, from_here_on):
    """Whether the failure of call i (or of every later one of its kind) may keep the run
    from putting the previous backup back, or from removing it once done: a call on its
    name, or, from here on, a kind of call that doing either takes."""
    if sysutil.ASIDE_SUFFIX in calls[i].line:
        return True
    return from_here_on and calls[i].name in ("newfstatat", "unlinkat", "renameat2")


def check_error(ck, where, fixture, save, before, r, expect, reason, lock_left, aside_left):
    if expect == "fail":
        ck.unchanged(where, save, before, r, reason, lock_left, aside_left)
        return
    if expect == "refused":
        ck.check(r.rc == 1 and "Файл не найден, или нет доступа." in r.err, where,
                 "expected the trial open's box, got %r" % r)
        ck.check(snapshot(os.path.dirname(save)) == before, where, "a refused run changed files")
        return
    ck.cleaned(where, fixture, save, lock_left, expect == "left", aside_left)
    if expect in ("ok", "left"):
        ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where,
                 "a tolerated failure stopped the run: %r" % r)
    else:
        ck.check(r.rc == 2 and sysutil.DONE not in r.log, where, "expected exit 2: %r" % r)
        replaced = sysutil.replaced_line_start(os.path.basename(save))
        ck.check(r.log[-1:] != [] and r.log[-1].startswith(replaced), where,
                 "the log does not say the save is already replaced: %r" % r.log[-2:])


def walk(ck, driver, fixture, root, mode, mode_args, counts):
    calls = sysutil.trace(driver, tempfile.mkdtemp(dir=root), fixture, mode_args)
    expect = expectations(calls)
    # Where every link fails anyway, failing it once more shows nothing new.
    chosen = [i for i in sample(calls) if not (mode == "copy" and calls[i].name == "linkat")]
    for i in chosen:
        call = calls[i]
        faults = [("kill", "signal=SIGKILL", "%d" % call.nth, None)]
        for e in ERRORS:
            faults.append((e, "error=" + e, "%d" % call.nth, expect[i]))
            faults.append((e + " from here on", "error=" + e, "%d+" % call.nth,
                           persistent(calls, expect, i)))
        for label, action, when, outcome in faults:
            where = "%s backup, %s at %s" % (mode, label, call)
            folder = tempfile.mkdtemp(dir=root)
            save = sysutil.place(folder, fixture)
            before = snapshot(folder)
            inject = ["-e", "inject=%s:%s:when=%s" % (call.name, action, when)]
            r = run(driver, save, strace=mode_args + inject)
            ck.case()
            counts[label] = counts.get(label, 0) + 1
            if outcome is None:
                if ck.check(r.rc == -9, where, "not killed (point not reached?): %r" % r):
                    ck.save_whole(where, fixture, save, before)
            else:
                check_error(ck, where, fixture, save, before, r, outcome,
                            ERRORS[label.split()[0]], lock_may_stay(calls, i, "+" in when),
                            aside_may_stay(calls, i, "+" in when))
            ck.recovers(where + ", then one more run", fixture, save)
            shutil.rmtree(folder)
    return len(chosen)


def main():
    driver = sysutil.driver_from_argv()
    sysutil.need_strace()
    fixture = Fixture(driver, SAVE_SIZE)
    ck = Checker()
    counts, per_mode = {}, []
    with tempfile.TemporaryDirectory(prefix="varnholt-faults-") as root:
        for mode, args in MODES.items():
            n = walk(ck, driver, fixture, root, mode, args, counts)
            per_mode.append("%s backup: %d call points" % (mode, n))
    ck.finish("injection points: %s; faults injected: %d (%s) on a %d-byte save"
              % ("; ".join(per_mode), sum(counts.values()),
                 ", ".join("%s %d" % kv for kv in counts.items()), len(fixture.original)))


if __name__ == "__main__":
    main()
