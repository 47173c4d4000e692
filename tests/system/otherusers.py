"""Other users for the system tests that play an attacker: accounts of our own (made and
removed by name prefix, leftovers of a killed run included), functions run in processes of
those users, and the Linux calls an attacker uses (inotify, renameat2) through the C library.
"""
import ctypes
import grp
import os
import pwd
import select
import signal
import struct
import subprocess
import sys
import time
import traceback

import sysutil


libc = ctypes.CDLL(None, use_errno=True)
IN_CLOEXEC, IN_CREATE, IN_MOVED_TO, IN_CLOSE_WRITE = 0o2000000, 0x100, 0x80, 0x8
AT_FDCWD, RENAME_EXCHANGE, PR_SET_PDEATHSIG = -100, 2, 1


def os_error(what):
    e = ctypes.get_errno()
    return OSError(e, os.strerror(e), what)


def exchange(a, b):
    """Swaps two names in one step: at no moment does either name lack a file."""
    if libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE):
        raise os_error(a)


class Inotify:
    def __init__(self):
        self.fd = libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0:
            raise os_error("inotify_init1")

    def watch(self, folder, mask):
        wd = libc.inotify_add_watch(self.fd, os.fsencode(folder), ctypes.c_uint32(mask))
        if wd < 0:
            raise os_error(folder)
        return wd

    def events(self, spin=False):
        """The next batch of (watch, name), waiting for one; spin: looking for it over and
        over rather than sleeping, for an attacker that a wake-up would make late."""
        os.set_blocking(self.fd, not spin)
        while True:
            try:
                data, at = os.read(self.fd, 1 << 16), 0
                break
            except BlockingIOError:
                pass
        while at < len(data):
            wd, _mask, _cookie, n = struct.unpack_from("iIII", data, at)
            yield wd, os.fsdecode(data[at + 16:at + 16 + n].rstrip(b"\0"))
            at += 16 + n


class User:
    def __init__(self, name):
        pw = pwd.getpwnam(name)
        self.name, self.uid, self.gid = name, pw.pw_uid, pw.pw_gid
        self.groups = [g.gr_gid for g in grp.getgrall() if name in g.gr_mem] + [self.gid]


class Pipe:
    def __init__(self, fd):
        self.fd = fd

    def ready(self):
        os.write(self.fd, b"+")

    def say(self, line):
        os.write(self.fd, line.encode() + b"\n")


CHILDREN = set()


class Child:
    """fn(Pipe, *args) in a process of its own, as user (with all its groups) when given. It
    dies with this script. As a context manager: waits for its ready(), stops it on leaving."""

    def __init__(self, fn, *args, user=None):
        sys.stdout.flush()
        sys.stderr.flush()
        r, w = os.pipe()
        parent = os.getpid()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                os.close(r)
                if user is not None:
                    os.setgroups(user.groups)
                    os.setresgid(user.gid, user.gid, user.gid)
                    os.setresuid(user.uid, user.uid, user.uid)
                # Only now: a change of user clears it.
                libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
                if os.getppid() == parent:
                    fn(Pipe(w), *args)
                    status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(status)
        os.close(w)
        self.pid, self.fd, self.status, self.lines, self.was_alive = pid, r, None, [], None
        CHILDREN.add(self)

    def __enter__(self):
        if not self.ready():
            self.stop()
            raise SystemExit("a helper process of the test did not start")
        return self

    def __exit__(self, *_):
        self.stop()

    def ready(self, timeout=10):
        if not select.select([self.fd], [], [], timeout)[0]:
            return False
        return os.read(self.fd, 1) == b"+"

    def alive(self):
        if self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = st
        return self.status is None

    def wait(self, timeout):
        end = time.monotonic() + timeout
        while self.alive() and time.monotonic() < end:
            time.sleep(0.01)
        return not self.alive()

    def stop(self):
        """Ends it if it still runs; keeps whether it did and the lines it said."""
        if self.was_alive is not None:
            return
        self.was_alive = self.alive()
        if self.was_alive:
            os.kill(self.pid, signal.SIGTERM)
            self.status = os.waitpid(self.pid, 0)[1]
        out = b""
        while True:
            part = os.read(self.fd, 1 << 16)
            if not part:
                break
            out += part
        os.close(self.fd)
        CHILDREN.discard(self)
        self.lines = out.decode("utf-8", "replace").splitlines()


def stop_all_children():
    for c in list(CHILDREN):
        c.stop()


def quiet(*cmd):
    return subprocess.run([sysutil.tool(cmd[0])] + list(cmd[1:]), capture_output=True, text=True)


def remove_accounts(prefix):
    """The users (their processes first) and groups named prefix..., from this run or from a
    killed earlier one."""
    users = [p for p in pwd.getpwall() if p.pw_name.startswith(prefix)]
    uids = {p.pw_uid for p in users}
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open("/proc/%s/status" % pid) as f:
                ids = next(line for line in f if line.startswith("Uid:")).split()[1:]
            if uids & {int(x) for x in ids}:
                os.kill(int(pid), signal.SIGKILL)
        except (OSError, StopIteration):
            pass
    for p in users:
        quiet("userdel", p.pw_name)
    for g in grp.getgrall():
        if g.gr_name.startswith(prefix):
            quiet("groupdel", g.gr_name)
    left = [p.pw_name for p in pwd.getpwall() if p.pw_name.startswith(prefix)]
    left += [g.gr_name for g in grp.getgrall() if g.gr_name.startswith(prefix)]
    if left:
        raise SystemExit("could not remove the test's accounts: %s" % ", ".join(left))


def make_accounts(prefix, accounts, home):
    """System users without a home of their own (home is only named): accounts maps a user's
    name to its primary group and its other groups, all named without the prefix."""
    groups = {g for primary, more in accounts.values() for g in (primary,) + tuple(more)}
    for g in sorted(groups):
        p = quiet("groupadd", "--system", prefix + g)
        if p.returncode != 0:
            raise SystemExit("groupadd %s: %s" % (prefix + g, p.stderr.strip()))
    for u, (group, more) in accounts.items():
        cmd = ["useradd", "--system", "--no-create-home", "--no-user-group",
               "--home-dir", home, "--shell", "/usr/sbin/nologin",
               "--gid", prefix + group]
        if more:
            cmd += ["--groups", ",".join(prefix + m for m in more)]
        p = quiet(*cmd, prefix + u)
        if p.returncode != 0:
            raise SystemExit("useradd %s: %s" % (prefix + u, p.stderr.strip()))
