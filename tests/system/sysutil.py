"""Shared pieces of the system tests: running the real driver (plain or under strace), the
fixture saves and their reference cleaned copies, and the checks of what a run may leave.

What every run must leave, however it ends:
  - the save's path holds the whole original or the whole cleaned copy, never a mix or a
    prefix;
  - once the save is the cleaned copy, the backup holds the original byte for byte;
  - a run that failed before its replace leaves the save's bytes, mode and mtime as they
    were, and its log says so;
  - a later run removes what an interrupted one left, and nothing else;
  - a run takes the save's lock file (NAME.varnholt-lock) before its first change and
    removes it at its end: left behind by a kill or by a failing call on it, it is empty and
    blocks nothing, and the next run removes it.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import gensave

SKIP = 77  # ctest's SKIP_RETURN_CODE for every suite
TEMP_SUFFIX = ".varnholt-tmp"
LOCK_SUFFIX = ".varnholt-lock"
DONE = "Выполнено."
OLD_BACKUP = b"an old backup from an earlier run\r\n"
ASIDE_SUFFIX = ".varnholt-old"  # the previous backup, while a run works
# How the log words an OS error, by errno name.
REASON = {"ENOSPC": "нет места на диске (код 28)", "EIO": "ошибка ввода-вывода (код 5)",
          "EACCES": "нет доступа (код 13)", "EROFS": "диск только для чтения (код 30)"}


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def leave_through_finally():
    """SIGTERM (a ctest timeout) and SIGINT end the suite through its finally blocks, so that
    what it set up on the machine is undone."""
    def leave(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)


def driver_from_argv():
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: %s PATH-OF-varnholt-clean" % os.path.basename(sys.argv[0]))
    return os.path.abspath(sys.argv[1])


def unchanged_line(save_name):
    return "Файл %s не изменён." % save_name


def folder_line(folder, reason):
    """How a run that could not make its lock file beside the save says so: of the folder,
    as it was given."""
    return "Ошибка: не удалось создать файл в папке %s: %s." % (folder, reason)


def replaced_line_start(save_name):
    return "Файл %s уже заменён" % save_name


# How the closing lines of a failed or stopped run begin (why, what became of the save and
# of the backups); they go to standard error.
CLOSING_STARTS = ("Ошибка: не удалось ", "Остановлено по запросу пользователя.", "Файл ",
                  "Созданный файл ", "Прежний файл ")


def closing_lines(err):
    """The closing lines of failed or stopped runs in standard error (each there as
    "varnholt-clean: SAVE: LINE"), as the window's log shows them."""
    out = []
    for line in err.splitlines():
        if not line.startswith("varnholt-clean: "):
            continue
        at = [i + 2 for start in CLOSING_STARTS for i in [line.find(": " + start)] if i >= 0]
        if at:
            out.append(line[min(at):])
    return out


class Result:
    def __init__(self, rc, out, err):
        self.rc = rc  # negative: killed by that signal
        self.out = out  # standard output's lines
        # The run's log as the window shows it: standard output's lines, then what standard
        # error says of how a failed or stopped run ended.
        self.log = out + closing_lines(err)
        self.err = err

    def __repr__(self):
        tail = self.log[-3:] if self.log else []
        return "rc=%s log_tail=%r stderr=%r" % (self.rc, tail, self.err[-300:])


def run_files(save):
    """strace's filter to the calls of the run proper: those on the save, its backup, its
    temporary file, its lock file and its folder. Neither the loader's nor the console's calls count then,
    so strace's when= numbers the same calls however the driver is started."""
    folder = os.path.dirname(save)
    paths = [save, os.path.splitext(save)[0] + ".bak", save + TEMP_SUFFIX, save + LOCK_SUFFIX,
             folder, folder + "/"]
    return [arg for p in paths for arg in ("-P", p)]


def run(driver, save, strace=None, user=None, timeout=60, options=(), gid=None, groups=(),
        cwd=None):
    """Runs varnholt-clean on save; strace: extra strace arguments (the driver then runs
    under strace -f, filtered to the run's own files); user: run as this uid through
    setpriv, with gid (else the same number) and these other groups (else none); options:
    the command's options, before the save; cwd: the folder it starts in."""
    cmd = [driver] + list(options) + [save]
    if strace is not None:
        if "-o" not in strace:
            strace = ["-o", "/dev/null"] + strace
        cmd = ["strace", "-f", "-qq"] + run_files(save) + strace + cmd
    if user is not None:
        others = ["--groups=" + ",".join(map(str, groups))] if groups else ["--clear-groups"]
        cmd = ["setpriv", "--reuid=%d" % user,
               "--regid=%d" % (user if gid is None else gid)] + others + cmd
    # The log goes to a file: a pipe nobody reads while the driver runs could fill and stall it.
    with tempfile.TemporaryFile() as out:
        p = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, timeout=timeout, cwd=cwd)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    rc = p.returncode
    if strace is not None and rc == 128 + signal.SIGKILL:
        rc = -signal.SIGKILL
    return Result(rc, text.splitlines(), p.stderr.decode("utf-8", "replace"))


