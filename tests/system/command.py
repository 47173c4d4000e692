#!/usr/bin/python3
"""The real command as scripts and people use it: its exit statuses (one save and several),
the paths admins type (./, ../, dotted folders and names, upper case), --ignore-missing,
--check changing nothing, --quiet, bad usage touching nothing, names with control bytes
shown escaped, a line longer than the memory it may use, a real SIGINT or SIGTERM in the
middle of a large save (to the command alone, and as root to a group of processes), failures
on standard error, each refusal's reason, the log as it happens, and the progress line on a terminal (a pseudo-terminal) and never
into a pipe.

usage: command.py PATH-OF-varnholt-clean
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

import gensave
import sysutil
from sysutil import Checker

STOPPED = "Остановлено по запросу пользователя."


def stopped(sig):
    """The line of a run that sig stopped: Ctrl+C's is the user's request, a service
    manager's SIGTERM is not."""
    return STOPPED if sig == signal.SIGINT else "Остановлено сигналом %s." % signal.Signals(sig).name
BIG_SIZE = 256 << 20
# The engine reads a save of BIG_SIZE in a few tenths of a second: too fast to watch its
# progress line grow, or to be sure that a signal lands in the middle of the run. Under
# strace each read waits this long, and the run lasts seconds.
READ_DELAY_US = 2000
# A line without an LF twice as long as the address space the command may use.
# Half the line; under an emulator (qemu-user) the limit holds the emulator's own reservations
# too, so there it is 1.5 GiB, still well short of the line.
ADDRESS_SPACE = (3 << 29) if os.environ.get("VARNHOLT_UNDER_EMULATOR") else 1 << 30
LONG_LINE = 2 << 30


class Out:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err
        # The log as the window shows it: standard output's, then the closing lines of a run
        # that failed, from standard error.
        self.log = out.splitlines() + sysutil.closing_lines(err)

    def __repr__(self):
        return "rc=%s stdout=%r stderr=%r" % (self.rc, self.out[-300:], self.err[-300:])


def cmd(driver, *args, timeout=120, cwd=None):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([driver, *args], stdout=out, stderr=err, timeout=timeout, cwd=cwd)
        out.seek(0)
        err.seek(0)
        return Out(p.returncode, out.read().decode(), err.read().decode())


