#!/usr/bin/python3
"""Ctrl+C to the real varnholt-clean.exe under Wine, which turns a SIGINT into the console's
CTRL_C_EVENT: in the middle of a large save the run stops at its next block, removes its
temporary file, leaves the save as it was, says so on standard error, and the program exits
130.

usage: wine_stop.py WINE EXE WORK_FOLDER
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import time

SECTION = (b"[WORLDITEM i_gold]\r\nSERIAL=01\r\nAMOUNT=5\r\nP=1,2,0\r\n\r\n"
           b"[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=02\r\nMORE1=1\r\nP=1,2,0\r\n\r\n")
SIZE = 256 << 20


def main():
    wine, exe, work = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    save = os.path.join(work, "big.scp")
    data = SECTION * (SIZE // len(SECTION))
    with open(save, "wb") as f:
        f.write(data)
    before = os.stat(save)
    temp = save + ".varnholt-tmp"
    p = subprocess.Popen([wine, exe, "--progress", "big.scp"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    seen, deadline = b"", time.monotonic() + 60
    # Signalled only once it is surely in its copy loop: the temporary file exists and the
    # progress line has begun.
    while time.monotonic() < deadline and p.poll() is None:
        if select.select([p.stderr], [], [], 0.005)[0]:
            seen += os.read(p.stderr.fileno(), 4096)
        if b"%" in seen and os.path.exists(temp):
            break
    if p.poll() is not None:
        sys.exit("the run ended before it could be stopped (exit %r): make SIZE larger"
                 % p.returncode)
    os.kill(p.pid, signal.SIGINT)
    out, err = p.communicate(timeout=60)
    log = out.decode().replace("\r\n", "\n").splitlines()
    # What a console would show of standard error: the progress line erased by its CRs.
    shown = [x.split("\r")[-1] for x in err.decode().replace("\r\n", "\n").split("\n")]
    said = [x.split(": ", 2)[-1] for x in shown if x.startswith("varnholt-clean: big.scp: ")]
    failures = []
    if p.returncode != 130:
        failures.append("exit %r, expected 130; stderr %r" % (p.returncode, err[-300:]))
    if said != ["Остановлено по запросу пользователя.", "Файл big.scp не изменён.",
                "Созданный файл big.bak удалён."]:
        failures.append("standard error says %r" % said)
    if log[:3] != ["Удалён старый big.bak", "Создан big.bak", "Проверка... Ждите..."]:
        failures.append("the log begins %r" % log[:3])
    if os.path.exists(temp):
        failures.append("the temporary file is left")
    now = os.stat(save)
    if (now.st_size, now.st_mtime_ns) != (before.st_size, before.st_mtime_ns):
        failures.append("the save changed")
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("stopped by Ctrl+C: exit 130, the save unchanged, no temporary file left")


if __name__ == "__main__":
    main()
