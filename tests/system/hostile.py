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
    owner there), and nothing there changed its mode or owner.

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
import stat
import subprocess
import sys
import tempfile
import time

import gensave
import otherusers
import sysutil
from otherusers import IN_CREATE, IN_MOVED_TO, Child, Inotify, User, exchange
from sysutil import DONE, Checker, Fixture

SAVE_SIZE = 2 << 20
PREFIX = "varnholt-hostile-"  # our folder under the temporary folder
NAMES = "varnholt-t-"  # our users and groups
SAVE, BAK = "sphereworld.scp", "sphereworld.bak"
LOCK = SAVE + sysutil.LOCK_SUFFIX
RACE_TRIES = 20  # an attacker on inotify wins nearly every time against a run that reopens
HOLDS = (0, 0.001, 0.004)  # how long a swapping attacker keeps each state at most, by try
APPENDS, APPEND_EVERY = 5, 0.2  # the writer that keeps the save open
SETTLE = 0.2  # for a child to block in its open of the FIFO, and for a run's open to wake it
RUN_TIMEOUT = 60
# user: (primary group, other groups)
ACCOUNTS = {"atk": ("atk", ()), "a": ("a", ("share",)), "b": ("b", ("share",)),
            "shard": ("shard", ()), "admin": ("admin", ("shard",))}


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


# --- one try --------------------------------------------------------------------------

class Try:
    """What the watched files and the attacker's folders (areas) held before a try, and the
    checks of what the run left. foreign: areas of another user, where root makes nothing."""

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
        """A run on a save that is a link: refused, the link left as it was."""
        self.check(r.rc == 1, "expected exit 1 (refused), got %r" % r)
        self.check(os.path.islink(link) and os.readlink(link) == target,
                   "the save's link to %s was replaced or removed" % self.rel(target))

    def finish(self, loose=()):
        """The checks of every try. loose: (watched label, field) pairs the try may change."""
        if self.observer is not None:
            time.sleep(0.02)  # events of the run's last moments
            self.observer.stop()
            for p in sorted(set(self.observer.lines)):
                self.fail("root made %s in another user's folder (seen owned by root during the "
                          "run)" % self.rel(p))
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
                           "root owns %s, which the run left in another user's folder"
                           % self.rel(p))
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

    def game_folder(self, base):
        """A try's own folder (root's, like /srv) and in it the attacker's with the save."""
        self.folder(base, None)
        folder = self.folder(os.path.join(base, "game"), self.atk)
        return folder, self.write(os.path.join(folder, SAVE), self.fx.original, self.atk)

    def run(self, save, user=None):
        ids = {} if user is None else dict(user=user.uid, group=user.gid,
                                            extra_groups=user.groups)
        with tempfile.TemporaryFile() as out:
            try:
                p = subprocess.run([self.driver, save], stdout=out, stderr=subprocess.PIPE,
                                   cwd="/", timeout=RUN_TIMEOUT, **ids)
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


def swapped_backup(s, case, n, folder, save, prepared, attacker, runner=None, extra=None,
                   foreign=True):
    """One try: attacker renames prepared over the new backup the instant the run makes it."""
    t = Try(s, case, n, RACE_TRIES, [folder], extra, foreign)
    with Child(swap_on_create, folder, BAK, prepared, user=attacker) as c:
        r = s.run(save, runner)
    t.save_verdict(r, [save])
    t.finish()
    return "swapped" in c.lines


# The new backup's name swapped for: (what, how the attacker prepares it in its folder).
BACKUP_SWAPS = [
    ("a link to a 0600 file of root's",
     lambda s, path: s.symlink(s.path("0600 canary"), path, s.atk)),
    ("another save of the attacker's", lambda s, path: s.write(path, s.other, s.atk)),
]


def backup_swapped(s):
    for i, (what, prepare) in enumerate(BACKUP_SWAPS):
        case = "case 2%s (the new backup swapped for %s)" % ("ab"[i], what)
        fired = 0
        for n in range(1, RACE_TRIES + 1):
            base = "c2-%d-%d" % (i, n)
            folder, save = s.game_folder(base)
            prepare(s, os.path.join(folder, "prepared"))
            fired += swapped_backup(s, case, n, folder, save, "prepared", s.atk)
            s.done_with(base)
        print("%s: the swap was made in %d of %d tries" % (case, fired, RACE_TRIES))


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
        # Root's own folder with a save and an old backup of its own.
        mine = s.folder(base + "/rootdir", None, 0o700)
        theirs = Watched(folders={"root's folder behind the link": mine})
        theirs.add("save in root's folder behind the link", os.path.join(mine, SAVE), 0o600,
                   head=gensave.make_save(64 << 10, seed=n))
        theirs.add("old backup in root's folder behind the link", os.path.join(mine, BAK), 0o600)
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
        fired += swapped_backup(s, case, n, shared, save, "prepared", a, b, key, foreign=False)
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
        r = s.run(save, user)
        t.check(r.rc == 0, "the run failed: %r" % r)
        t.save_verdict(r, [save])
        if os.path.isfile(save):
            kept(t, os.lstat(save), shard, user is None)
        t.finish()
        s.done_with(base)


CASES = [control, save_is_link, backup_swapped, lock_is_link, folder_swapped, save_is_fifo_link,
         shared_folder, writer_keeps_save_open, owner_and_group]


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