def listing(folder):
    """What `ls -l --full-time` and more would show: name -> (size, mode, mtime, ctime,
    inode, links, bytes)."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        st = os.lstat(p)
        data = b""
        if os.path.isfile(p):
            with open(p, "rb") as f:
                data = f.read()
        out[name] = (st.st_size, st.st_mode, st.st_mtime_ns, st.st_ctime_ns, st.st_ino,
                     st.st_nlink, data)
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def found_lines(log):
    return [int(x.split("[")[1].split("]")[0]) for x in log if x.startswith("Найден spawn")]


class Saves:
    """Small saves of every kind in one folder."""

    def __init__(self, folder):
        self.folder = folder
        self.broken, self.cleaned, self.dropped = gensave.make_save_and_cleaned(64 << 10, 3)

    def path(self, name):
        return os.path.join(self.folder, name)

    def make(self, kind, name):
        """A save whose run ends as kind says; returns its path."""
        p = self.path(name)
        if kind in ("broken", "fails"):
            write(p, self.broken)
        elif kind == "clean":
            write(p, self.cleaned)
        elif kind == "folder":
            os.mkdir(p)
        if kind == "fails":
            # The old backup is a folder with something in it: it cannot be deleted, so the
            # run fails at its second step, after it started.
            bak = os.path.splitext(p)[0] + ".bak"
            os.mkdir(bak)
            write(os.path.join(bak, "keep"), b"x")
        return p  # "missing" and "badname": nothing made


def exit_statuses(ck, driver, root):
    """Each outcome alone, then several saves in one call: every save is handled and the
    status is the highest."""
    rows = [
        ([("broken", "w.scp")], [], 0),
        ([("clean", "w.scp")], [], 0),
        ([("missing", "w.scp")], [], 1),
        ([("folder", "w.scp")], [], 1),
        ([("broken", "w.txt")], [], 1),
        ([("broken", "w.old.scp")], [], 0),
        ([("broken", "W.SCP")], [], 0),
        ([("broken", "w.scp.old")], [], 1),
        ([("fails", "w.scp")], [], 2),
        ([("broken", "w.scp")], ["--check"], 3),
        ([("clean", "w.scp")], ["-n"], 0),
        ([("missing", "w.scp")], ["-n"], 1),
        ([("clean", "a.scp"), ("missing", "b.scp"), ("broken", "c.scp")], [], 1),
        ([("missing", "a.scp"), ("fails", "b.scp"), ("broken", "c.scp")], [], 2),
        ([("fails", "a.scp"), ("broken", "b.txt"), ("clean", "c.scp")], [], 2),
        ([("broken", "a.scp"), ("clean", "b.scp")], ["-n"], 3),
        ([("clean", "a.scp"), ("missing", "b.scp")], ["-n"], 1),
    ]
    for saves, opts, status in rows:
        where = "exit status of %s %s" % (" ".join(opts), " ".join("%s:%s" % s for s in saves))
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        s = Saves(folder)
        paths = [s.make(kind, name) for kind, name in saves]
        r = cmd(driver, *opts, *paths)
        ck.check(r.rc == status, where, "expected %d: %r" % (status, r))
        # Every save was handled, whatever came before it.
        check = "-n" in opts or "--check" in opts
        for (kind, name), p in zip(saves, paths):
            if kind in ("broken", "clean") and name.rsplit(".", 1)[1].lower() == "scp":
                with open(p, "rb") as f:
                    data = f.read()
                want = s.broken if kind == "broken" and check else s.cleaned
                ck.check(data == want, where, "%s was not handled" % name)
        if len(saves) > 1:
            heads = [x for x in r.log if x.startswith("==> ")]
            ck.check(heads == ["==> %s <==" % p for p in paths], where,
                     "each save's log is not headed by its name: %r" % heads)
        shutil.rmtree(folder)


def admins_paths(ck, driver, root):
    """A save in a dotted folder, named as admins type it: relative with ./ and ../,
    absolute, a dotted name, upper case. Each is cleaned in place, its backup named from the
    file name up to its last dot, and nothing else appears in the folder."""
    top = tempfile.mkdtemp(dir=root)
    shard, other = os.path.join(top, "my.shard"), os.path.join(top, "other")
    os.mkdir(other)
    rows = [
        (shard, "./world.v2.scp", "world.v2.scp", "world.v2.bak"),
        (other, "../my.shard/world.v2.scp", "world.v2.scp", "world.v2.bak"),
        (None, os.path.join(shard, "WORLD.SCP"), "WORLD.SCP", "WORLD.bak"),
    ]
    for cwd, arg, name, backup in rows:
        where = "the path %s" % arg
        ck.case()
        os.mkdir(shard)
        s = Saves(shard)
        write(s.path(name), s.broken)
        r = cmd(driver, arg, cwd=cwd)
        ck.check(r.rc == 0, where, "expected 0: %r" % r)
        ck.check(sorted(os.listdir(shard)) == sorted([name, backup]), where,
                 "the folder holds %s" % sorted(os.listdir(shard)))
        for file, want in ((name, s.cleaned), (backup, s.broken)):
            p = s.path(file)
            if ck.check(os.path.isfile(p), where, "no %s" % file):
                with open(p, "rb") as f:
                    ck.check(f.read() == want, where, "%s is not as a run leaves it" % file)
        ck.check("Создан %s" % backup in r.log, where, "the log names no %s" % backup)
        shutil.rmtree(shard)
    # One file named twice in one call, by two spellings and by a link: cleaned once, so
    # that the backup keeps the original (a second run would back the cleaned copy up).
    os.mkdir(shard)
    s = Saves(shard)
    write(s.path("world.scp"), s.broken)
    os.symlink("world.scp", s.path("alias.scp"))
    for args in ([s.path("world.scp"), os.path.join(shard, ".", "world.scp")],
                 [s.path("world.scp"), s.path("alias.scp")]):
        where = "one file named twice: %s" % " ".join(os.path.relpath(a, top) for a in args)
        ck.case()
        write(s.path("world.scp"), s.broken)
        r = cmd(driver, *args)
        ck.check(r.rc == 0, where, "expected 0: %r" % r)
        with open(s.path("world.bak"), "rb") as f:
            ck.check(f.read() == s.broken, where, "the backup is not the original")
        ck.check(r.out.endswith("varnholt-clean: %s: the same file as %s, cleaned once\n"
                                % (args[1], args[0])), where, "no line for the second: %r" % r)
        ck.check(r.log.count("Выполнено.") == 1, where, "cleaned %d times"
                 % r.log.count("Выполнено."))
    shutil.rmtree(shard)
    shutil.rmtree(top)


def ignore_missing(ck, driver, root):
    """--ignore-missing: nothing at the save's name (its folder there or not) is exit 0 with
    one line on standard output, or none with -q; whatever is there (a folder, a file that
    cannot be read, a link to nowhere) is still refused as without the option."""
    nobody = 65534
    rows = [
        ("missing", [], 0),
        ("missing", ["-q"], 0),
        ("missing", ["-n"], 0),
        ("no folder", [], 0),
        ("file as folder", [], 0),
        ("folder", [], 1),
        ("unreadable", [], 1),
        ("dangling link", [], 1),
        ("not a save's name", [], 1),
    ]
    os.chmod(root, 0o755)  # for the unreadable file's owner, when root hands the run to them
    for kind, opts, status in rows:
        where = "--ignore-missing %s %s" % (" ".join(opts), kind)
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        s = Saves(folder)
        save = s.path("world.scp")
        if kind == "no folder":
            save = s.path("gone/world.scp")
        elif kind == "file as folder":
            save = os.path.join(write(s.path("file"), b"x"), "world.scp")
        elif kind == "folder":
            os.mkdir(save)
        elif kind == "unreadable":
            write(save, s.broken)
            os.chmod(save, 0)
            if os.geteuid() == 0:
                # Root reads any file: the run acts as the folder's owner, who cannot.
                os.chown(save, nobody, nobody)
                os.chown(folder, nobody, nobody)
        elif kind == "dangling link":
            os.symlink("nowhere.scp", save)
        elif kind == "not a save's name":
            save = s.path("world.txt")
        before = listing(folder)
        r = cmd(driver, "--ignore-missing", *opts, save)
        ck.check(r.rc == status, where, "expected %d: %r" % (status, r))
        ck.check(listing(folder) == before, where, "the folder changed")
        if status == 0:
            line = "varnholt-clean: %s: no such save, nothing to clean\n" % save
            ck.check(r.out == ("" if "-q" in opts else line) and r.err == "", where,
                     "expected only %r: %r" % (line, r))
        else:
            ck.check(r.err.startswith("varnholt-clean: %s: " % save) and
                     "nothing to clean" not in r.out + r.err, where, "not refused: %r" % r)
        shutil.rmtree(folder)

    # Among other saves: the missing one said and passed over, the others cleaned.
    where = "--ignore-missing among others"
    ck.case()
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)
    first, gone, last = s.make("broken", "a.scp"), s.path("b.scp"), s.make("broken", "c.scp")
    r = cmd(driver, "--ignore-missing", first, gone, last)
    ck.check(r.rc == 0, where, "expected 0: %r" % r)
    ck.check("varnholt-clean: %s: no such save, nothing to clean" % gone in r.log and
             [x for x in r.log if x.startswith("==> ")] ==
             ["==> %s <==" % p for p in (first, gone, last)], where, "stdout %r" % r.out[-300:])
    for p in (first, last):
        with open(p, "rb") as f:
            ck.check(f.read() == s.cleaned, where, "%s was not cleaned" % p)
    shutil.rmtree(folder)


def kept_backups(ck, driver, root):
    """--keep 3 over four runs: NAME.bak and two older generations, each the original of an
    earlier run, newest by name; a run that fails after it started rotates nothing."""
    where = "--keep 3, four runs"
    ck.case()
    folder = tempfile.mkdtemp(dir=root)
    save = os.path.join(folder, "world.scp")
    days = [b"[DAY]\r\nN=%d\r\n\r\n[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=1\r\n" % n
            for n in range(5)]
    write(os.path.join(folder, "world.bak"), days[0])
    for day in range(1, 5):
        write(save, days[day])
        r = cmd(driver, "-q", "--keep", "3", save)
        ck.check(r.rc == 0 and r.err == "", where, "day %d: %r" % (day, r))
    names = sorted(os.listdir(folder))
    older = [n for n in names if n not in ("world.scp", "world.bak")]
    ck.check(len(names) == 4 and all(re.fullmatch(
        r"world\.\d{4}-\d\d-\d\d_\d{6}(_[2-9])?\.bak", n) for n in older), where,
        "the folder holds %s" % names)
    got = [open(os.path.join(folder, n), "rb").read() for n in ["world.bak"] + older[::-1]]
    ck.check(got == [days[4], days[3], days[2]], where, "the backups hold %r" % got)

    where = "--keep 3, a failed run"
    ck.case()
    write(save, days[1])
    os.mkdir(save + ".varnholt-tmp")  # what the run must remove first, and cannot
    before = listing(folder)
    r = cmd(driver, "-q", "--keep", "3", save)
    ck.check(r.rc == 2, where, "expected 2: %r" % r)
    ck.check(listing(folder) == before, where, "the folder changed")
    shutil.rmtree(folder)


def check_changes_nothing(ck, driver, root):
    """--check on a save with broken sections, beside an old backup and a leftover of an
    interrupted run: the folder lists the same before and after, to the nanosecond and the
    inode; the log names each section with no claim of a removal, and gives the total."""
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)
    save = s.make("broken", "world.scp")
    write(s.path("world.bak"), sysutil.OLD_BACKUP)
    write(save + sysutil.TEMP_SUFFIX, b"left by an interrupted run")
    os.chmod(save, 0o640)
    time.sleep(0.01)  # a change now would show in the times
    for opt in ("-n", "--check"):
        where = "%s changes nothing" % opt
        ck.case()
        before = listing(folder)
        r = cmd(driver, opt, save)
        ck.check(listing(folder) == before, where, "the folder changed")
        ck.check(r.rc == 3, where, "expected 3: %r" % r)
        ck.check(r.log[:1] == ["Проверка... Ждите..."], where, "no check line: %r" % r.log[:1])
        ck.check(found_lines(r.log) == s.dropped, where, "sections reported: %s, expected %s"
                 % (found_lines(r.log)[:5], s.dropped[:5]))
        ck.check(all(x.endswith("].") for x in r.log if x.startswith("Найден")), where,
                 "a line does not end as a finding: %r" % r.log[1:3])
        ck.check(not any("удалён" in x for x in r.log), where, "a line claims a removal")
        ck.check(r.log[-1:] == ["Всего битых: %d" % len(s.dropped)], where,
                 "the last line is %r" % r.log[-1:])
        ck.check([x for x in r.log if x.startswith("Найден")] ==
                 ["Найден spawn в строка [%d]." % n for n in s.dropped], where,
                 "the findings are not each exactly its line: %r" % r.log[1:4])
    # The same lines from a clean, each exactly as the window shows it.
    ck.case()
    r = cmd(driver, save)
    ck.check(r.rc == 0 and [x for x in r.log if x.startswith("Найден")] ==
             ["Найден spawn в строка [%d]: удалён." % n for n in s.dropped], "clean's log",
             "rc %r; the removals are not each exactly its line: %r" % (r.rc, r.log[2:5]))
    shutil.rmtree(folder)


def saves_of_two_owners(ck, driver, root):
    """As root, saves in the folders of two users in one command: each run acts as its own
    folder's owner (root gives itself up for good in a run), so both are cleaned, and each
    new save belongs to its folder's owner."""
    if os.geteuid() != 0:
        print("SKIP saves of two owners: needs root")
        return
    where = "saves of two owners"
    ck.case()
    saves = []
    for uid in (65534, 1):  # nobody, daemon
        folder = tempfile.mkdtemp(dir=root)
        s = Saves(folder)
        saves.append((s.make("broken", "world.scp"), s.cleaned, uid))
        for name in os.listdir(folder):
            os.chown(os.path.join(folder, name), uid, uid)
        os.chown(folder, uid, uid)
    os.chmod(root, 0o755)
    r = cmd(driver, "-q", *[save for save, _, _ in saves])
    ck.check(r.rc == 0 and r.out == "", where, "expected 0 and a quiet run: %r" % r)
    for save, cleaned, uid in saves:
        with open(save, "rb") as f:
            ck.check(f.read() == cleaned, where, "%s is not the cleaned copy" % save)
        folder = os.path.dirname(save)
        owners = {n: os.lstat(os.path.join(folder, n)).st_uid for n in os.listdir(folder)}
        ck.check(set(owners.values()) == {uid}, where,
                 "files of another user in a folder of %d: %r" % (uid, owners))


