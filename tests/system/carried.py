#!/usr/bin/python3
"""What the cleaned save carries over from the original, through the real command on real
file systems (ext4, tmpfs, XFS and Btrfs on loop images): the access ACL (a named user's
entry, a mask wider than the owning group's entry, none where the folder's default ACL
would give the new file one), the owner and group (and the log line where the group cannot
be kept), extended attributes (user.*, and trusted.* as root; never security.capability or
security.ima), data flags (A d S, and C and c on Btrfs), and a save with a second name.

Each case runs as the save's owner (a user made for the test) or as root, once with the
backup as a hard link and once as a copy (linkat failed by strace), and compares what
getfacl, getfattr, lsattr and stat show of the save and of its backup after the run with
what they showed of the original. A row whose file system, or whose setting, this machine
cannot give is skipped.

usage: carried.py PATH-OF-varnholt-clean
"""
import grp
import hashlib
import os
import re
import shutil
import struct
import tempfile

import otherusers
import realfs
import sysutil
from realfs import Unavailable, sh
from sysutil import Checker, Fixture, run

SAVE_SIZE = 256 << 10
PREFIX = "varnholt-carried-"  # our folders, mounts and images
NAMES = "varnholt-c-"  # our users and groups
# owner: the save's usual owner, in the group game; adm: an owner who is not in it; reader:
# a user the ACL names.
ACCOUNTS = {"owner": ("owner", ("game",)), "adm": ("adm", ()), "reader": ("reader", ())}
KINDS = ("ext4", "tmpfs", "xfs", "btrfs")
GROUP_LOST = "Файл world.scp: не удалось сохранить группу: "
NOT_CARRIED = ("Файл world.scp: не удалось сохранить ", "Файл world.scp теперь принадлежит")
OTHER_NAMES = ("У файла world.scp есть другие имена (1): очистка заменит только это имя, "
               "другие сохранят прежнее содержимое.")
SECOND = "world-2.scp"  # the save's second name, where a case gives it one
# A file capability (version 2, effective, CAP_NET_BIND_SERVICE permitted): a cleaned save
# must never become a privileged program.
CAPABILITY = struct.pack("<IIIII", 0x02000001, 1 << 10, 0, 0, 0)


def user(name):
    return otherusers.User(NAMES + name)


def gid(name):
    return grp.getgrnam(NAMES + name).gr_gid


# --- the cases: each sets the save up as the original (the file exists, owner's, 0640) ---

def acl_entry(save):
    sh("setfacl", "-m", "u:%s:rw" % (NAMES + "reader"), save)


def acl_wide_mask(save):
    # -n: the mask as given, not recalculated from the entries; the mode's group bits then
    # show rw- while the owning group may only read.
    sh("setfacl", "-n", "-m", "u:%s:r,g::r,m::rw" % (NAMES + "reader"), save)


def folder_default_acl(save):
    # Given after the save was made, which has no ACL; a new file in the folder takes it.
    sh("setfacl", "-d", "-m", "u:%s:rw" % (NAMES + "reader"), os.path.dirname(save))


def group_not_its_owners(save):
    os.chown(save, user("adm").uid, gid("game"))
    os.chmod(save, 0o660)


def group_of_its_owner(save):
    os.chown(save, -1, gid("game"))
    os.chmod(save, 0o660)


def user_attribute(save):
    os.setxattr(save, "user.varnholt.note", b"kept \x00\xff bytes")


def roots_attributes(save):
    os.setxattr(save, "user.varnholt.note", b"kept")
    os.setxattr(save, "trusted.varnholt.mark", b"root's")
    os.setxattr(save, "security.capability", CAPABILITY)
    # The integrity hash of the original's bytes (version 2, SHA-256): wrong for any other.
    with open(save, "rb") as f:
        os.setxattr(save, "security.ima", b"\x04\x04" + hashlib.sha256(f.read()).digest())


def flags_ads(save):
    sh("chattr", "+A", "+d", "+S", save)


def while_empty(flag):
    """chattr +flag with the save emptied for it: no copy-on-write (C) and compression (c)
    take effect on an empty file only."""
    def setup(save):
        with open(save, "rb") as f:
            data = f.read()
        os.truncate(save, 0)
        sh("chattr", "+" + flag, save)
        with open(save, "ab") as f:
            f.write(data)
    return setup


