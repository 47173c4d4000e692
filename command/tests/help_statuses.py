#!/usr/bin/python3
"""The exit statuses are written once, in the code (command/exit_status.h) and in the manual
page: the real command's --help must list the manual page's EXIT STATUS, number for number
and in its order, and docs/command.md's table the same.

usage: help_statuses.py PATH-OF-varnholt-clean MANUAL-PAGE COMMAND-MD
"""
import re
import subprocess
import sys


def from_help(driver):
    p = subprocess.run([driver, "--help"], capture_output=True, check=False)
    if p.returncode != 0 or p.stderr:
        sys.exit("--help: exit %d, stderr %r" % (p.returncode, p.stderr))
    text = p.stdout.decode().replace("\r\n", "\n")
    block = text.split("\nExit status:\n", 1)
    if len(block) != 2:
        sys.exit("--help has no 'Exit status:' block:\n" + text)
    statuses = []
    for line in block[1].split("\n"):
        if not line.strip():
            break
        m = re.match(r"  (\d+) +\S", line)
        if m:
            statuses.append(int(m.group(1)))
        elif not line.startswith("         "):
            break  # past the block
    return statuses


def from_manual(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split('.SH "EXIT STATUS"\n', 1)[1].split("\n.SH ", 1)[0]
    return [int(n) for n in re.findall(r"^\.TP\n\.B (\d+)$", section, re.M)]


def from_command_md(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Exit statuses\n", 1)[1].split("\n## ", 1)[0]
    return [int(n) for n in re.findall(r"^\| (\d+) \|", section, re.M)]


def main():
    driver, manual, command_md = sys.argv[1:4]
    shown = {"--help": from_help(driver), "varnholt-clean.1": from_manual(manual),
             "docs/command.md": from_command_md(command_md)}
    want = shown["varnholt-clean.1"]
    bad = [name for name, got in shown.items() if got != want or not got]
    for name, got in shown.items():
        print("%-17s %s" % (name, " ".join(map(str, got))))
    if bad:
        sys.exit("not the manual page's exit statuses: " + ", ".join(bad))


if __name__ == "__main__":
    main()