def no_thread_to_be_had(ck, driver, root):
    """As a user at its limit of processes, which has no thread to give: the run writes in
    line and the log has no thread of its own, and the save is cleaned and logged all the
    same, not ended by an uncaught failure to start a thread."""
    if os.geteuid() != 0 or not sysutil.tool("prlimit") or not sysutil.tool("setpriv"):
        print("SKIP no thread to be had: needs root, prlimit and setpriv")
        return
    if os.environ.get("VARNHOLT_UNDER_EMULATOR"):
        print("SKIP no thread to be had: the emulator needs threads of its own")
        return
    where = "no thread to be had"
    ck.case()
    uid = 54321  # no account's: nothing else of it runs, so its limit of one is this process
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)
    save = s.make("broken", "world.scp")
    for path in (folder, save):
        os.chown(path, uid, uid)
    os.chmod(root, 0o755)
    r = cmd("prlimit", "--nproc=1", "setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
            "--clear-groups", driver, save)
    ck.check(r.rc == 0 and found_lines(r.log) == s.dropped and r.log[-1].startswith("Всего"),
             where, "expected 0 and every finding logged: %r" % r)
    with open(save, "rb") as f:
        ck.check(f.read() == s.cleaned, where, "the save is not the cleaned copy")


def usage_and_quiet(ck, driver, root):
    """Bad usage: 64, two lines on standard error, nothing touched. --help, --version: 0.
    --quiet: nothing on standard output, what went wrong still on standard error."""
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)
    save = s.make("broken", "world.scp")
    before = listing(folder)
    for args in ([], ["-q"], ["--bogus", save], [save, "-x"], ["--check=1", save]):
        where = "usage %r" % args
        ck.case()
        r = cmd(driver, *args)
        lines = r.err.splitlines()
        ck.check(r.rc == 64 and r.out == "", where, "expected 64 and no output: %r" % r)
        ck.check(len(lines) == 2 and lines[0].startswith("varnholt-clean: ") and
                 lines[1] == "Try 'varnholt-clean --help' for more information.", where,
                 "not a usage message: %r" % r.err)
        ck.check(listing(folder) == before, where, "bad usage changed the folder")
    for args, start in ((["--help"], "Usage: varnholt-clean [OPTION]... SAVE..."),
                        (["-h", save], "Usage: "),
                        (["/?"], "Usage: "),
                        (["--version"], "varnholt-clean (Varnholt) 1.")):
        ck.case()
        r = cmd(driver, *args)
        ck.check(r.rc == 0 and r.out.startswith(start) and r.err == "", "%r" % args,
                 "expected %r: %r" % (start, r))
        ck.check(listing(folder) == before, "%r" % args, "the folder changed")

    ck.case()
    r = cmd(driver, "-q", save)
    ck.check(r.rc == 0 and r.out == "" and r.err == "", "-q", "not quiet: %r" % r)
    ck.case()
    fails, missing = s.make("fails", "other.scp"), s.path("missing.scp")
    r = cmd(driver, "--quiet", fails, missing)
    err = r.err.splitlines()
    ck.check(r.rc == 2 and r.out == "", "-q failing", "expected 2, nothing on stdout: %r" % r)
    # A refusal: the window's box, then the system's reason.
    ck.check(len(err) == 4 and err[0].startswith("varnholt-clean: %s: Ошибка: не удалось "
                                                 "удалить старый other.bak" % fails)
             and err[1] == "varnholt-clean: %s: Файл other.scp не изменён." % fails
             and err[2] == "varnholt-clean: %s: Ошибка: Файл не найден, или нет доступа."
             % missing
             and err[3] == "varnholt-clean: %s: No such file or directory (code 2)" % missing,
             "-q failing", "standard error does not say what failed: %r" % err)
    shutil.rmtree(folder)


