#!/usr/bin/python3
"""The real driver on real, small, hard-link-less, unwritable and read-only file systems,
and on kernel overlays.

Needs root (mounts, loop devices, FUSE, setpriv); skips as a whole where mounting is not
possible, and row by row where one file system is not (no FUSE device, no kernel driver).
Every mount, loop device and FUSE daemon is undone on the way out, failure or not.

usage: realfs.py PATH-OF-varnholt-clean
"""
import os
import shutil
import subprocess
import tempfile

import sysutil
from sysutil import Checker, Fixture, run, snapshot

SAVE_SIZE = 2 << 20
NOBODY = 65534
PREFIX = "varnholt-realfs-"  # our folders, mounts and images all live under one like this


class Unavailable(Exception):
    pass


def quiet(*cmd):
    """Runs a system tool (found in sbin too) and returns the completed process."""
    return subprocess.run([sysutil.tool(cmd[0]) or cmd[0]] + list(cmd[1:]), capture_output=True,
                          text=True)


def sh(*cmd):
    if not sysutil.tool(cmd[0]):
        raise Unavailable("%s is not installed" % cmd[0])
    p = quiet(*cmd)
    if p.returncode != 0:
        why = " ".join((p.stderr or p.stdout).split())
        raise Unavailable("%s: %s" % (" ".join(cmd), why[-200:]))
    return p.stdout.strip()


class Mounts:
    """Makes file systems under root and undoes each, newest first, in close()."""

    def __init__(self, root):
        self.root, self.undo, self.n = root, [], 0

    def _point(self):
        self.n += 1
        p = os.path.join(self.root, "mnt%d" % self.n)
        os.mkdir(p)
        return p

    def _image(self, size, mkfs):
        img = os.path.join(self.root, "img%d" % (self.n + 1))
        with open(img, "wb") as f:
            f.truncate(size)
        sh(*mkfs, img)
        return img

    def _need_fuse(self):
        if not os.path.exists("/dev/fuse"):
            raise Unavailable("no /dev/fuse here")

    def make(self, kind, size):
        """A mounted file system of about size bytes; returns its mount point."""
        if kind == "tmpfs":
            mnt = self._point()
            sh("mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tmpfs", mnt)
            self.undo.append(["umount", mnt])
        elif kind == "ext4":
            img = self._image(size, ["mkfs.ext4", "-q", "-F", "-O", "^has_journal"])
            mnt = self._point()
            sh("mount", "-o", "loop", img, mnt)
            self.undo.append(["umount", mnt])
        elif kind in ("xfs", "btrfs"):
            # Neither makes a file system below its own least size (about 300 MiB for XFS,
            # 110 MiB for Btrfs); the image is sparse, so only what is written takes room.
            img = self._image(max(size, 320 << 20), ["mkfs." + kind, "-q", "-f"])
            mnt = self._point()
            sh("mount", "-t", kind, "-o", "loop", img, mnt)
            self.undo.append(["umount", mnt])
        elif kind == "vfat":
            img = self._image(size, ["mkfs.vfat"])
            mnt = self._point()
            sh("mount", "-t", "vfat", "-o", "loop", img, mnt)
            self.undo.append(["umount", mnt])
        elif kind == "fusefat":
            self._need_fuse()
            img = self._image(size, ["mkfs.vfat"])
            mnt = self._point()
            sh("fusefat", "-o", "rw+", img, mnt)
            self.undo.append(["fusermount", "-u", mnt])
        elif kind == "exfat":
            self._need_fuse()
            img = self._image(size, ["mkfs.exfat"])
            # exfat-fuse wants a block device when run as root.
            dev = sh("losetup", "-f", "--show", img)
            self.undo.append(["losetup", "-d", dev])
            mnt = self._point()
            # Its default lets everyone write every folder, where root refuses to work (any
            # user could rename the run's names under it): only root may write here.
            sh("mount.exfat-fuse", "-o", "umask=022", dev, mnt)
            self.undo.append(["fusermount", "-u", mnt])
        else:
            raise ValueError(kind)
        return mnt

    def overlay(self, lower_kind, fill):
        """A kernel overlay whose lower layer, on a file system of lower_kind (squashfs:
        made by mksquashfs), holds what fill(folder) put there, and whose upper layer is on
        a tmpfs; returns the merged folder."""
        if lower_kind == "squashfs":
            src = tempfile.mkdtemp(dir=self.root)
            os.chmod(src, 0o755)
            fill(src)
            img = os.path.join(self.root, "img%d" % (self.n + 1))
            sh("mksquashfs", src, img, "-noappend", "-quiet")
            lower = self._point()
            sh("mount", "-t", "squashfs", "-o", "loop,ro", img, lower)
            self.undo.append(["umount", lower])
        else:
            lower = self.make(lower_kind, 16 << 20)
            fill(lower)
        scratch = self.make("tmpfs", 16 << 20)
        for d in ("upper", "work"):
            os.mkdir(os.path.join(scratch, d), 0o755)
        merged = self._point()
        sh("mount", "-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s/upper,"
           "workdir=%s/work" % (lower, scratch, scratch), merged)
        self.undo.append(["umount", merged])
        return merged

    def bind_read_only(self, src):
        """src seen through a read-only bind mount; returns the mount point."""
        mnt = self._point()
        sh("mount", "--bind", src, mnt)
        self.undo.append(["umount", mnt])
        sh("mount", "-o", "remount,bind,ro", mnt)
        return mnt

    def close(self):
        for cmd in reversed(self.undo):
            if quiet(*cmd).returncode != 0 and cmd[0] != "losetup":
                quiet("umount", "-l", cmd[-1])
        self.undo = []