def tool(name):
    """The program's path, or None; the mkfs tools live in sbin, which a user's PATH lacks."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def need_strace():
    """Skips the suite where strace cannot inject faults."""
    why = strace_usable()
    if why:
        skip(why)


def strace_usable():
    """None when strace can inject faults here, else why not."""
    if not tool("strace"):
        return "strace is not installed (Debian package strace)"
    p = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EIO",
                        "/usr/bin/python3", "-c", "import os,sys; os.getpid()"],
                       capture_output=True)
    if p.returncode != 0:
        return "strace cannot trace here (ptrace refused?): " + p.stderr.decode()[-200:]
    return None


class Fixture:
    """One save and its cleaned copy, made by one plain run of the driver and held against
    what the generator knows it must be. Cleaning the cleaned copy again changes nothing,
    so a later run makes the same cleaned copy of whichever of the two a save holds."""

    def __init__(self, driver, size, seed=1):
        self.driver = driver
        self.original, expected, dropped = gensave.make_save_and_cleaned(size, seed)
        with tempfile.TemporaryDirectory() as d:
            save = os.path.join(d, "world.scp")
            self.cleaned, log = self._clean(save, self.original)
            again, _ = self._clean(save, self.cleaned)
        # The driver's own result, held against what the generator knows it must be.
        found = [int(x.split("[")[1].split("]")[0]) for x in log if x.startswith("Найден spawn")]
        if self.cleaned != expected or found != dropped:
            raise SystemExit("the reference run did not clean the fixture right: %d bytes "
                             "(expected %d), %d sections dropped (expected %d)"
                             % (len(self.cleaned), len(expected), len(found), len(dropped)))
        if not dropped or again != self.cleaned:
            raise SystemExit("a fixture without broken sections, or a second run changed it")

    def _clean(self, save, data):
        with open(save, "wb") as f:
            f.write(data)
        r = run(self.driver, save)
        if r.rc != 0 or r.log[-2:-1] != [DONE]:
            raise SystemExit("reference run failed: %r" % r)
        with open(save, "rb") as f:
            return f.read(), r.log

    def what(self, data):
        if data == self.original:
            return "original"
        if data == self.cleaned:
            return "cleaned"
        return "%d bytes that are neither the original nor the cleaned copy" % len(data)


def place(folder, fixture, name="world.scp", mode=0o640, old_backup=True):
    """Puts the original save (and an old backup) into folder; returns the save's path."""
    save = os.path.join(folder, name)
    with open(save, "wb") as f:
        f.write(fixture.original)
    chmod_if_kept(save, mode)
    if old_backup:
        with open(os.path.splitext(save)[0] + ".bak", "wb") as f:
            f.write(OLD_BACKUP)
    return save


def chmod_if_kept(path, mode):
    """FAT and exFAT keep no permission bits; their drivers refuse chmod or ignore it."""
    try:
        os.chmod(path, mode)
    except OSError:
        pass


def snapshot(folder):
    """name -> (bytes, permission bits, mtime in ns) of every file in folder."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        try:
            st = os.lstat(p)
            with open(p, "rb") as f:
                out[name] = (f.read(), st.st_mode & 0o7777, st.st_mtime_ns)
        except FileNotFoundError:
            pass  # a run that is ending removes its lock file meanwhile
    return out


def backup_name(save):
    return os.path.basename(os.path.splitext(save)[0] + ".bak")


def backups_line(save, log, before, now):
    """The line a run that failed before its replace ends its log with, after the one about
    the save, for the backups its log said it changed (before, now: the folder before and
    after it), or None: the previous backup back, or left aside; the run's own gone again,
    where there was none before."""
    bak = backup_name(save)
    if "Удалён старый " + bak not in log:
        return None
    if bak in before:
        aside = bak + ASIDE_SUFFIX
        if aside in now:
            return "Прежний файл %s не удалось вернуть: он остался как %s." % (bak, aside)
        return "Прежний файл %s возвращён на место." % bak
    if "Создан " + bak in log and bak not in now:
        return "Созданный файл %s удалён." % bak
    return None


def without_lock(where, check, now, save, lock_may_stay):
    """now without the save's lock file where it may stay, which must then be empty."""
    lock = os.path.basename(save) + LOCK_SUFFIX
    if lock_may_stay and lock in now:
        check(now[lock][0] == b"", where, "the lock file left behind is not empty")
        now = {k: v for k, v in now.items() if k != lock}
    return now


