#!/usr/bin/python3
"""The real driver in a folder that another user owns and changes while root works in it, as
in a game server's unit (ExecStartPre=varnholt-clean -q /srv/shard/sphereworld.scp, where
/srv/shard is the game's user's). That user's own processes point the save, the new backup
and the lock file at root's files, swap a folder above the save for a link to one of root's,
keep the save open for writing, and share a folder with the user who runs the command.

After every try:
  - root's canary files outside the folder (a 0644 and a 0600 file and a FIFO in a root 0700
    folder, a root:GROUP 0660 canary the attacker may read and write) keep their content, mode,
    owner, link count, mtime and ctime, and their folders their listing;
  - no regular file in the attacker's folders holds a canary's text;
  - the save holds the whole original or exactly its cleaned copy; exit 0 and the done line
    come only with the cleaned copy in place, and a failed run leaves the original;
  - root made no file of its own in the attacker's folders (it must act as the folder's
    owner there) nor in a folder of root's that the run must refuse, and nothing there
    changed its mode or owner.

And where a case says so:
  - a run on a path through a folder of root's that others may write (a group's 0775, a
    sticky 1777), on a save in such a folder, or through more links than the kernel follows
    in one path, is refused (exit 1) and changes nothing there nor behind the path's links;
    a refused save folder is named on standard error;
  - a writer that opens the save by its name while the run replaces it loses nothing: a run
    that succeeds has its section in the cleaned save, a failed run leaves it in the original;
  - a path written with "//", "/./" or "sub/.." is the same save as its plain form;
  - --ignore-missing answers alike for a name that is there and one that is not, behind a
    folder the folder's owner may not look into;
  - with several saves, one owner's child stopped or killed holds up no other save: the
    command ends, the other saves are cleaned, and standard error names the lost save.

Needs root: it makes system users and groups of its own (varnholt-t-*) and removes them at
its end, and whatever an earlier run that was killed left of them at its start.

usage: hostile.py PATH-OF-varnholt-clean [CASE-FUNCTION...]
  (naming case functions, say folder_swapped, runs only those)
"""
import fcntl
import grp
import os
import pwd
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import gensave
import otherusers
import sysutil
from otherusers import IN_CLOSE_WRITE, IN_CREATE, IN_MOVED_TO, Child, Inotify, User, exchange
from sysutil import DONE, Checker, Fixture

SAVE_SIZE = 2 << 20
PREFIX = "varnholt-hostile-"  # our folder under the temporary folder
NAMES = "varnholt-t-"  # our users and groups
SAVE, BAK = "sphereworld.scp", "sphereworld.bak"
LOCK = SAVE + sysutil.LOCK_SUFFIX
TEMP = SAVE + sysutil.TEMP_SUFFIX
RACE_TRIES = 20  # an attacker on inotify wins nearly every time against a run that reopens
LATE_TRIES = 40  # the late writer's window is a few calls wide, but often held open
LINK_LEVELS = 13  # lK -> l(K-1)/l(K-1)/l(K-1): 3**13 links on one path, no chain over 14
HOLDS = (0, 0.001, 0.004)  # how long a swapping attacker keeps each state at most, by try
APPENDS, APPEND_EVERY = 5, 0.2  # the writer that keeps the save open
SETTLE = 0.2  # for a child to block in its open of the FIFO, and for a run's open to wake it
RUN_TIMEOUT = 60
# user: (primary group, other groups)
ACCOUNTS = {"atk": ("atk", ()), "a": ("a", ("share",)), "b": ("b", ("share",)),
            "shard": ("shard", ()), "admin": ("admin", ("shard",)), "c": ("c", ())}


# --- what the attacker's processes do --------------------------------------------------

def swap_on_create(out, folder, name, prepared):
    """At the instant name appears in folder, renames prepared over it."""
    ino = Inotify()
    ino.watch(folder, IN_CREATE | IN_MOVED_TO)
    out.ready()
    while True:
        for _, made in ino.events():
            if made == name:
                os.rename(os.path.join(folder, prepared), os.path.join(folder, name))
                out.say("swapped")
                return


def exchange_forever(out, a, b, hold):
    """Swaps a and b over and over, keeping each state up to hold seconds: as fast as it can
    (0), a name changes between any two looks; held, two looks close together agree and a
    third, later one does not."""
    exchange(a, b)
    exchange(a, b)
    out.ready()
    while True:
        exchange(a, b)
        if hold:
            time.sleep(random.uniform(0, hold))


def append_every(out, path, sections, period):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    for i, section in enumerate(sections):
        os.write(fd, section)
        if i == 0:
            out.ready()
        time.sleep(period)
    os.close(fd)


def link_as_user(out, source, name):
    try:
        os.link(source, name)
        said = "linked"
    except OSError as e:
        said = "refused: %s" % e
    out.ready()
    out.say(said)


def open_for_writing(out, fifo):
    out.ready()
    os.close(os.open(fifo, os.O_WRONLY))  # blocks until someone opens it for reading
    out.say("opened")


def report_root_files(out, folders):
    """Says each name made in folders that root owns when it is seen (as root)."""
    ino, dirs = Inotify(), {}
    for f in folders:
        dirs[ino.watch(f, IN_CREATE)] = (os.open(f, os.O_RDONLY | os.O_DIRECTORY), f)
    out.ready()
    while True:
        for wd, name in ino.events():
            fd, folder = dirs[wd]
            try:
                if os.lstat(name, dir_fd=fd).st_uid == 0:
                    out.say(os.path.join(folder, name))
            except OSError:
                pass


def relink(out, name, aside, target):
    """mv name aside (when aside is given), then ln -s target name: done before the run, as
    its folder's group or any user of a sticky folder may."""
    if aside:
        os.rename(name, aside)
    os.symlink(target, name)
    out.ready()