def undo_stale(prefix):
    """Undoes what an earlier run of this suite left when it was killed outright (a timeout's
    SIGKILL leaves no time for its finally): mounts and loop devices under our own folders."""
    with open("/proc/self/mounts") as f:
        points = [line.split()[1] for line in f if line.split()[1].startswith(prefix)]
    for mnt in sorted(points, reverse=True):
        if quiet("fusermount", "-u", mnt).returncode != 0:
            quiet("umount", "-l", mnt)
    for line in quiet("losetup", "-a").stdout.splitlines():
        if prefix in line:
            quiet("losetup", "-d", line.split(":")[0])
    parent = os.path.dirname(prefix)
    for name in os.listdir(parent):
        if os.path.join(parent, name).startswith(prefix):
            shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


def fill(mnt, leave):
    """Takes the mount's free space down to about leave bytes."""
    st = os.statvfs(mnt)
    extra = st.f_bavail * st.f_frsize - leave
    if extra > 0:
        with open(os.path.join(mnt, "filler"), "wb") as f:
            chunk = b"\0" * (1 << 20)
            while extra > 0:
                n = f.write(chunk[:min(extra, len(chunk))])
                extra -= n


def folder_on(mnt):
    w = os.path.join(mnt, "w")
    os.mkdir(w)
    sysutil.chmod_if_kept(w, 0o755)
    return w


def mounted_save(ck, fx, mounts, kind, where, counts):
    """The fixture's save in a folder on a fresh file system of that kind, or None (and why)
    where this machine cannot make one."""
    try:
        mnt = mounts.make(kind, 4 * SAVE_SIZE + (8 << 20))
    except Unavailable as e:
        print("SKIP row %s: %s" % (where, e))
        return None, None
    counts.add(kind)
    ck.case()
    return mnt, sysutil.place(folder_on(mnt), fx)


def no_room(ck, fx, mounts, driver, counts):
    """Real ENOSPC: for the temporary copy where the backup is a hard link (free), and for
    the backup itself where it must be a copy."""
    no_space = sysutil.REASON["ENOSPC"]
    rows = [("tmpfs", "temp", None, no_space), ("ext4", "temp", None, no_space),
            ("tmpfs", "backup", ["-e", "inject=linkat:error=EPERM"], no_space),
            # fusefat reports a full volume as EPERM, and the log gives the OS's reason.
            ("fusefat", "backup", None, None), ("exfat", "backup", None, no_space)]
    for kind, short_of, strace, reason in rows:
        where = "%s without room for the %s" % (kind, short_of)
        if strace is not None and sysutil.strace_usable():
            print("SKIP row %s: %s" % (where, sysutil.strace_usable()))
            continue
        mnt, save = mounted_save(ck, fx, mounts, kind, where, counts)
        if save is None:
            continue
        fill(mnt, (len(fx.cleaned) if short_of == "temp" else len(fx.original)) // 2)
        before = snapshot(os.path.dirname(save))
        r = run(driver, save, strace=strace)
        # The previous backup kept, no partial one left: the folder as it was.
        ck.unchanged(where, save, before, r, reason)


def no_links(ck, fx, mounts, driver, counts):
    """FAT and exFAT: link() fails, so the backup is a byte-exact copy and the run works."""
    for kind in ("fusefat", "exfat", "vfat"):
        where = kind + " (no hard links)"
        _, save = mounted_save(ck, fx, mounts, kind, where, counts)
        if save is None:
            continue
        r = run(driver, save)
        if ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where,
                    "the run failed: %r" % r):
            ck.cleaned(where, fx, save)
            ck.recovers(where + ", run again", fx, save)