class Checker:
    """Collects failures so that one suite reports all of them, each with its case."""

    def __init__(self):
        self.failures = []
        self.cases = 0

    def case(self):
        self.cases += 1

    def fail(self, where, msg):
        self.failures.append("%s: %s" % (where, msg))
        print("FAIL %s: %s" % (where, msg), flush=True)

    def check(self, cond, where, msg):
        if not cond:
            self.fail(where, msg)
        return cond

    def finish(self, summary):
        print(summary)
        if self.failures:
            print("%d failure(s)" % len(self.failures))
            sys.exit(1)
        sys.exit(0)

    # --- the invariants -------------------------------------------------------------------

    def save_whole(self, where, fixture, save, before):
        """The save holds the whole original (mode and mtime untouched) or the whole cleaned
        copy (with the original's mode); once it is the cleaned copy, the backup is the
        original."""
        folder = os.path.dirname(save)
        now = snapshot(folder)
        name = os.path.basename(save)
        if not self.check(name in now, where, "the save is gone: %s" % sorted(now)):
            return
        data, mode, mtime = now[name]
        if not self.check(data in (fixture.original, fixture.cleaned), where,
                          "the save holds " + fixture.what(data)):
            return
        if data == fixture.original:
            self.check((mode, mtime) == before[name][1:], where,
                       "the original save's mode or mtime changed")
        else:
            bak = now.get(backup_name(save))
            self.check(bak is not None and bak[0] == fixture.original, where,
                       "the save is cleaned but the backup is " +
                       ("missing" if bak is None else fixture.what(bak[0])))
            self.check(mode == before[name][1], where, "the cleaned save lost the mode bits")

    def unchanged(self, where, save, before, result, reason=None, lock_may_stay=False,
                  aside_may_stay=False):
        """A run that failed before its replace: exit 2, nothing of it left (but its lock
        file, where lock_may_stay), the save as it was, the previous backup as it was (its
        bytes, on an inode of its own) or none where there was none, and the log says so
        (with the reason, when given, as the failure line's end), then what became of the
        backups it said it changed (backups_line). Where aside_may_stay (the run could not
        put it back), the previous backup may wait beside its name instead.
        """
        folder = os.path.dirname(save)
        now = without_lock(where, self.check, snapshot(folder), save, lock_may_stay)
        name = os.path.basename(save)
        told = backups_line(save, result.log, before, now)
        now = self.without_aside(where, now, save, aside_may_stay, before)
        self.check(result.rc == 2, where, "expected exit 2, got %r" % result)
        self.check(now.get(name) == before[name], where, "the save's bytes, mode or mtime changed")
        bak = backup_name(save)
        self.check(now.get(bak, (None,))[0] == before.get(bak, (None,))[0], where,
                   "the previous backup was not kept: %s" % (
                       "none was there" if bak not in before else
                       "it is gone" if bak not in now else "it holds other bytes"))
        if os.path.exists(os.path.join(folder, bak)):
            self.check(not os.path.samefile(save, os.path.join(folder, bak)), where,
                       "the previous backup is a second name of the save")
        extra = sorted(set(now) - {name, bak})
        self.check(not extra, where, "left behind: %s" % extra)
        self.check(DONE not in result.log, where, "a failed run logged done")
        tail = [unchanged_line(name)] + ([told] if told else [])
        self.check(result.log[-len(tail):] == tail, where,
                   "log does not end with the save-unchanged line%s: %r" % (
                       " and %r" % told if told else "", result.log[-3:]))
        if reason is not None:
            self.check(len(result.log) > len(tail) and
                       result.log[-len(tail) - 1].endswith(reason + "."), where,
                       "the failure line does not give the reason %r: %r" % (reason,
                                                                           result.log[-3:]))

    def without_aside(self, where, now, save, may_stay, before=None):
        """now without the previous backup waiting beside its name, where it may: it must
        then hold the previous backup, and (before the replace, given before) stand for it."""
        bak = backup_name(save)
        aside = bak + ASIDE_SUFFIX
        if not (may_stay and aside in now):
            return now
        self.check(now[aside][0] == OLD_BACKUP, where, "the previous backup set aside holds "
                   "other bytes")
        now = {k: v for k, v in now.items() if k != aside}
        if before is not None:
            self.check(bak not in now, where, "both a backup and the previous one set aside")
            now[bak] = before.get(bak)
        return now

    def cleaned(self, where, fixture, save, lock_may_stay=False, old_at_temp=False,
                aside_may_stay=False):
        """The run's end state: the folder holds just the cleaned save and the original as
        its backup (and its lock file, where lock_may_stay; and the original at the temporary
        name, where old_at_temp)."""
        now = without_lock(where, self.check, snapshot(os.path.dirname(save)), save,
                           lock_may_stay)
        now = self.without_aside(where, now, save, aside_may_stay)
        name, bak = os.path.basename(save), backup_name(save)
        temp = name + TEMP_SUFFIX
        if old_at_temp and self.check(temp in now, where, "nothing at the temporary name"):
            self.check(now[temp][0] == fixture.original, where,
                       "the temporary name holds " + fixture.what(now[temp][0]))
            now = {k: v for k, v in now.items() if k != temp}
        self.check(sorted(now) == sorted([name, bak]), where, "the folder holds %s" % sorted(now))
        self.check(now.get(name, (None,))[0] == fixture.cleaned, where,
                   "the save is not the cleaned copy")
        self.check(now.get(bak, (None,))[0] == fixture.original, where,
                   "the backup is not the original")

    def recovers(self, where, fixture, save):
        """One more plain run: exit 0, only the save and its backup remain, the save is the
        cleaned copy of whatever it held and the backup is what it held."""
        if not os.path.exists(save):
            self.fail(where, "not run: the save is gone")
            return
        with open(save, "rb") as f:
            held = f.read()
        if held not in (fixture.original, fixture.cleaned):
            self.fail(where, "not run: the save holds " + fixture.what(held))
            return
        r = run(fixture.driver, save)
        now = snapshot(os.path.dirname(save))
        name, bak = os.path.basename(save), backup_name(save)
        self.check(r.rc == 0, where, "one more run failed: %r" % r)
        self.check(sorted(now) == sorted([name, bak]), where,
                   "after one more run the folder holds %s" % sorted(now))
        if name in now and bak in now:
            self.check(now[name][0] == fixture.cleaned, where,
                       "one more run did not give the cleaned copy")
            self.check(now[bak][0] == held, where, "one more run's backup is not the save it found")