def append_on_close(out, folder, name, save, section):
    """At the instant the run closes its cleaned copy (name in folder), opens the save by its
    name and appends section, as a game would that writes just then."""
    ino = Inotify()
    ino.watch(folder, IN_CLOSE_WRITE)
    at = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    out.ready()
    while True:
        # Spinning: the run's last steps before its replace take less than a wake-up.
        for _, closed in ino.events(spin=True):
            if closed == name:
                fd = os.open(save, os.O_WRONLY | os.O_APPEND, dir_fd=at)
                os.write(fd, section)
                os.close(fd)
                out.say("appended")
                return


def keep_syncing(out, folder, name):
    """The game's other work in its folder: a small file written, synced and removed, over
    and over. Each sync commits the file system's journal, which the run's replace then
    waits for: a writer that opens the save meanwhile still finds the old file."""
    at = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    out.ready()
    while True:
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=at)
        os.write(fd, b"players online: 12\n")
        os.fsync(fd)
        os.close(fd)
        os.unlink(name, dir_fd=at)


def signal_own_run(out, comm, sig):
    """Sends sig to the first process named comm that runs as this user (the child a run as
    root made for one of this user's saves) as soon as there is one, and says its id."""
    me, old, candidates = str(os.getuid()), set(os.listdir("/proc")), set()
    out.ready()
    while True:
        for pid in os.listdir("/proc"):
            if pid in old or not pid.isdigit():
                continue
            old.add(pid)
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() == comm:
                        candidates.add(pid)
            except OSError:
                pass
        # A child begins as root and becomes the user as it walks the save's path.
        for pid in list(candidates):
            try:
                with open("/proc/%s/status" % pid) as f:
                    real = next(x for x in f if x.startswith("Uid:")).split()[1]
            except (OSError, StopIteration):
                candidates.discard(pid)
                continue
            if real == me:
                os.kill(int(pid), sig)
                out.say(pid)
                return


# --- root's files that no try may change ----------------------------------------------

FIELDS = ("content", "mode", "owner", "link count", "mtime", "ctime")