def unwritable(ck, fx, root, driver):
    """A folder the user cannot write: root ignores modes, so the driver runs as nobody. The
    run stops at its lock file, the first file it makes, and names the folder as it was
    given: by its path, or "." for a save given by its name alone."""
    if not sysutil.tool("setpriv"):
        print("SKIP row unwritable folder: setpriv is not installed (util-linux)")
        return
    # A copy of the driver nobody can surely reach, whatever the build folder's modes.
    bindir = tempfile.mkdtemp(dir=root)
    os.chmod(bindir, 0o755)
    own = os.path.join(bindir, "varnholt-clean")
    shutil.copy(driver, own)
    for old_backup, inside in ((True, False), (False, False), (True, True)):
        where = "folder nobody can write, %s old backup%s" % (
            "with" if old_backup else "no", ", the save given from inside it" if inside else "")
        ck.case()
        folder = tempfile.mkdtemp(dir=root)
        os.chmod(folder, 0o755)
        save = sysutil.place(folder, fx, mode=0o644, old_backup=old_backup)
        before = snapshot(folder)
        if inside:
            r = run(own, os.path.basename(save), user=NOBODY, cwd=folder)
        else:
            r = run(own, save, user=NOBODY)
        ck.unchanged(where, save, before, r, sysutil.REASON["EACCES"])
        line = sysutil.folder_line("." if inside else folder, sysutil.REASON["EACCES"])
        ck.check(r.log[-2:-1] == [line], where, "the failure line is not %r: %r" % (
            line, r.log[-2:]))


def read_only(ck, fx, mounts, root, driver, counts):
    """A tmpfs remounted read-only, and a read-only bind mount of a writable folder."""
    for how in ("remount", "bind"):
        for old_backup in (True, False):
            where = "read-only %s, %s old backup" % (how, "with" if old_backup else "no")
            try:
                if how == "remount":
                    mnt = mounts.make("tmpfs", 4 * SAVE_SIZE)
                    save = sysutil.place(folder_on(mnt), fx, old_backup=old_backup)
                    sh("mount", "-o", "remount,ro", mnt)
                else:
                    src = tempfile.mkdtemp(dir=root)
                    sysutil.place(src, fx, old_backup=old_backup)
                    save = os.path.join(mounts.bind_read_only(src), "world.scp")
            except Unavailable as e:
                print("SKIP row %s: %s" % (where, e))
                continue
            counts.add("read-only " + how)
            ck.case()
            before = snapshot(os.path.dirname(save))
            r = run(driver, save)
            ck.unchanged(where, save, before, r, sysutil.REASON["EROFS"])
            line = sysutil.folder_line(os.path.dirname(save), sysutil.REASON["EROFS"])
            ck.check(r.log[-2:-1] == [line], where, "the failure line is not %r: %r" % (
                line, r.log[-2:]))


def overlays(ck, fx, mounts, driver, counts):
    """Kernel overlayfs over a lower layer on ext4 and on squashfs: the backup's link copies
    the save up, and from then on the open save shows the copy's numbers; a second name in
    the lower layer keeps the original."""
    for lower in ("ext4", "squashfs"):
        for second in (False, True):
            where = "overlay on %s%s" % (lower, ", the save with a second name" if second else "")

            def fill(top):
                folder = folder_on(top)
                save = sysutil.place(folder, fx)
                if second:
                    os.link(save, os.path.join(folder, "other.scp"))

            try:
                save = os.path.join(mounts.overlay(lower, fill), "w", "world.scp")
            except Unavailable as e:
                print("SKIP row %s: %s" % (where, e))
                continue
            counts.add("overlay on " + lower)
            ck.case()
            r = run(driver, save)
            if not ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where,
                            "the run failed: %r" % r):
                continue
            if second:
                other = os.path.join(os.path.dirname(save), "other.scp")
                with open(other, "rb") as f:
                    ck.check(f.read() == fx.original, where, "the second name changed")
                os.unlink(other)
            ck.cleaned(where, fx, save)
            ck.recovers(where + ", run again", fx, save)


def main():
    driver = sysutil.driver_from_argv()
    if os.geteuid() != 0:
        sysutil.skip("needs root (mounts, loop devices, FUSE, setpriv)")
    fx = Fixture(driver, SAVE_SIZE)
    ck, counts = Checker(), set()
    sysutil.leave_through_finally()  # every mount undone
    undo_stale(os.path.join(tempfile.gettempdir(), PREFIX))
    root = tempfile.mkdtemp(prefix=PREFIX)
    os.chmod(root, 0o755)
    mounts = Mounts(root)
    try:
        try:
            mounts.make("tmpfs", 1 << 20)
        except Unavailable as e:
            sysutil.skip("cannot mount here: %s" % e)
        no_room(ck, fx, mounts, driver, counts)
        no_links(ck, fx, mounts, driver, counts)
        unwritable(ck, fx, root, driver)
        read_only(ck, fx, mounts, root, driver, counts)
        overlays(ck, fx, mounts, driver, counts)
    finally:
        mounts.close()
        shutil.rmtree(root, ignore_errors=True)
    ck.finish("real file systems: %d cases on %s" % (ck.cases, ", ".join(sorted(counts))))


if __name__ == "__main__":
    main()