def second_name(save):
    os.link(save, os.path.join(os.path.dirname(save), SECOND))


class Case:
    def __init__(self, label, setup, runs_as="owner", owner="owner", kinds=KINDS,
                 group_lost=False, dropped=(), second=False):
        self.label, self.setup, self.runs_as, self.owner = label, setup, runs_as, owner
        self.kinds, self.group_lost, self.dropped, self.second = kinds, group_lost, dropped, second


CASES = [
    Case("ACL entry for another user", acl_entry),
    Case("ACL mask wider than the owning group", acl_wide_mask),
    Case("no ACL, in a folder with a default ACL", folder_default_acl),
    # Root also reads the ACL as whatever attribute the file system keeps it in (XFS:
    # trusted.SGI_ACL_FILE).
    Case("ACL entry for another user, as root", acl_entry, runs_as="root", owner="root"),
    # Root acts as the folder's owner, who may not give a file a group of which it is not a
    # member: the copy gets the owner's own group, without the old group's rights, and the
    # log says so.
    Case("group the owner is not in, as root", group_not_its_owners, runs_as="root",
         owner="adm", group_lost=True),
    Case("group the owner is in, as root", group_of_its_owner, runs_as="root"),
    Case("user.* attribute", user_attribute),
    # In root's own folder root stays root, and may read and set trusted.*.
    Case("user.*, trusted.*, a capability and an integrity hash, as root", roots_attributes,
         runs_as="root", owner="root", dropped=("security.capability=", "security.ima=")),
    Case("flags A d S", flags_ads),
    Case("flag C", while_empty("C"), kinds=("btrfs",)),
    Case("flag c", while_empty("c"), kinds=("btrfs",)),
    Case("a second name", second_name, second=True),
]


def shown(*cmd):
    """What the tool shows, or how it failed (the same before and after is all that counts)."""
    p = realfs.quiet(*cmd)
    return p.stdout if p.returncode == 0 else "failed: " + p.stderr.strip()


def metadata(path):
    """What getfacl, getfattr, lsattr and stat show of the file, by tool."""
    attrs = shown("getfattr", "-d", "-m", "-", "--absolute-names", path)
    return {
        "stat": shown("stat", "-c", "%U %G %a", path).strip(),
        "getfacl": shown("getfacl", "--omit-header", "--absolute-names", path),
        "getfattr": sorted(x for x in attrs.splitlines() if x and not x.startswith("#")),
        "lsattr": shown("lsattr", "-d", path).split(" ")[0],
    }


def expected_after(case, before):
    """What the cleaned save (and a copied backup) must show, given what the original did."""
    want = dict(before)
    want["getfattr"] = [x for x in before["getfattr"] if not x.startswith(case.dropped)]
    if case.group_lost:
        # The group the copy gets instead has none of the old group's rights: they were given
        # to the old group's members.
        owner = user(case.owner)
        mode = int(before["stat"].split()[2], 8) & ~0o070
        want["stat"] = "%s %s %o" % (owner.name, grp.getgrgid(owner.gid).gr_name, mode)
        want["getfacl"] = re.sub(r"(?m)^group::...$", "group::---", before["getfacl"])
    return want


def differences(want, got):
    return "; ".join("%s %r, expected %r" % (k, got[k], want[k]) for k in want if got[k] != want[k])


def place(mnt, n, fx, case):
    """The case's save (the original, its owner's, 0640) in a folder of its owner's; its path,
    or Unavailable where the file system cannot give the case."""
    folder = os.path.join(mnt, "c%d" % n)
    os.mkdir(folder, 0o755)
    owner = None if case.owner == "root" else user(case.owner)
    if owner is not None:
        os.chown(folder, owner.uid, owner.gid)
    save = sysutil.place(folder, fx, old_backup=False)
    if owner is not None:
        os.chown(save, owner.uid, owner.gid)
    try:
        case.setup(save)
    except OSError as e:
        raise Unavailable("cannot set the case up: %s" % e)
    return save