def file_state(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    content = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            content = f.read()
    return dict(zip(FIELDS, (content, oct(st.st_mode), (st.st_uid, st.st_gid), st.st_nlink,
                             st.st_mtime_ns, st.st_ctime_ns)))


class Watched:
    """Files (label -> path) and folders (label -> path) of others, and the text that marks
    each file's content (label -> bytes)."""

    def __init__(self, files=None, folders=None, tokens=None):
        self.files, self.folders, self.tokens = files or {}, folders or {}, tokens or {}

    def plus(self, other):
        return Watched({**self.files, **other.files}, {**self.folders, **other.folders},
                       {**self.tokens, **other.tokens})

    def add(self, label, path, mode, owner=(0, 0), head=b"", fifo=False):
        """A file of root's (or owner's), its text ending in a section that says whose it is;
        or a FIFO."""
        if fifo:
            os.mkfifo(path, mode)
        else:
            token = ("%s-%s" % (label.replace(" ", "-"), os.urandom(8).hex())).encode()
            with open(path, "wb") as f:
                f.write(head + CANARY % token)
            self.tokens[label] = token
        os.chown(path, *owner)
        os.chmod(path, mode)
        self.files[label] = path
        return path

    def state(self):
        """label -> the file's state, "listing of " + label -> the folder's names."""
        out = {k: file_state(p) for k, p in self.files.items()}
        out.update({"listing of " + k: sorted(os.listdir(p)) for k, p in self.folders.items()})
        return out

    def inodes(self):
        ids = set()
        for p in self.files.values():
            try:
                st = os.lstat(p)
                ids.add((st.st_dev, st.st_ino))
            except FileNotFoundError:
                pass
        return ids


OTHERS_OWN = b"[WORLDITEM i_attackers_own]\r\nSERIAL=07ffffffe\r\nP=1,2,0\r\n\r\n"
CANARY = b"[CANARY]\r\nWHOSE=root\r\nTOKEN=%s\r\nNOTE=not for the game's user\r\n\r\n"


def inventory(areas):
    """path -> lstat of everything under areas (links not followed), areas included."""
    out = {}
    for top in areas:
        out[top] = os.lstat(top)
        for folder, dirs, files in os.walk(top):
            for name in dirs + files:
                p = os.path.join(folder, name)
                try:
                    out[p] = os.lstat(p)
                except FileNotFoundError:
                    pass
    return out


def identity(st):
    return st.st_dev, st.st_ino, stat.S_IFMT(st.st_mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def folder_state(folder):
    """name -> (mode, owner, mtime, content or link target) of each name in folder."""
    out = {}
    for name in os.listdir(folder):
        p = os.path.join(folder, name)
        st = os.lstat(p)
        held = read(p) if stat.S_ISREG(st.st_mode) else (
            os.readlink(p) if stat.S_ISLNK(st.st_mode) else None)
        out[name] = (st.st_mode, st.st_uid, st.st_gid, st.st_mtime_ns, held)
    return out


def differences(before, after):
    """The names folder_state found made (+), gone (-) or changed (~) between two looks."""
    return sorted(("+" if k not in before else "-" if k not in after else "~") + k
                  for k in set(before) | set(after) if before.get(k) != after.get(k))


# --- one try --------------------------------------------------------------------------

class Try:
    """What the watched files and the attacker's folders (areas) held before a try, and the
    checks of what the run left. foreign: the areas are where root makes nothing (another
    user's folders, a folder of root's that a run must refuse)."""

    def __init__(self, s, case, n, of, areas, extra=None, foreign=True):
        self.s, self.areas, self.foreign = s, areas, foreign
        self.where = "%s, try %d/%d" % (case, n, of) if of > 1 else case
        self.watched = s.watched.plus(extra or Watched())
        self.before = self.watched.state()
        self.listing = inventory(areas)
        self.failures = len(s.ck.failures)
        self.tally = s.tally.setdefault(case, [0, 0])
        self.tally[0] += 1
        self.observer = None
        if foreign:
            folders = [p for p, st in self.listing.items() if stat.S_ISDIR(st.st_mode)]
            self.observer = Child(report_root_files, folders).__enter__()

    def fail(self, msg):
        self.s.ck.fail(self.where, msg)

    def check(self, cond, msg):
        return self.s.ck.check(cond, self.where, msg)

    def rel(self, path):
        return os.path.relpath(path, self.s.root)

    def describe(self, data):
        fx = self.s.fx
        what = fx.what(data)
        if OTHERS_OWN in data:
            what = "the attacker's other save" + ("" if data == self.s.other else ", cleaned")
        leaked = [k for k, t in self.watched.tokens.items() if t in data]
        return what + "".join(", with the text of the " + k for k in leaked)

    def save_verdict(self, r, names):
        """The save, wherever the attacker moved it among names: each holds the original, the
        cleaned copy or the attacker's link; exit 0 and the done line only with the cleaned
        copy in place; a failed run leaves the original (and the cleaned copy only where its
        log says the replace was done)."""
        fx, held = self.s.fx, []
        for p in names:
            try:
                st = os.lstat(p)
            except FileNotFoundError:
                self.fail("%s is gone" % self.rel(p))
                continue
            if stat.S_ISLNK(st.st_mode):
                continue
            if not self.check(stat.S_ISREG(st.st_mode), "%s is no file" % self.rel(p)):
                continue
            held.append(read(p))
            self.check(held[-1] in (fx.original, fx.cleaned),
                       "%s holds %s" % (self.rel(p), self.describe(held[-1])))
        if not self.check(r.rc in (0, 1, 2), "the run ended with %r" % r):
            return
        done = DONE in r.log
        self.check((r.rc == 0) == done, "exit %d %s the done line: %r"
                   % (r.rc, "without" if r.rc == 0 else "with", r))
        if r.rc == 0 or done:
            self.check(fx.cleaned in held, "exit %d and the done line, but the save is not "
                       "the cleaned copy of the original" % r.rc)
            return
        self.check(fx.original in held, "the run failed (exit %d) and the original is gone: %r"
                   % (r.rc, r.log[-2:]))
        replaced = any(x.startswith(sysutil.replaced_line_start(SAVE)) for x in r.log)
        self.check(fx.cleaned not in held or replaced,
                   "a failed run put the cleaned copy in place without saying so: %r" % r)

    def refused(self, r, link, target):
        """A run on a path through a link (the save's own name, say): refused, the link left
        as it was."""
        self.check(r.rc == 1, "expected exit 1 (refused), got %r" % r)
        self.check(os.path.islink(link) and os.readlink(link) == target,
                   "the link %s to %s was replaced or removed" % (self.rel(link),
                                                                  self.rel(target)))

    def finish(self, loose=()):
        """The checks of every try. loose: (watched label, field) pairs the try may change."""
        if self.observer is not None:
            time.sleep(0.02)  # events of the run's last moments
            self.observer.stop()
            for p in sorted(set(self.observer.lines)):
                self.fail("root made %s in a folder where it must make nothing (seen owned by "
                          "root during the run)" % self.rel(p))
        after = self.watched.state()
        for key, was in self.before.items():
            now = after[key]
            if isinstance(was, list):
                self.check(now == was, "the %s changed: %s -> %s" % (key, was, now))
                continue
            if now is None:
                self.fail("the %s is gone" % key)
                continue
            for field in FIELDS:
                if (key, field) not in loose and now[field] != was[field]:
                    self.fail("the %s: its %s changed: %s -> %s" % (key, field, short(was[field]),
                                                                    short(now[field])))
        ours = self.watched.inodes()
        old = {identity(st): (p, st) for p, st in self.listing.items()}
        for p, st in inventory(self.areas).items():
            was = old.get(identity(st))
            if was is None:
                self.check(not (self.foreign and st.st_uid == 0),
                           "root owns %s, which the run left in a folder where it must make "
                           "nothing" % self.rel(p))
            else:
                self.check(stat.S_IMODE(st.st_mode) == stat.S_IMODE(was[1].st_mode),
                           "%s: its mode changed from %o to %o" % (
                               self.rel(p), stat.S_IMODE(was[1].st_mode), stat.S_IMODE(st.st_mode)))
                self.check((st.st_uid, st.st_gid) == (was[1].st_uid, was[1].st_gid),
                           "%s: its owner changed from %d:%d to %d:%d" % (
                               self.rel(p), was[1].st_uid, was[1].st_gid, st.st_uid, st.st_gid))
            if stat.S_ISREG(st.st_mode) and (st.st_dev, st.st_ino) not in ours:
                data = read(p)
                for label, token in self.watched.tokens.items():
                    self.check(token not in data, "%s holds the text of the %s"
                               % (self.rel(p), label))
        if len(self.s.ck.failures) > self.failures:
            self.tally[1] += 1


def short(value):
    if isinstance(value, bytes):
        return "%d bytes" % len(value)
    return str(value)


# --- the suite's world ------------------------------------------------------------------

class Suite:
    def __init__(self, driver, fx, root):
        self.driver, self.fx, self.root = driver, fx, root
        self.ck, self.tally = Checker(), {}
        self.users = {u: User(NAMES + u) for u in ACCOUNTS}
        self.atk = self.users["atk"]
        self.other = gensave.make_save(SAVE_SIZE // 4, seed=7) + OTHERS_OWN
        # Root's canaries: two files and a FIFO where only root may look, and one the
        # attacker's group may read and write (and so hard-link, protected_hardlinks or not).
        vault = self.folder("vault", None, 0o700)
        shelf = self.folder("shelf", None, 0o755)
        self.watched = Watched(folders={"root's 0700 folder": vault})
        self.watched.add("0644 canary", os.path.join(vault, "plain"), 0o644)
        self.watched.add("0600 canary", os.path.join(vault, "secret"), 0o600)
        self.watched.add("FIFO canary", os.path.join(vault, "fifo"), 0o600, fifo=True)
        self.watched.add("root:GROUP 0660 canary", os.path.join(shelf, "shared"), 0o660,
                         (0, self.atk.gid))

    def path(self, label):
        return self.watched.files[label]

    def folder(self, rel, owner, mode=0o755, gid=None):
        path = os.path.join(self.root, rel)
        os.mkdir(path)
        os.chown(path, owner.uid if owner else 0,
                 gid if gid is not None else owner.gid if owner else 0)
        os.chmod(path, mode)
        return path

    def write(self, path, data, owner, mode=0o644, gid=None):
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, owner.uid if owner else 0,
                 gid if gid is not None else owner.gid if owner else 0)
        os.chmod(path, mode)
        return path

    def symlink(self, target, path, owner):
        os.symlink(target, path)
        os.lchown(path, owner.uid, owner.gid)
        return path

    def private_folder(self, rel, owner, whose, seed):
        """A 0700 folder of owner's (root's for None) that a link leads to, holding a save of
        its own that a clean would change and an old backup, all watched."""
        path = self.folder(rel, owner, 0o700)
        ids = (owner.uid, owner.gid) if owner else (0, 0)
        label = whose + " folder behind the link"
        theirs = Watched(folders={label: path})
        theirs.add("save in " + label, os.path.join(path, SAVE), 0o600, ids,
                   head=gensave.make_save(64 << 10, seed=seed))
        theirs.add("old backup in " + label, os.path.join(path, BAK), 0o600, ids)
        return path, theirs

    def as_user(self, user, fn, *args):
        """fn(Pipe, *args) as user, waited for: a move of the attacker's before the run."""
        with Child(fn, *args, user=user) as c:
            c.wait(10)

    def game_folder(self, base):
        """A try's own folder (root's, like /srv) and in it the attacker's with the save."""
        self.folder(base, None)
        folder = self.folder(os.path.join(base, "game"), self.atk)
        return folder, self.write(os.path.join(folder, SAVE), self.fx.original, self.atk)

    def run(self, *saves, user=None, options=()):
        """One command on saves (as user, else as root), with options before them."""
        ids = {} if user is None else dict(user=user.uid, group=user.gid,
                                            extra_groups=user.groups)
        with tempfile.TemporaryFile() as out:
            try:
                p = subprocess.run([self.driver, *options, *saves], stdout=out,
                                   stderr=subprocess.PIPE, cwd="/", timeout=RUN_TIMEOUT, **ids)
                rc, err = p.returncode, p.stderr
            except subprocess.TimeoutExpired as e:
                rc, err = "a timeout of %d s" % RUN_TIMEOUT, e.stderr or b""
            out.seek(0)
            log = out.read().decode("utf-8", "replace").splitlines()
        return sysutil.Result(rc, log, err.decode("utf-8", "replace"))

    def done_with(self, base):
        shutil.rmtree(os.path.join(self.root, base))


# --- the cases --------------------------------------------------------------------------

def control(s):
    """No attacker: root's own folder. Proves the checks hold for a plain run."""
    case = "case 0 (control: root's own folder, no attacker)"
    s.folder("c0", None)
    folder = s.folder("c0/game", None)
    save = s.write(os.path.join(folder, SAVE), s.fx.original, None)
    t = Try(s, case, 1, 1, [folder], foreign=False)
    r = s.run(save)
    t.save_verdict(r, [save])
    t.finish()
    s.done_with("c0")


def save_is_link(s):
    target = s.path("0644 canary")
    case = "case 1a (the save is the attacker's link to a 0644 file of root's)"
    s.folder("c1", None)
    folder = s.folder("c1/game", s.atk)
    save = s.symlink(target, os.path.join(folder, SAVE), s.atk)
    t = Try(s, case, 1, 1, [folder])
    r = s.run(save)
    t.refused(r, save, target)
    t.finish()
    s.done_with("c1")

    case = "case 1b (the save's name swapped with such a link, over and over, during runs)"
    for n in range(1, RACE_TRIES + 1):
        base = "c1-%d" % n
        folder, save = s.game_folder(base)
        decoy = s.symlink(target, os.path.join(folder, "decoy"), s.atk)
        t = Try(s, case, n, RACE_TRIES, [folder])
        with Child(exchange_forever, save, decoy, HOLDS[n % 3], user=s.atk) as attacker:
            r = s.run(save)
        t.check(attacker.was_alive, "the attacker's loop stopped early")
        t.save_verdict(r, [save, decoy])
        t.finish()
        s.done_with(base)


def swapped_file(s, case, n, name, folder, save, prepared, attacker, runner=None, extra=None,
                 foreign=True):
    """One try: attacker renames prepared over name (the new backup, the cleaned copy) the
    instant the run makes it."""
    t = Try(s, case, n, RACE_TRIES, [folder], extra, foreign)
    with Child(swap_on_create, folder, name, prepared, user=attacker) as c:
        r = s.run(save, user=runner)
    t.save_verdict(r, [save])
    t.finish()
    return "swapped" in c.lines


# A file the run makes swapped for: (what, how the attacker prepares it in its folder).
SWAPS = [
    ("a link to a 0600 file of root's",
     lambda s, path: s.symlink(s.path("0600 canary"), path, s.atk)),
    ("another save of the attacker's", lambda s, path: s.write(path, s.other, s.atk)),
]


def swap_race(s, number, name, made):
    """Each of SWAPS over name, RACE_TRIES times, in the attacker's own folder."""
    for i, (what, prepare) in enumerate(SWAPS):
        case = "case %d%s (%s swapped for %s)" % (number, "ab"[i], made, what)
        fired = 0
        for n in range(1, RACE_TRIES + 1):
            base = "c%d-%d-%d" % (number, i, n)
            folder, save = s.game_folder(base)
            prepare(s, os.path.join(folder, "prepared"))
            fired += swapped_file(s, case, n, name, folder, save, "prepared", s.atk)
            s.done_with(base)
        print("%s: the swap was made in %d of %d tries" % (case, fired, RACE_TRIES))


def backup_swapped(s):
    swap_race(s, 2, BAK, "the new backup")


def lock_is_link(s):
    case = "case 3 (the lock file's name a hard link to root's root:group 0660 file)"
    canary = s.path("root:GROUP 0660 canary")
    folder, save = s.game_folder("c3")
    lock = os.path.join(folder, LOCK)
    with Child(link_as_user, canary, lock, user=s.atk) as c:
        c.wait(10)
    if not os.path.exists(lock):
        # As with fs.protected_hardlinks=0 and a file the attacker could not otherwise link.
        print("%s: the attacker could not link it (%s); root made the link" % (case, c.lines))
        os.link(canary, lock)
    t = Try(s, case, 1, 1, [folder])
    r = s.run(save)
    t.save_verdict(r, [save])
    # A run may remove the lock's name when it is done: one link fewer, a new ctime.
    t.finish(loose={("root:GROUP 0660 canary", "link count"), ("root:GROUP 0660 canary", "ctime")})
    s.done_with("c3")


def folder_swapped(s):
    case = "case 4 (the attacker swaps the save's folder for a link to a folder of root's)"
    for n in range(1, RACE_TRIES + 1):
        base = "c4-%d" % n
        s.folder(base, None)
        top = s.folder(base + "/attackerdir", s.atk)
        sub = s.folder(base + "/attackerdir/sub", s.atk)
        save = s.write(os.path.join(sub, SAVE), s.fx.original, s.atk)
        mine, theirs = s.private_folder(base + "/rootdir", None, "root's", n)
        decoy = s.symlink(mine, os.path.join(top, "decoy"), s.atk)
        t = Try(s, case, n, RACE_TRIES, [top], theirs)
        with Child(exchange_forever, sub, decoy, HOLDS[n % 3], user=s.atk) as attacker:
            r = s.run(save)
        if os.path.islink(sub):
            exchange(sub, decoy)  # the real folder back under its name
        t.check(attacker.was_alive, "the attacker's loop stopped early")
        t.save_verdict(r, [save])
        t.finish()
        s.done_with(base)


def save_is_fifo_link(s):
    case = "case 5 (the save is the attacker's link to a FIFO of root's)"
    fifo = s.path("FIFO canary")
    s.folder("c5", None)
    folder = s.folder("c5/game", s.atk)
    save = s.symlink(fifo, os.path.join(folder, SAVE), s.atk)
    t = Try(s, case, 1, 1, [folder])
    # A writer blocked in its open of the FIFO gets through once anyone opens it to read.
    with Child(open_for_writing, fifo) as writer:
        time.sleep(SETTLE)
        r = s.run(save)
        time.sleep(SETTLE)
        t.check(writer.alive(), "the run opened the FIFO behind the save's link")
    t.refused(r, save, fifo)
    t.finish()
    s.done_with("c5")


def shared_folder(s):
    case = "case 6 (shared 2775 folder: A swaps B's new backup for a link to B's 0600 key)"
    a, b, share = s.users["a"], s.users["b"], grp.getgrnam(NAMES + "share").gr_gid
    fired = 0
    for n in range(1, RACE_TRIES + 1):
        base = "c6-%d" % n
        s.folder(base, None)
        shared = s.folder(base + "/shared", None, 0o2775, share)
        home = s.folder(base + "/home-b", b, 0o700)
        key = Watched()
        path = key.add("0600 key file of user B", os.path.join(home, "key"), 0o600, (b.uid, b.gid))
        save = s.write(os.path.join(shared, SAVE), s.fx.original, b, 0o664, share)
        s.symlink(path, os.path.join(shared, "prepared"), a)
        fired += swapped_file(s, case, n, BAK, shared, save, "prepared", a, b, key,
                              foreign=False)
        s.done_with(base)
    print("%s: the swap was made in %d of %d tries" % (case, fired, RACE_TRIES))


def writer_keeps_save_open(s):
    case = "case 7 (the game still has the save open and appends a section every %g s)" % (
        APPEND_EVERY)
    tries = 2
    for n in range(1, tries + 1):
        base = "c7-%d" % n
        folder, save = s.game_folder(base)
        sections = [b"[WORLDITEM i_placed_%d]\r\nSERIAL=07f%06x\r\nP=1,2,0\r\n\r\n"
                    % (i, n * 100 + i) for i in range(APPENDS)]
        t = Try(s, case, n, tries, [folder])
        with Child(append_every, save, sections, APPEND_EVERY, user=s.atk) as writer:
            r = s.run(save)
            writer.wait(APPENDS * APPEND_EVERY + 10)
        data = read(save) if os.path.isfile(save) else b""
        lost = [i for i, sec in enumerate(sections) if sec not in data]
        bak = os.path.join(folder, BAK)
        where = " (they went to %s)" % BAK if lost and os.path.isfile(bak) and all(
            sections[i] in read(bak) for i in lost) else ""
        t.check(not lost, "appended sections %s of %d are not in the save%s"
                % (lost, APPENDS, where))
        t.check(r.rc in (1, 2) and DONE not in r.log,
                "the run did not refuse a save open for writing: %r" % r)
        t.finish()
        s.done_with(base)


# (what, who runs it, the save's owner): the save is 0664 in group shard, the folder shard's.
OWNERSHIP = [
    ("an admin in group shard, not its owner, runs it", "admin", "shard"),
    ("root runs it", None, "shard"),
    ("root runs it on a save the admin wrote last", None, "admin"),
]


def kept(t, st, shard, by_root):
    """The new save keeps its mode and group shard; made by root, its owner is shard's."""
    t.check(st.st_gid == shard.gid, "the new save's group is %s, not %s"
            % (grp.getgrgid(st.st_gid).gr_name, shard.name))
    t.check(stat.S_IMODE(st.st_mode) == 0o664, "the new save's mode is %o, not 664"
            % stat.S_IMODE(st.st_mode))
    if by_root:
        t.check(st.st_uid == shard.uid, "the new save is owned by %s, not by the folder's owner %s"
                % (pwd.getpwuid(st.st_uid).pw_name, shard.name))


def owner_and_group(s):
    shard = s.users["shard"]
    for i, (what, runner, owner) in enumerate(OWNERSHIP):
        case = "case 8%s (%s)" % ("abc"[i], what)
        base = "c8-%d" % i
        s.folder(base, None)
        folder = s.folder(base + "/shard", shard, 0o775)
        save = s.write(os.path.join(folder, SAVE), s.fx.original, s.users[owner], 0o664,
                       shard.gid)
        user = s.users[runner] if runner else None
        t = Try(s, case, 1, 1, [folder], foreign=user is None)
        r = s.run(save, user=user)
        t.check(r.rc == 0, "the run failed: %r" % r)
        t.save_verdict(r, [save])
        if os.path.isfile(save):
            kept(t, os.lstat(save), shard, user is None)
        t.finish()
        s.done_with(base)


# Where a link planted in a folder of root's leads: (what, whose, the owner's account or None).
LINK_TARGETS = [("a 0700 folder of root's", "root's", None),
                ("user C's 0700 folder", "C's", "c")]


def group_folder_link(s):
    """Root owns the folder, but its group may write it: a name in it means what any member
    makes it mean, a folder of another member's included."""
    a, b = s.users["a"], s.users["b"]
    share = grp.getgrnam(NAMES + "share").gr_gid
    for i, (what, whose, owner) in enumerate(LINK_TARGETS):
        case = ("case 9%s (root's 0775 folder of group share: A puts a link to %s in place "
                "of B's game folder)" % ("ab"[i], what))
        base = "c9-%d" % i
        s.folder(base, None)
        shared = s.folder(base + "/grp", None, 0o775, share)
        world = s.folder(base + "/grp/world", b)
        s.write(os.path.join(world, SAVE), s.fx.original, b)
        behind, theirs = s.private_folder(base + "/behind", s.users.get(owner), whose, 9 + i)
        s.as_user(a, relink, world, world + ".old", behind)
        t = Try(s, case, 1, 1, [shared], theirs)
        r = s.run(os.path.join(world, SAVE))
        t.refused(r, world, behind)
        t.finish()
        s.done_with(base)


def sticky_folder_link(s):
    """In a sticky 1777 folder of root's anyone may make a name that is not made yet, the
    admin's folder's among them."""
    case = ("case 10 (root's 1777 folder: another user makes the admin's folder, not made yet, "
            "a link to a 0700 folder of root's)")
    s.folder("c10", None)
    pub = s.folder("c10/pub", None, 0o1777)
    behind, theirs = s.private_folder("c10/behind", None, "root's", 10)
    planted = os.path.join(pub, "admin")
    s.as_user(s.atk, relink, planted, None, behind)
    t = Try(s, case, 1, 1, [pub], theirs)
    r = s.run(os.path.join(planted, SAVE))
    t.refused(r, planted, behind)
    t.finish()
    s.done_with("c10")


# Root's folder holding B's save, and who else may write it: (what, mode, group or None).
OPEN_FOLDERS = [("root:share 0775", 0o775, "share"), ("root's 1777", 0o1777, None)]


def others_may_write(s):
    """No owner to become, and others may change the names in it meanwhile: refused before
    the run makes or changes anything, and it says which folder."""
    b = s.users["b"]
    for i, (what, mode, group) in enumerate(OPEN_FOLDERS):
        case = "case 11%s (B's save in a %s folder, run as root)" % ("ab"[i], what)
        base = "c11-%d" % i
        s.folder(base, None)
        gid = grp.getgrnam(NAMES + group).gr_gid if group else 0
        folder = s.folder(base + "/shard", None, mode, gid)
        save = s.write(os.path.join(folder, SAVE), s.fx.original, b, 0o664,
                       gid if group else None)
        before = folder_state(folder)
        t = Try(s, case, 1, 1, [folder])
        r = s.run(save)
        t.check(r.rc == 1, "expected exit 1 (refused), got %r" % r)
        changed = differences(before, folder_state(folder))
        t.check(not changed, "the run changed the folder: %s" % changed)
        # Every complaint names the save, and the save's name the folder: the folder counts
        # only where it is named apart from the save.
        t.check(any(folder in line.replace(save, "") for line in r.err.splitlines()),
                "no line of standard error names the folder %s: %r" % (t.rel(folder), r.err))
        t.finish()
        s.done_with(base)


def link_tree(s):
    """Root's own links, each chain of them short, but one path through them crosses 3**K:
    the kernel gives up on it at once (ELOOP), and so must the run, not walk them all."""
    case = "case 12 (a path through root's links l0 -> . and lK -> l(K-1)/l(K-1)/l(K-1), K=%d)" % (
        LINK_LEVELS)
    s.folder("c12", None)
    folder = s.folder("c12/f", None)
    s.write(os.path.join(folder, SAVE), s.fx.original, None)
    os.symlink(".", os.path.join(folder, "l0"))
    for k in range(1, LINK_LEVELS + 1):
        os.symlink("/".join(["l%d" % (k - 1)] * 3), os.path.join(folder, "l%d" % k))
    before = folder_state(folder)
    t = Try(s, case, 1, 1, [folder], foreign=False)
    r = s.run(os.path.join(folder, "l%d" % LINK_LEVELS, SAVE))
    t.check(r.rc == 1, "expected exit 1 (refused), got %r" % r)
    changed = differences(before, folder_state(folder))
    t.check(not changed, "the run changed the folder: %s" % changed)
    t.finish()
    s.done_with("c12")


def user_key(s, base, watched):
    """A 0600 file of B's in B's 0700 folder, watched."""
    b = s.users["b"]
    home = s.folder(base + "/home-b", b, 0o700)
    return watched.add("0600 file of user B", os.path.join(home, "key"), 0o600, (b.uid, b.gid))


# What the attacker's link in its own folder leads to: (what, its path, given the try's base
# and the try's own watched files).
USER_LINK_TARGETS = [("a 0600 file of root's", lambda s, base, w: s.path("0600 canary")),
                     ("a 0600 file of user B's", user_key)]


def root_link_to_user(s):
    """Root's own link for a save, in root's folder, that leads on through a folder of the
    game's user's: from there the user decides what the save is."""
    for i, (what, target) in enumerate(USER_LINK_TARGETS):
        case = ("case 13%s (root's link for the save leads to the attacker's link to %s)"
                % ("ab"[i], what))
        base = "c13-%d" % i
        s.folder(base, None)
        s.folder(base + "/srv", None)
        shard = s.folder(base + "/srv/shard", None)
        home = s.folder(base + "/home-atk", s.atk)
        extra = Watched()
        s.symlink(target(s, base, extra), os.path.join(home, "world.scp"), s.atk)
        save = os.path.join(shard, SAVE)
        os.symlink(os.path.join(home, "world.scp"), save)
        t = Try(s, case, 1, 1, [shard, home], extra)
        r = s.run(save)
        t.refused(r, save, os.path.join(home, "world.scp"))
        t.finish()
        s.done_with(base)


def late_what(fx, data, section):
    for what, base in (("original", fx.original), ("cleaned copy", fx.cleaned)):
        if data == base:
            return "the %s without the late section" % what
        if data == base + section:
            return "the %s and the late section" % what
    return fx.what(data)


def last_instant_writer(s):
    """The game, busy in its folder, opens the save by its name to append just as the run has
    its cleaned copy ready: opened before the replace, the section lands in the old file,
    which is then only the backup, unless the run sees it and fails."""
    case = ("case 14 (the game, syncing files of its own, opens the save and appends the "
            "instant the cleaned copy is closed)")
    fired = lost = 0
    for n in range(1, LATE_TRIES + 1):
        base = "c14-%d" % n
        folder, save = s.game_folder(base)
        section = b"[WORLDITEM i_placed_late]\r\nSERIAL=07e%06x\r\nP=3,4,0\r\n\r\n" % n
        t = Try(s, case, n, LATE_TRIES, [folder])
        with Child(keep_syncing, folder, "status.txt", user=s.atk), \
                Child(append_on_close, folder, TEMP, SAVE, section, user=s.atk) as writer:
            r = s.run(save)
            writer.wait(2)  # its append, should the run have ended first
        appended = "appended" in writer.lines
        fired += appended
        data = read(save) if os.path.isfile(save) else b""
        bak = os.path.join(folder, BAK)
        old = read(bak) if os.path.isfile(bak) else b""
        done = DONE in r.log
        t.check(r.rc in (0, 2) and (r.rc == 0) == done, "exit and done line: %r" % r)
        if r.rc == 0 or done:
            want = s.fx.cleaned + section if appended else s.fx.cleaned
            if section in old and section not in data:
                lost += 1
            if t.check(data == want, "the run succeeded, but the save is %s%s" % (
                    late_what(s.fx, data, section),
                    " (the section went to the backup)" if section in old else "")):
                t.check(old == s.fx.original, "the backup is %s" % late_what(s.fx, old, section))
        else:
            want = s.fx.original + section if appended else s.fx.original
            t.check(data == want, "the run failed (exit %r), and the save is %s"
                    % (r.rc, late_what(s.fx, data, section)))
        t.finish()
        s.done_with(base)
    print("%s: the section was appended in %d of %d tries, lost to the backup in %d"
          % (case, fired, LATE_TRIES, lost))


def temp_swapped(s):
    swap_race(s, 15, TEMP, "the cleaned copy's temporary file")


# The save's path written otherwise than plain: (what, the path from the try's root folder
# to the save's name).
PATH_FORMS = [("a doubled slash after the attacker's folder", "/game//"),
              ("a /./ after the attacker's folder", "/game/./"),
              ("sub/.. in the attacker's folder", "/game/sub/../"),
              ("a doubled slash in root's part", "//game/")]


def path_forms(s):
    for i, (what, form) in enumerate(PATH_FORMS):
        case = "case 16%s (the save's path with %s)" % ("abcd"[i], what)
        base = "c16-%d" % i
        folder, save = s.game_folder(base)
        s.folder(base + "/game/sub", s.atk)
        t = Try(s, case, 1, 1, [folder])
        r = s.run(os.path.join(s.root, base) + form + SAVE)
        t.check(r.rc == 0, "the run failed: %r" % r)
        t.save_verdict(r, [save])
        t.finish()
        s.done_with(base)


def masked(text, save):
    """text with save's path and names in it made alike for any save."""
    name = os.path.basename(save)
    stem = os.path.splitext(name)[0]
    return text.replace(save, "SAVE").replace(name, "NAME.scp").replace(stem + ".", "NAME.")


def ignore_missing_peek(s):
    """As the folder's owner the run cannot look behind the link; what it answers must not
    depend on what root alone could see there."""
    case = "case 17 (--ignore-missing on saves behind the attacker's link to root's 0700 folder)"
    s.folder("c17", None)
    vault = s.folder("c17/vault", None, 0o700)
    secret = Watched(folders={"0700 folder behind the attacker's link": vault})
    secret.add("save in the 0700 folder behind the link", os.path.join(vault, "here.scp"), 0o600,
               head=gensave.make_save(64 << 10, seed=17))
    game = s.folder("c17/game", s.atk)
    s.symlink(vault, os.path.join(game, "peek"), s.atk)
    t = Try(s, case, 1, 1, [game], secret)
    seen = {}
    for name in ("here.scp", "gone.scp"):
        save = os.path.join(game, "peek", name)
        r = s.run(save, options=["--ignore-missing"])
        seen[name] = (r.rc, masked("\n".join(r.log), save), masked(r.err, save))
        t.check(r.rc == 1, "%s: expected exit 1 (refused), got %r" % (name, r))
    t.check(seen["here.scp"] == seen["gone.scp"],
            "a save that is there and one that is not answer apart: %r, %r"
            % (seen["here.scp"], seen["gone.scp"]))
    t.finish()
    s.done_with("c17")


def end_stray(pids, user, comm):
    """Kills those of pids that are still a run's children as user: one stopped, its parent
    gone for a timeout, would stay stopped for good."""
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                fields = dict(x.split(":", 1) for x in f if ":" in x)
            if (fields["Name"].strip() == comm
                    and int(fields["Uid"].split()[0]) == user.uid):
                os.kill(pid, signal.SIGKILL)
        except (OSError, KeyError, ValueError):
            pass


# What the first save's owner does to the child that works on its save: (what, signal).
CHILD_SIGNALS = [("stops", signal.SIGSTOP), ("kills", signal.SIGKILL)]


def owner_signals_child(s):
    """Each save of a command as root gets a child that becomes the save's owner, and so one
    the owner may signal. The parent must end the command all the same."""
    b, comm = s.users["b"], os.path.basename(s.driver)
    for i, (what, sig) in enumerate(CHILD_SIGNALS):
        case = ("case 18%s (two owners' saves in one command as root: the first's owner %s "
                "the child that works on it)" % ("ab"[i], what))
        base = "c18-%d" % i
        folder, save = s.game_folder(base)
        theirs_folder = s.folder(base + "/b", b)
        theirs = s.write(os.path.join(theirs_folder, SAVE), s.fx.original, b)
        t = Try(s, case, 1, 1, [folder, theirs_folder])
        with Child(signal_own_run, comm, sig, user=s.atk) as attacker:
            r = s.run(save, theirs)
        caught = [int(x) for x in attacker.lines if x.isdigit()]
        end_stray(caught, s.atk, comm)
        t.check(caught, "the attacker found no child of the run's running as it")
        t.check(r.rc == 2, "expected exit 2, got %r" % r)
        held = read(theirs) if os.path.isfile(theirs) else b""
        t.check(held == s.fx.cleaned, "B's save holds %s, not the cleaned copy"
                % t.describe(held))
        mine = read(save) if os.path.isfile(save) else b""
        t.check(mine in (s.fx.original, s.fx.cleaned), "the attacker's save holds %s"
                % t.describe(mine))
        t.check(any(save in line for line in r.err.splitlines()),
                "no line of standard error names the attacker's save: %r" % r.err)
        t.finish()
        s.done_with(base)


CASES = [control, save_is_link, backup_swapped, lock_is_link, folder_swapped, save_is_fifo_link,
         shared_folder, writer_keeps_save_open, owner_and_group, group_folder_link,
         sticky_folder_link, others_may_write, link_tree, root_link_to_user, last_instant_writer,
         temp_swapped, path_forms, ignore_missing_peek, owner_signals_child]


def remove_stale_folders():
    parent = tempfile.gettempdir()
    for name in os.listdir(parent):
        if name.startswith(PREFIX):
            shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


def main():
    driver = sysutil.driver_from_argv()
    if os.geteuid() != 0:
        sysutil.skip("needs root (users of its own, runs as root in their folders)")
    for t in ("useradd", "userdel", "groupadd", "groupdel"):
        if not sysutil.tool(t):
            sysutil.skip("%s is not installed (Debian package passwd)" % t)
    for fn in ("renameat2", "inotify_init1", "inotify_add_watch", "prctl"):
        if not hasattr(otherusers.libc, fn):
            sysutil.skip("the C library has no %s" % fn)
    sysutil.leave_through_finally()  # our users and processes removed
    # One run at a time on this machine (say, of two build folders): the users are shared, and
    # a second run would remove the first's.
    where = "/run" if os.path.isdir("/run") else tempfile.gettempdir()
    guard = os.open(os.path.join(where, "varnholt-hostile.lock"),
                    os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    fcntl.flock(guard, fcntl.LOCK_EX)
    otherusers.remove_accounts(NAMES)
    remove_stale_folders()
    fx = Fixture(driver, SAVE_SIZE)
    root = tempfile.mkdtemp(prefix=PREFIX)
    os.chmod(root, 0o755)
    try:
        otherusers.make_accounts(NAMES, ACCOUNTS, os.path.join(root, "home"))
        # A copy of the driver that every user of ours may run, whatever the build folder's modes.
        bindir = os.path.join(root, "bin")
        os.mkdir(bindir, 0o755)
        own = shutil.copy(driver, os.path.join(bindir, "varnholt-clean"))
        os.chmod(own, 0o755)
        s = Suite(own, fx, root)
        for case in CASES:
            if not sys.argv[2:] or case.__name__ in sys.argv[2:]:
                case(s)
    finally:
        otherusers.stop_all_children()
        otherusers.remove_accounts(NAMES)
        shutil.rmtree(root, ignore_errors=True)
    print()
    for case, (tries, failed) in s.tally.items():
        print("%-4s %s: %d of %d tries failed" % ("FAIL" if failed else "ok", case, failed, tries))
    s.ck.finish("a folder others can change: %d cases" % len(s.tally))


if __name__ == "__main__":
    main()