# --- the driver's calls, as strace numbers them --------------------------------------------

CALL = re.compile(r"^\d+ +(\w+)\((.*)\) += (-?\w+)")
# A call that another thread's call interrupted in strace's output, and its end.
UNFINISHED = re.compile(r"^(\d+) +(\w+\(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$")


class Call:
    """One system call of a traced run; nth counts calls of the same name from the start,
    as strace's when= does."""

    def __init__(self, name, nth, args, ret, line):
        self.name, self.nth, self.args, self.ret, self.line = name, nth, args, ret, line

    def fd(self):
        """The descriptor the call works on, when its first argument is one."""
        m = re.match(r"(\d+)<", self.args)
        return int(m.group(1)) if m else None

    def __str__(self):
        return "%s #%d [%s]" % (self.name, self.nth, self.line.split(" ", 1)[1].strip()[:90])


def trace(driver, folder, fixture, strace_args=()):
    """Places the fixture's save in folder and returns the calls of one fault-free run on
    the run's own files (see run_files)."""
    save = place(folder, fixture)
    fd, out = tempfile.mkstemp(suffix=".strace")
    os.close(fd)
    try:
        r = run(driver, save, strace=["-y", "-o", out] + list(strace_args))
        if r.rc != 0:
            raise SystemExit("the traced run failed: %r" % r)
        # The driver writes its temporary file from a second thread. strace's when= counts
        # the calls of each thread apart, so a kind of call made from two threads could not
        # be aimed at: each kind must come from one thread. Calls are taken in the order
        # they were entered, where strace injects.
        calls, seen, threads, pending = [], {}, {}, {}
        with open(out, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                m = UNFINISHED.match(line)
                if m:
                    pending[m.group(1)] = len(calls)
                    calls.append(m.group(1) + " " + m.group(2))
                    continue
                m = RESUMED.match(line)
                if m and m.group(1) in pending:
                    i = pending.pop(m.group(1))
                    calls[i] = calls[i] + m.group(2)
                    continue
                calls.append(line)
        parsed = []
        for line in calls:
            m = CALL.match(line)
            if m:
                name = m.group(1)
                seen[name] = seen.get(name, 0) + 1
                threads.setdefault(name, set()).add(line.split()[0])
                parsed.append(Call(name, seen[name], m.group(2), m.group(3), line))
        shared = sorted(n for n, t in threads.items() if len(t) > 1)
        if shared:
            raise SystemExit("calls made from more than one thread: %s" % ", ".join(shared))
        return parsed
    finally:
        os.unlink(out)