def run_case(ck, fx, driver, save, case, copy, where):
    runs_as = {} if case.runs_as == "root" else {
        "user": user(case.owner).uid, "gid": user(case.owner).gid,
        "groups": user(case.owner).groups}
    before, original = metadata(save), os.stat(save).st_ino
    second = os.path.join(os.path.dirname(save), SECOND)
    if case.second:
        r = run(driver, save, options=["--check"], **runs_as)
        ck.check(r.rc == 3 and r.log[:1] == [OTHER_NAMES], where, "--check did not begin "
                 "by saying the save has another name: %r" % r.log[:2])
    strace = ["-e", "inject=linkat:error=EPERM"] if copy else None
    r = run(driver, save, strace=strace, **runs_as)
    if not ck.check(r.rc == 0 and r.log[-2:-1] == [sysutil.DONE], where, "the run failed: %r" % r):
        return
    lost = [x for x in r.log if x.startswith(NOT_CARRIED)]
    ck.check([x.startswith(GROUP_LOST) for x in lost] == ([True] if case.group_lost else []),
             where, "the log says of what was not kept: %r" % lost)
    # Said before anything changes: the log's first line.
    ck.check(r.log[:1] == [OTHER_NAMES] if case.second else OTHER_NAMES not in r.log, where,
             "the line of other names is %s" % ("not first" if case.second else "there"))
    files = {"the save": (save, fx.cleaned), "the backup": (save[:-4] + ".bak", fx.original)}
    if case.second:
        files["the second name"] = (second, fx.original)
    for what, (path, data) in files.items():
        with open(path, "rb") as f:
            held = f.read()
        ck.check(held == data, where, "%s holds %s" % (what, fx.what(held)))
    ck.check((os.stat(files["the backup"][0]).st_ino != original) == copy, where,
             "the backup is not a %s" % ("copy" if copy else "second name of the original"))
    # A linked backup is the original itself, and keeps all it had.
    after = expected_after(case, before)
    for what, want in (("the save", after), ("the backup", after if copy else before)):
        got = metadata(files[what][0])
        ck.check(got == want, where, "%s: %s" % (what, differences(want, got)))


def main():
    driver = sysutil.driver_from_argv()
    if os.geteuid() != 0:
        sysutil.skip("needs root (mounts, loop devices, users of its own)")
    missing = [t for t in ("getfacl", "setfacl", "getfattr", "lsattr", "chattr", "setpriv")
               if not sysutil.tool(t)]
    if missing:
        sysutil.skip("not installed: %s (Debian packages acl, attr, e2fsprogs, util-linux)"
                     % ", ".join(missing))
    copies = (False,) if sysutil.strace_usable() else (False, True)
    if len(copies) == 1:
        print("SKIP rows with a copied backup: %s" % sysutil.strace_usable())
    sysutil.leave_through_finally()  # every mount and account undone
    realfs.undo_stale(os.path.join(tempfile.gettempdir(), PREFIX))
    otherusers.remove_accounts(NAMES)
    root = tempfile.mkdtemp(prefix=PREFIX)
    os.chmod(root, 0o755)
    mounts = realfs.Mounts(root)
    ck, kinds = Checker(), set()
    try:
        otherusers.make_accounts(NAMES, ACCOUNTS, os.path.join(root, "home"))
        # A copy of the driver its users may run, whatever the build folder's modes.
        bindir = os.path.join(root, "bin")
        os.mkdir(bindir, 0o755)
        own = shutil.copy(driver, os.path.join(bindir, "varnholt-clean"))
        fx = Fixture(own, SAVE_SIZE)
        for kind in KINDS:
            try:
                mnt = mounts.make(kind, 64 << 20)
            except Unavailable as e:
                print("SKIP rows on %s: %s" % (kind, e))
                continue
            n = 0
            for case in (c for c in CASES if kind in c.kinds):
                for copy in copies:
                    where = "%s, %s, backup %s" % (kind, case.label, "copied" if copy else "linked")
                    n += 1
                    try:
                        save = place(mnt, n, fx, case)
                    except Unavailable as e:
                        print("SKIP row %s: %s" % (where, e))
                        continue
                    kinds.add(kind)
                    ck.case()
                    run_case(ck, fx, own, save, case, copy, where)
    finally:
        mounts.close()
        otherusers.remove_accounts(NAMES)
        shutil.rmtree(root, ignore_errors=True)
    ck.finish("carried over: %d cases on %s" % (ck.cases, ", ".join(sorted(kinds))))


if __name__ == "__main__":
    main()