def odd_names(ck, driver, root):
    """A save whose name holds a newline, a terminal's escape sequence and a byte that is no
    UTF-8, and beside it the same name refused for its extension; the save cleaned, then
    failing with -q. The runs go as with any name, and nothing the command writes holds a
    control character but its line ends, or bytes that are not UTF-8: each name shows them
    as \\xHH, the log's lines as the header does."""
    base = "odd\n\x1b[2J" + os.fsdecode(b"\xff")
    logged = "odd\\x0A\\x1B[2J\\xFF"
    shown = lambda p: (os.fsencode(p).replace(b"\n", b"\\x0A").replace(b"\x1b", b"\\x1B")
                       .replace(b"\xff", b"\\xFF").decode())
    refused = "varnholt-clean: %s: not a save's name: its file name must end in .scp"
    for kind, opts, status in (("broken", [], 1), ("fails", ["-q"], 2)):
        where = "a name with control bytes, %s %s" % (kind, " ".join(opts))
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        s = Saves(folder)
        save, txt = s.make(kind, base + ".scp"), s.path(base + ".txt")
        p = subprocess.run([driver, *opts, save, txt], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        streams = {}
        for name, raw in (("stdout", p.stdout), ("stderr", p.stderr)):
            text = raw.decode(errors="replace")
            odd = [c for c in text if c != "\n" and
                   (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c == "\ufffd")]
            ck.check(not odd, where, "%s holds %r: %r" % (name, odd[:5], raw[:300]))
            streams[name] = text.splitlines()
        out, err = streams["stdout"], streams["stderr"]
        ck.check(p.returncode == status, where, "expected %d, got %d" % (status, p.returncode))
        with open(save, "rb") as f:
            want = s.cleaned if kind == "broken" else s.broken
            ck.check(f.read() == want, where, "the save is not as a %s run leaves it" % kind)
        if kind == "broken":
            ck.check(out[:1] == ["==> %s <==" % shown(save)] and
                     "Создан %s.bak" % logged in out and
                     out[-1:] == ["==> %s <==" % shown(txt)], where, "stdout %r" % out[:3])
            ck.check(err == [refused % shown(txt)], where, "stderr %r" % err)
        else:
            head = "varnholt-clean: %s: " % shown(save)
            ck.check(out == [] and len(err) == 3 and err[0].startswith(
                head + "Ошибка: не удалось удалить старый %s.bak" % logged) and
                err[1] == head + "Файл %s.scp не изменён." % logged and
                err[2] == refused % shown(txt), where, "stderr %r" % err)
        shutil.rmtree(folder)


def names_as_they_are(ck, driver, root):
    """Names that Windows-1251 cannot hold, or holds only in part, go into the log as the
    file system spells them, in a clean and in a failed run's last line."""
    for base in ("世界", "sauvé", "мир ñ"):
        where = "the name %s as it is" % base
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        s = Saves(folder)
        save = s.make("broken", base + ".scp")
        p = subprocess.run([driver, save], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        out = p.stdout.decode(errors="replace").splitlines()
        ck.check(p.returncode == 0 and out[:2] == ["Удалён старый %s.bak" % base,
                                                   "Создан %s.bak" % base],
                 where, "exit %d, stdout %r" % (p.returncode, out[:3]))
        os.chmod(save, 0o644)
        os.mkdir(os.path.join(folder, base + ".scp.varnholt-tmp"))  # the copy cannot be made
        os.mkdir(os.path.join(folder, base + ".scp.varnholt-tmp", "x"))
        p = subprocess.run([driver, save], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        text = (p.stdout + p.stderr).decode(errors="replace")
        ck.check(p.returncode == 2 and ("Файл %s.scp не изменён." % base) in text,
                 where, "exit %d, output %r" % (p.returncode, text[-300:]))
        shutil.rmtree(folder)


def long_line_room(root):
    """A folder with room for a cleaned copy of LONG_LINE bytes: on a tmpfs where there is
    one with room (the save itself is a sparse file), else in root if its disk has room."""
    for folder in ("/dev/shm", root):
        if os.path.isdir(folder) and os.access(folder, os.W_OK):
            st = os.statvfs(folder)
            if st.f_bavail * st.f_frsize > LONG_LINE + (1 << 30):
                return tempfile.mkdtemp(prefix="varnholt-command-", dir=folder)
    return None


def same_bytes(path, head, zeros, tail):
    """The file at path is head, zeros NUL bytes and tail, read a piece at a time."""
    piece = 16 << 20
    blank = bytes(piece)
    with open(path, "rb") as f:
        if f.read(len(head)) != head:
            return False
        while zeros > 0:
            n = min(piece, zeros)
            if f.read(n) != blank[:n]:
                return False
            zeros -= n
        return f.read() == tail


def memory_limit(ck, driver, root):
    """A line of 2 GiB without an LF, under an address-space limit well short of it: among the
    lines of a spawn section that the run holds, it fails (exit 2), says why and leaves
    nothing of its own behind; as an ordinary line it goes through byte for byte."""
    if not sysutil.tool("prlimit"):
        print("SKIP memory limit: prlimit is not installed (util-linux)")
        return
    folder = long_line_room(root)
    if folder is None:
        print("SKIP memory limit: no tmpfs or disk with %d GiB free" % ((LONG_LINE >> 30) + 1))
        return
    spawn = b"[A]\r\n\r\n[WORLDITEM I_WORLDGEM_BIT]\r\nMORE1=1\r\nDESC="
    rows = [("in a spawn section", spawn, 2), ("an ordinary line", b"[A]\r\nDESC=", 0)]
    try:
        for where, head, status in rows:
            where = "a 2 GiB line, %s, under prlimit --as" % where
            ck.case()
            save = os.path.join(folder, "big.scp")
            write(save, head)
            os.truncate(save, LONG_LINE)  # sparse: no disk, no memory
            before = os.stat(save)
            r = cmd("prlimit", "--as=%d" % ADDRESS_SPACE, driver, save, timeout=300)
            left = sorted(os.listdir(folder))
            # A failed run leaves the folder as it found it: no backup of its own.
            ck.check(left == (["big.bak", "big.scp"] if status == 0 else ["big.scp"]), where,
                     "the folder holds %s" % left)
            ck.check(r.rc == status, where, "expected %d: %r" % (status, r))
            if status == 0:
                ck.check(r.log[-2:] == [sysutil.DONE, "Всего битых: 0"], where,
                         "the log ends %r" % r.log[-2:])
                ck.check(os.path.getsize(save) == LONG_LINE + 2 and
                         same_bytes(save, head, LONG_LINE - len(head), b"\r\n"), where,
                         "the cleaned copy is not the line with CR LF after it")
            else:
                now = os.stat(save)
                ck.check((now.st_size, now.st_mtime_ns, now.st_ino) ==
                         (before.st_size, before.st_mtime_ns, before.st_ino), where,
                         "the save changed")
                ck.check(r.log[-3:] == ["Ошибка: не удалось прочитать big.scp: секция spawn "
                                        "занимает больше 256 МиБ.",
                                        sysutil.unchanged_line("big.scp"),
                                        "Созданный файл big.bak удалён."], where,
                         "the log ends %r" % r.log[-3:])
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def odd_streams(ck, driver, root, data):
    """Standard streams as a careless caller leaves them: all three closed (the run's own
    files must not take their numbers, or the progress line would land in the cleaned copy),
    both outputs into one file (each line whole, in the order it happened), and an output
    that refuses writes (said on standard error; the save is cleaned all the same)."""
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)

    # Slowly, so that the progress line is drawn.
    ck.case()
    part = data[:32 << 20]
    ref, save = write(s.path("ref.scp"), part), write(s.path("closed.scp"), part)
    cmd(driver, "-q", ref)
    closing = lambda: [os.close(fd) for fd in (0, 1, 2)]
    rc = subprocess.run(slowly(driver, "--progress", save), preexec_fn=closing,
                        timeout=120).returncode
    with open(save, "rb") as f, open(ref, "rb") as g:
        same = f.read() == g.read()
    ck.check(rc == 0 and same, "streams closed",
             "rc %r; the save is not the cleaned copy: %r" % (rc, same))

    ck.case()
    save, other = s.make("broken", "first.scp"), s.make("broken", "second.txt")
    with tempfile.TemporaryFile() as both:
        rc = subprocess.run([driver, "-n", save, other], stdout=both, stderr=both,
                            timeout=120).returncode
        both.seek(0)
        lines = both.read().decode().splitlines()
    complaint = "varnholt-clean: %s: not a save's name" % other
    where = [i for i, x in enumerate(lines) if x.startswith(complaint)]
    total = [i for i, x in enumerate(lines) if x.startswith("Всего битых: ")]
    ck.check(rc == 3 and len(where) == 1 and len(total) == 1 and where[0] > total[0],
             "one file for both", "the complaint is not a line after the first log: rc %r, "
             "%r" % (rc, [x for x in lines if "varnholt-clean" in x or "Всего" in x]))

    if os.path.exists("/dev/full"):
        ck.case()
        save = s.make("broken", "full.scp")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([driver, save], stdout=full, stderr=subprocess.PIPE, timeout=120)
        with open(save, "rb") as f:
            got = f.read()
        ck.check(p.returncode == 0 and got == s.cleaned and
                 p.stderr.decode() == "varnholt-clean: standard output: write error\n",
                 "stdout full", "rc %r, stderr %r" % (p.returncode, p.stderr[-200:]))
        ck.case()
        with open("/dev/full", "wb") as full:
            p = subprocess.run([driver, "--help"], stdout=full, stderr=subprocess.PIPE)
        ck.check(p.returncode == 1 and b"write error" in p.stderr, "--help full",
                 "rc %r, stderr %r" % (p.returncode, p.stderr))
    shutil.rmtree(folder)


def big_save():
    """A large save quickly made: a clean megabyte over and over, a broken section in
    between now and then."""
    _, clean, _ = gensave.make_save_and_cleaned(1 << 20, 5)
    broken = b"[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=04\r\nP=1,2,0\r\n\r\n"
    reps = BIG_SIZE // len(clean)
    return (clean * 16 + broken) * (reps // 16)


def slowly(driver, *args):
    """The command line that runs the command with every read held a little."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=read",
            "-e", "inject=read:delay_exit=%d" % READ_DELAY_US, driver, *args]


def traced_child(pid):
    """The command that strace (pid) runs: a signal for it must not go to strace."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        time.sleep(0.005)
    raise RuntimeError("strace started no command")


def start_and_wait_for_copy(driver, args, save, stdout):
    """Starts the command with a progress line into a pipe and returns once it is surely in
    its copy loop: its temporary file exists and it has reported progress."""
    p = subprocess.Popen(slowly(driver, "--progress", *args), stdout=stdout,
                         stderr=subprocess.PIPE)
    temp, seen, deadline = save + sysutil.TEMP_SUFFIX, b"", time.monotonic() + 60
    while time.monotonic() < deadline and p.poll() is None:
        if select.select([p.stderr], [], [], 0.005)[0]:
            seen += os.read(p.stderr.fileno(), 4096)
        if b"%" in seen and os.path.exists(temp):
            return p, seen
    return p, seen


def stop_mid_run(ck, driver, root, data):
    """A real signal to the real command in the middle of a large save: it stops at its next
    block, removes its temporary file, leaves the save and the previous backup as they were
    (the backup on an inode of its own), says so on standard error, and exits as a shell
    expects of that signal (130 for SIGINT, 143 for SIGTERM) without beginning the next
    save."""
    rows = [(signal.SIGINT, []), (signal.SIGTERM, []), (signal.SIGINT, ["-q"])]
    for sig, opts in rows:
        status = 128 + sig
        where = "%s %s mid-run" % (signal.Signals(sig).name, " ".join(opts))
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        save = write(os.path.join(folder, "big.scp"), data)
        write(os.path.join(folder, "big.bak"), sysutil.OLD_BACKUP)
        nxt = write(os.path.join(folder, "next.scp"), data[:1 << 20])
        before = listing(folder)
        with tempfile.TemporaryFile() as out:
            p, seen = start_and_wait_for_copy(driver, opts + [save, nxt], save, out)
            if not ck.check(p.poll() is None, where, "the run ended before it could be "
                            "stopped (rc %r): make BIG_SIZE larger" % p.returncode):
                p.wait()
                continue
            os.kill(traced_child(p.pid), sig)
            seen += p.stderr.read()
            rc = p.wait(60)
            out.seek(0)
            log = out.read().decode().splitlines()
        err = seen.decode()
        now = listing(folder)
        ck.check(rc == status, where, "expected %d, got %r; stderr %r" % (status, rc, err[-300:]))
        ck.check(sorted(now) == ["big.bak", "big.scp", "next.scp"], where,
                 "the folder holds %s" % sorted(now))
        # The backup a run makes, a hard link, adds to the save's link count and so to its
        # ctime, even once it is gone again.
        kept = lambda e: e and (e[0], e[1], e[2], e[4], e[6])  # size, mode, mtime, inode, bytes
        ck.check(kept(now.get("big.scp")) == kept(before["big.scp"]), where,
                 "the save's bytes, mode or mtime changed")
        ck.check(kept(now.get("big.bak")) == kept(before["big.bak"]), where,
                 "the previous backup was not kept as it was (bytes, inode, mode, mtime)")
        ck.check(now.get("next.scp") == before["next.scp"], where, "the next save was touched")
        tail = [stopped(sig), "Файл big.scp не изменён.",
                "Прежний файл big.bak возвращён на место."]
        # With -q or without, standard error says the same; standard output only what was
        # done.
        want = ["varnholt-clean: %s: %s" % (save, x) for x in tail]
        want.append("varnholt-clean: %s: not cleaned: stopped before it was begun" % nxt)
        ck.check(screen(err)[-5:] == want + [""], where, "standard error ends %r" % err[-300:])
        if opts == ["-q"]:
            ck.check(log == [], where, "-q wrote to standard output: %r" % log[-2:])
        else:
            ck.check(log[-1:] == ["Проверка... Ждите..."] or
                     log[-1:][0].startswith("Найден spawn"), where,
                     "standard output ends %r" % log[-2:])
        shutil.rmtree(folder)

    # A second signal of the other kind (systemd's SIGTERM after a Ctrl+C) ends it at once.
    where = "SIGINT then SIGTERM"
    ck.case()
    folder = tempfile.mkdtemp(dir=root)
    save = write(os.path.join(folder, "big.scp"), data)
    p, _ = start_and_wait_for_copy(driver, [save], save, subprocess.DEVNULL)
    if ck.check(p.poll() is None, where, "the run ended before it could be stopped"):
        child = traced_child(p.pid)
        os.kill(child, signal.SIGINT)
        os.kill(child, signal.SIGTERM)
        p.stderr.read()
        rc = p.wait(60)
        with open(save, "rb") as f:
            same = f.read() == data
        ck.check(rc == -signal.SIGTERM and same, where,
                 "expected death by SIGTERM and the save as it was: rc %r, same %r" % (rc, same))
    else:
        p.wait()
    shutil.rmtree(folder)


def log_as_it_happens(ck, driver, root, data):
    """The log reaches a pipe or a file as the run goes, not at its end: each step's line
    while the step's work still lies ahead (the line before the reading comes while the
    temporary file is still being written), the dropped sections' lines in batches while
    the save is being read; and a run killed with SIGKILL mid-run leaves them in its log
    file. Told by what the folder holds when a line arrives, not by a clock."""
    folder = tempfile.mkdtemp(dir=root)
    save = os.path.join(folder, "big.scp")
    temp = save + sysutil.TEMP_SUFFIX

    where = "the log into a pipe as it happens"
    ck.case()
    write(save, data)
    p = subprocess.Popen(slowly(driver, save), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    arrivals = []  # (line, the command still running, its temporary file there)
    for raw in p.stdout:
        arrivals.append((raw.decode().rstrip("\n"), p.poll() is None, os.path.exists(temp)))
    rc = p.wait(60)
    lines = [x for x, _, _ in arrivals]
    ck.check(rc == 0 and lines[-2:] == [sysutil.DONE, "Всего битых: %d" % len(found_lines(lines))],
             where, "rc %r, the log ends %r" % (rc, lines[-2:]))
    steps = [a for a in arrivals if a[0].startswith(("Удалён", "Создан", "Проверка"))]
    ck.check(len(steps) == 3 and all(running for _, running, _ in steps) and steps[-1][2],
             where, "the step lines did not come while the run was under way: %r" % steps)
    found = [a for a in arrivals if a[0].startswith("Найден")]
    ck.check(found and found[0][1] and found[0][2], where,
             "the first dropped section's line came only after the reading: %r" % found[:1])

    where = "the log in a file, SIGKILL mid-run"
    ck.case()
    write(save, data)
    with tempfile.NamedTemporaryFile(dir=root) as out:
        p = subprocess.Popen(slowly(driver, save), stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        got = b""
        while time.monotonic() < deadline and p.poll() is None and "Найден".encode() not in got:
            time.sleep(0.01)
            with open(out.name, "rb") as f:
                got = f.read()
        alive = p.poll() is None
        if alive:
            os.kill(traced_child(p.pid), signal.SIGKILL)
        p.wait(60)
        with open(out.name, "rb") as f:
            log = f.read().decode().splitlines()
    ck.check(alive, where, "the run ended before a dropped section's line reached its file")
    ck.check(log[:3] == ["Удалён старый big.bak", "Создан big.bak", "Проверка... Ждите..."] and
             found_lines(log) and sysutil.DONE not in log, where, "the killed run's log: %r"
             % log[:5])
    shutil.rmtree(folder)


def failures_on_stderr(ck, driver, root):
    """Every failure reaches standard error, whatever becomes of standard output: a failed
    run's closing lines (why, and that the save is unchanged) go there, each as
    "varnholt-clean: SAVE: LINE", and not to standard output, which keeps the log of what
    was done; the same with standard output on /dev/null, with -q, and in one file with
    standard error (where they follow the log, in the order they were made)."""
    folder = tempfile.mkdtemp(dir=root)
    s = Saves(folder)
    save = s.path("world.scp")
    head = "varnholt-clean: %s: " % save
    closing = [head + "Ошибка: не удалось создать world.bak: нет места на диске (код 28).",
               head + "Файл world.scp не изменён."]
    # The backup cannot be made: the run fails once it has set the old one aside.
    full = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=linkat:error=ENOSPC", driver]
    for how in ("pipes", "stdout on /dev/null", "-q", "one file"):
        where = "a failure, %s" % how
        ck.case()
        write(save, s.broken)
        args = full + (["-q"] if how == "-q" else []) + [save]
        if how == "one file":
            with tempfile.TemporaryFile() as both:
                rc = subprocess.run(args, stdout=both, stderr=both, timeout=60).returncode
                both.seek(0)
                out, err = "", both.read().decode()
        else:
            with open(os.devnull, "wb") as null:
                p = subprocess.run(args, stdout=null if how != "pipes" else subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
            rc, out, err = p.returncode, (p.stdout or b"").decode(), p.stderr.decode()
        lines = err.splitlines()
        ck.check(rc == 2, where, "expected 2, got %r: %r" % (rc, err))
        if how == "one file":
            ck.check(lines == ["Удалён старый world.bak"] + closing, where,
                     "the file holds %r" % lines)
            continue
        ck.check(lines == closing, where, "standard error %r" % lines)
        if how == "pipes":
            ck.check(out.splitlines() == ["Удалён старый world.bak"], where,
                     "standard output %r" % out)
    shutil.rmtree(folder)


def refusal_reasons(ck, driver, root):
    """A refused save: the window's box on standard error, then a line with why, in the
    system's terms where it has them, with its code: a folder, a FIFO, a save another
    program holds open for writing, one the run may not read, a missing one, and a
    symbolic link of another user. Nothing is touched."""
    nobody = 65534
    os.chmod(root, 0o755)
    rows = [
        ("folder", "a folder, not a file (code 21)"),
        ("fifo", "not a regular file (a FIFO, socket or device)"),
        ("held for writing", "another program holds it open for writing (code 11)"),
        ("no permission", "no permission to open it: Permission denied (code 13)"),
        ("missing", "No such file or directory (code 2)"),
        ("link of another user", "refused: %s is a symbolic link, or leads into a folder, of "
                                 "another user; run it as that user"),
    ]
    for kind, reason in rows:
        where = "refused: %s" % kind
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        os.chmod(folder, 0o755)
        save = os.path.join(folder, "world.scp")
        user = None
        holder = None
        if kind == "folder":
            os.mkdir(save)
        elif kind == "fifo":
            os.mkfifo(save)
        elif kind == "held for writing":
            write(save, b"[A]\r\n")
            holder = open(save, "ab")
        elif kind == "no permission":
            write(save, b"[A]\r\n")
            os.chmod(save, 0)
            if os.geteuid() == 0:
                # Root reads any file: the run acts as the folder's owner, who may not.
                os.chown(folder, nobody, nobody)
                os.chown(save, nobody, nobody)
        elif kind == "link of another user":
            if os.geteuid() != 0:
                print("SKIP %s: needs root" % where)
                shutil.rmtree(folder)
                continue
            write(os.path.join(folder, "real.scp"), b"[A]\r\n")
            os.symlink("real.scp", save)
            os.lchown(save, nobody, nobody)
            reason = reason % save
        before = listing(folder)
        r = cmd(driver, save)
        if holder:
            holder.close()
        head = "varnholt-clean: %s: " % save
        ck.check(r.rc == 1 and r.out == "", where, "expected 1 and no log: %r" % r)
        ck.check(r.err.splitlines() == [head + "Ошибка: Файл не найден, или нет доступа.",
                                        head + reason], where, "standard error %r" % r.err)
        ck.check(listing(folder) == before, where, "the folder changed")
        shutil.rmtree(folder)


def stop_of_the_group(ck, driver, root, data):
    """As root with saves of two owners, each save in a process of its own: SIGINT and
    SIGTERM to the whole process group (as a terminal's Ctrl+C and a unit's stop send them)
    reach both processes, and the command's then passes its stop on. That is one stop, not a
    second one that would end the save's process at once: the run stops as it does alone,
    leaving its folder as it found it, and the command exits 130 or 143."""
    if os.geteuid() != 0:
        print("SKIP a stop to the whole group: needs root")
        return
    os.chmod(root, 0o755)
    for sig in (signal.SIGINT, signal.SIGTERM):
        where = "%s to the whole group, saves of two owners" % signal.Signals(sig).name
        ck.case()
        saves = []
        for uid, part in ((65534, data), (1, data[:1 << 20])):
            folder = tempfile.mkdtemp(dir=root)
            save = write(os.path.join(folder, "big.scp"), part)
            write(os.path.join(folder, "big.bak"), sysutil.OLD_BACKUP)
            for p in (folder, save, os.path.join(folder, "big.bak")):
                os.chown(p, uid, uid)
            saves.append(save)
        first = os.path.dirname(saves[0])
        before = listing(first)
        p = subprocess.Popen(slowly(driver, "--progress", *saves), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
        temp, seen, deadline = saves[0] + sysutil.TEMP_SUFFIX, b"", time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            if select.select([p.stderr], [], [], 0.005)[0]:
                seen += os.read(p.stderr.fileno(), 4096)
            if b"%" in seen and os.path.exists(temp):
                break
        if not ck.check(p.poll() is None, where, "the run ended before it could be stopped"):
            p.wait()
            continue
        # Everything in the group but strace, which would pass the signal on once more.
        for pid in [int(x) for x in os.listdir("/proc") if x.isdigit()]:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    group = int(f.read().rsplit(")", 1)[1].split()[2])
            except (OSError, IndexError, ValueError):
                continue
            if group == p.pid and pid != p.pid:
                os.kill(pid, sig)
        seen += p.stderr.read()
        rc = p.wait(60)
        err = screen(seen.decode())
        ck.check(rc == 128 + sig, where, "expected %d, got %r: %r" % (128 + sig, rc, err[-5:]))
        ck.check(err[-5:-1] == ["varnholt-clean: %s: %s" % (saves[0], stopped(sig)),
                                "varnholt-clean: %s: Файл big.scp не изменён." % saves[0],
                                "varnholt-clean: %s: Прежний файл big.bak возвращён на место."
                                % saves[0],
                                "varnholt-clean: %s: not cleaned: stopped before it was begun"
                                % saves[1]], where, "standard error ends %r" % err[-5:])
        now = listing(first)
        kept = lambda e: e and (e[0], e[1], e[2], e[4], e[6])  # size, mode, mtime, inode, bytes
        ck.check(sorted(now) == sorted(before) and
                 all(kept(now[n]) == kept(before[n]) for n in now), where,
                 "the first save's folder holds %s" % sorted(now))
        for save in saves:
            shutil.rmtree(os.path.dirname(save))


def screen(text):
    """What a terminal shows after text: its lines, "\\r" returning to the line's start
    and later characters overwriting earlier ones."""
    rows, col = [[]], 0
    for c in text:
        if c == "\n":
            rows.append([])
            col = 0
        elif c == "\r":
            col = 0
        else:
            row = rows[-1]
            if col < len(row):
                row[col] = c
            else:
                row.append(c)
            col += 1
    return ["".join(r).rstrip(" ") for r in rows]


def on_pty(command, stdout_on_pty):
    """Runs command with standard error (and maybe standard output) on a pseudo-terminal;
    returns (rc, what the terminal got, standard output if not on it)."""
    master, slave = pty.openpty()
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(command, stdout=slave if stdout_on_pty else out,
                             stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        got = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the command has closed its side
                break
            if not chunk:
                break
            got += chunk
        rc = p.wait(60)
        os.close(master)
        out.seek(0)
        return rc, got.decode(), out.read().decode()


def progress(ck, driver, root, data):
    """The progress line: on a terminal, drawn in place and gone before each log line and
    at the end; never into a pipe or a file unless asked for; off with --no-progress."""
    folder = tempfile.mkdtemp(dir=root)
    save = os.path.join(folder, "big.scp")

    ck.case()
    write(save, data)
    rc, term, _ = on_pty(slowly(driver, save), stdout_on_pty=True)
    shown = screen(term.replace("\r\n", "\n"))
    log = [x for x in shown if x]
    expected_found = len([x for x in log if x.startswith("Найден")])
    ck.check(rc == 0, "pty", "rc %r" % rc)
    ck.check("MiB/s" in term and "\r" in term.replace("\r\n", ""), "pty",
             "no progress line drawn in place: %r" % term[:200])
    ck.check(shown[-1:] == [""], "pty", "the progress line stayed: %r" % shown[-1:])
    ck.check(log[-2:] == [sysutil.DONE, "Всего битых: %d" % expected_found] and
             expected_found > 0 and all(x.startswith(("Удалён", "Создан", "Проверка", "Найден"))
                                        for x in log[:-2]), "pty",
             "the terminal's lines are not the log's alone: %r" % [x for x in log if
                                                                   not x.startswith("Найден")])

    ck.case()
    write(save, data)
    rc, term, out = on_pty([driver, save], stdout_on_pty=False)
    ck.check(rc == 0 and "%" in term and screen(term) == [""], "pty, log in a file",
             "rc %r, the terminal ends %r" % (rc, term[-200:]))
    ck.check(out.splitlines()[-2:-1] == [sysutil.DONE], "pty, log in a file", out[-200:])

    ck.case()
    write(save, data)
    rc, term, out = on_pty([driver, "--no-progress", save], stdout_on_pty=False)
    ck.check(rc == 0 and term == "", "--no-progress on a pty", "the terminal got %r" % term[:200])

    for args, want in (([], False), (["--progress"], True)):
        where = "%s into a pipe" % " ".join(["stderr"] + args)
        ck.case()
        write(save, data)
        p = subprocess.run([driver, *args, save], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        err = p.stderr.decode()
        ck.check(p.returncode == 0, where, "rc %r" % p.returncode)
        if want:
            ck.check("%" in err and screen(err) == [""], where, "ends %r" % err[-200:])
        else:
            ck.check(err == "", where, "standard error got %r" % err[:200])
    shutil.rmtree(folder)


def main():
    driver = sysutil.driver_from_argv()
    sysutil.need_strace()
    ck = Checker()
    root = tempfile.mkdtemp(prefix="varnholt-command-")
    try:
        exit_statuses(ck, driver, root)
        admins_paths(ck, driver, root)
        ignore_missing(ck, driver, root)
        kept_backups(ck, driver, root)
        check_changes_nothing(ck, driver, root)
        usage_and_quiet(ck, driver, root)
        saves_of_two_owners(ck, driver, root)
        no_thread_to_be_had(ck, driver, root)
        odd_names(ck, driver, root)
        names_as_they_are(ck, driver, root)
        memory_limit(ck, driver, root)
        data = big_save()
        odd_streams(ck, driver, root, data)
        failures_on_stderr(ck, driver, root)
        refusal_reasons(ck, driver, root)
        log_as_it_happens(ck, driver, root, data)
        stop_mid_run(ck, driver, root, data)
        stop_of_the_group(ck, driver, root, data)
        progress(ck, driver, root, data)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    ck.finish("command: %d cases" % ck.cases)


if __name__ == "__main__":
    main()
