#!/usr/bin/env python3
"""Checks that scripts/install-deps.sh installs everything a finished build used.

    scripts/check-deps.py [build folder]        (default: build/test)

A machine that already had a package from earlier work builds and tests fine even when the
package list misses it; a fresh machine then stops halfway. This check looks at what the build
actually read and ran, after the build:

  - every header and other input that ninja recorded for a compile (`ninja -t deps`) and every
    depfile of a custom command (the MIPS cross compiles write one);
  - every file outside the source and build folders named on a command of the build graph
    (`ninja -t compdb`: tools such as mips-linux-gnu-gcc, qemu-mips or python3, libraries on link
    lines), every program a command starts by name, and every tool the configure step found (the
    FILEPATH entries of CMakeCache.txt);
  - the programs the test scripts start by name (RUNTIME_TOOLS below).

Each file is mapped to its owning package with `dpkg-query -S`. A file passes when one of its
owners is named by install-deps.sh, is reached from those through Depends or Pre-Depends
(Recommends are not installed), or is part of every Debian system (Essential, or Priority
required). Anything else fails the check with the file, its package and what used it. The
result depends only on the build folder and the package database, never on timing.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict

# Programs the test scripts start by name at run time, which no build command line shows:
# on-x-server.sh starts every test's X server (Xvfb), and run_program_test.sh lists the X
# server's windows with xwininfo.
RUNTIME_TOOLS = ["Xvfb", "xwininfo"]

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True, errors="surrogateescape").stdout


def listed_packages():
    return run([os.path.join(ROOT, "scripts", "install-deps.sh"), "--list"]).split()


class UsedFiles:
    """Files outside the source and build folders, each with the first thing that used it."""

    def __init__(self, build):
        self.build = build
        self.skip = tuple(os.path.join(os.path.realpath(p), "") for p in (ROOT, build))
        self.by_path = {}
        self.absent_tools = []

    def add(self, path, user):
        if not os.path.isabs(path):
            path = os.path.normpath(os.path.join(self.build, path))
        if path in self.by_path or (path + "/").startswith(self.skip) or os.path.realpath(path).startswith(self.skip):
            return
        if os.path.isfile(path):
            self.by_path[path] = user


def add_ninja_deps(used, build):
    target = None
    for line in run(["ninja", "-C", build, "-t", "deps"]).splitlines():
        if line.startswith("    "):
            used.add(line.strip(), target)
        elif line:
            target = line.split(":", 1)[0]


def depfile_entries(text):
    """(target, dependency) pairs of a Makefile-style depfile."""
    text = text.replace("\\\n", " ")
    for rule in text.splitlines():
        head, sep, tail = rule.partition(": ")
        if not sep:
            continue
        for dep in re.findall(r"(?:\\ |[^\s])+", tail):
            yield head.strip(), dep.replace("\\ ", " ")


def add_custom_command_depfiles(used, build):
    with open(os.path.join(build, "build.ninja"), errors="surrogateescape") as ninja_file:
        depfiles = re.findall(r"^\s+depfile = ([^$\n]+)$", ninja_file.read(), re.MULTILINE)
    for depfile in depfiles:
        path = os.path.join(build, depfile.strip())
        if os.path.isfile(path):
            with open(path, errors="surrogateescape") as handle:
                for target, dep in depfile_entries(handle.read()):
                    used.add(dep, target)


def add_command_lines(used, build):
    for edge in json.loads(run(["ninja", "-C", build, "-t", "compdb"])):
        command, user = edge["command"], edge["output"]
        for path in re.findall(r"(?:^|(?<=[\s\"'=]))(/[^\s\"';&|<>()]+)", command):
            used.add(path, user)
        for segment in re.split(r"&&|\|\||;|\|", command):
            words = segment.split()
            program = words[0].strip("\"'") if words else ""
            if program and "/" not in program and "=" not in program:
                found = shutil.which(program)
                if found:
                    used.add(found, user)


def add_configured_tools(used, build):
    with open(os.path.join(build, "CMakeCache.txt"), errors="surrogateescape") as cache:
        for line in cache:
            match = re.match(r"^([^#/][^:]*):FILEPATH=(/.+)$", line.rstrip("\n"))
            if match:
                used.add(match.group(2), "configure step (" + match.group(1) + ")")


def add_runtime_tools(used):
    for tool in RUNTIME_TOOLS:
        found = shutil.which(tool)
        if found:
            used.add(found, "the test scripts")
        else:
            used.absent_tools.append(tool)


def merged_usr_twins(name):
    """The name and its merged-/usr twin: dpkg knows a file under the name its package installed
    it with, which may be /lib/... for a file opened as /usr/lib/... or the reverse."""
    for short, long in (("/lib/", "/usr/lib/"), ("/bin/", "/usr/bin/"), ("/sbin/", "/usr/sbin/")):
        if name.startswith(long):
            return [name, short + name[len(long):]]
        if name.startswith(short):
            return [name, long + name[len(short):]]
    return [name]


def link_chain(path):
    """The path, each step of its symbolic-link chain and its real path, each with its twins.
    A fresh machine needs every step: a link from one package may point into another."""
    chain = [path]
    for _ in range(16):
        if not os.path.islink(chain[-1]):
            break
        chain.append(os.path.normpath(os.path.join(os.path.dirname(chain[-1]), os.readlink(chain[-1]))))
    chain.append(os.path.realpath(path))
    return [merged_usr_twins(name) for name in dict.fromkeys(chain)]


def owners_of(paths):
    """Owning packages (without architecture) of each path, as dpkg-query -S reports them."""
    owners = defaultdict(set)
    if not paths:
        return owners
    result = subprocess.run(
        ["xargs", "-0", "dpkg-query", "-S"],
        input="\0".join(paths),
        capture_output=True,
        text=True,
        errors="surrogateescape",
    )
    for line in result.stdout.splitlines():
        if line.startswith("diversion by "):
            continue
        packages, sep, path = line.partition(": ")
        if sep:
            owners[path].update(p.strip().split(":")[0] for p in packages.split(","))
    return owners


def installed_packages():
    fields = "${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}\t${Depends}\t${db:Status-Abbrev}\n"
    packages = {}
    providers = defaultdict(set)
    for line in run(["dpkg-query", "-W", "-f", fields]).splitlines():
        name, essential, priority, provides, pre_depends, depends, status = line.split("\t")
        if not status.startswith("ii"):
            continue
        packages[name] = {
            "base": essential == "yes" or priority == "required",
            "depends": dependency_groups(pre_depends) + dependency_groups(depends),
        }
        for provided in dependency_groups(provides):
            providers[provided[0]].add(name)
    return packages, providers


def dependency_groups(field):
    """'a (>= 1) | b:any, c' -> [['a', 'b'], ['c']]"""
    groups = []
    for group in field.split(","):
        names = [re.sub(r"[\s(].*$", "", alternative.strip()).split(":")[0] for alternative in group.split("|")]
        names = [name for name in names if name]
        if names:
            groups.append(names)
    return groups


def installed_closure(listed, packages, providers):
    """The listed packages and the base system with everything they Depend or Pre-Depend on.
    Of alternatives, apt installs the first: only that one is followed (a virtual package by
    the installed packages that provide it)."""
    closure = set()
    pending = list(listed) + [name for name, info in packages.items() if info["base"]]
    while pending:
        name = pending.pop()
        if name in closure:
            continue
        closure.add(name)
        for group in packages.get(name, {"depends": []})["depends"]:
            first = group[0]
            pending.extend([first] if first in packages else sorted(providers.get(first, ())))
    return closure


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "test"))
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        print(f"check-deps: {build} holds no ninja build; build it first", file=sys.stderr)
        return 2

    used = UsedFiles(build)
    add_ninja_deps(used, build)
    add_custom_command_depfiles(used, build)
    add_command_lines(used, build)
    add_configured_tools(used, build)
    add_runtime_tools(used)

    listed = listed_packages()
    packages, providers = installed_packages()
    unknown = [name for name in listed if name not in packages]
    closure = installed_closure(listed, packages, providers)

    files = list(used.by_path)
    chains = {path: link_chain(path) for path in files}
    owners = owners_of(sorted({name for path in files for step in chains[path] for name in step}))

    missing = defaultdict(list)
    unowned = []
    packages_used = set()
    for path in sorted(files):
        # Steps that no package installed are links made by maintainer scripts (alternatives).
        steps = [set().union(*(owners.get(name, set()) for name in step)) for step in chains[path]]
        steps = [owning for owning in steps if owning]
        if not steps:
            unowned.append(path)
        for owning in steps:
            packages_used |= owning
            if not owning & closure:
                missing[" or ".join(sorted(owning))].append(path)

    failed = False
    if unknown:
        failed = True
        print("check-deps: install-deps.sh names packages that are not installed here: " + " ".join(unknown))
    for package, paths in sorted(missing.items()):
        failed = True
        print(f"check-deps: {package} is used by the build but not installed by scripts/install-deps.sh:")
        for path in paths[:5]:
            print(f"    {path}  (used by {used.by_path[path]})")
        if len(paths) > 5:
            print(f"    ... and {len(paths) - 5} more files")
    for path in sorted(unowned):
        failed = True
        print(f"check-deps: {path} (used by {used.by_path[path]}) comes from no Debian package")
    for tool in used.absent_tools:
        failed = True
        print(f"check-deps: {tool}, which the test scripts start, is not installed")
    if failed:
        print("check-deps: add the packages above to scripts/install-deps.sh")
        return 1
    print(
        f"check-deps: {len(files)} files the build used, from {len(packages_used)} packages,"
        " all installed by scripts/install-deps.sh"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
