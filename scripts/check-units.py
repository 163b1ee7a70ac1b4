#!/usr/bin/python3
"""Compiles each unit that a unity build batches on its own, for its syntax only.

A batch includes several units one after another, so a unit that forgets an include can still
build there, on what an earlier unit of its batch included, and then fails in a tree built
without batches. Each unit gets its batch's own command, the precompiled header included, so a
check costs little, and the compiler cache answers for every unit that did not change.

On a cold compiler cache the checks cost about as much as a build without batches, so they run
within a time budget (AMBREL_UNIT_CHECK_SECONDS, 900 by default), the units that the latest
commits touched first: a unit that the budget left out is checked once the cache holds the
others.

Usage: check-units.py BUILD_FOLDER [JOBS]
"""

import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import time


def batched_units(batch):
    """The units a batch file includes, by absolute path."""
    folder = batch.parent
    units = []
    for line in batch.read_text().splitlines():
        match = re.fullmatch(r'#include "(.+)"', line.strip())
        if match:
            units.append((folder / match.group(1)).resolve())
    return units


def unit_command(batch_command, batch, unit, depfile):
    """The batch's command made to check one unit: no object, its own dependency file."""
    arguments = shlex.split(batch_command)
    checked = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MT", "-MF"):
            skip = True
            if argument == "-MF":
                checked += ["-MF", depfile]
            continue
        if argument == "-c":
            checked.append("-fsyntax-only")
            continue
        if pathlib.Path(argument) == batch:
            checked.append(str(unit))
            continue
        checked.append(argument)
    return checked


def recency(source):
    """Each file the latest commits touched, by how recently: 0 for the newest commit's."""
    listed = subprocess.run(["git", "-C", str(source), "log", "-n", "300", "--name-only", "--format="],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    ranks = {}
    for line in listed.splitlines():
        if line and line not in ranks:
            ranks[line] = len(ranks)
    return ranks


def environment(source):
    """The compiler cache's settings of the build (cmake/AmbrelCompilerCache.cmake)."""
    settings = dict(os.environ)
    settings.update({
        "CCACHE_BASEDIR": str(source),
        "CCACHE_SLOPPINESS": "pch_defines,time_macros,include_file_mtime,include_file_ctime",
        "CCACHE_DEPEND": "true",
    })
    return settings


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    source = pathlib.Path(__file__).resolve().parent.parent
    entries = json.loads((build / "compile_commands.json").read_text())
    ccache = "/usr/bin/ccache" if os.path.exists("/usr/bin/ccache") else None
    checks = []
    with tempfile.TemporaryDirectory() as scratch:
        for entry in entries:
            batch = pathlib.Path(entry["file"])
            if batch.parent.name != "batches" or not batch.suffix == ".cpp":
                continue
            for unit in batched_units(batch):
                depfile = os.path.join(scratch, f"{len(checks)}.d")
                command = unit_command(entry["command"], batch, unit, depfile)
                if ccache:
                    command = [ccache] + command
                checks.append((unit, command, entry["directory"]))

        ranks = recency(source)
        checks.sort(key=lambda check: (ranks.get(str(check[0].relative_to(source)), len(ranks)), str(check[0])))
        deadline = time.monotonic() + float(os.environ.get("AMBREL_UNIT_CHECK_SECONDS", "900"))

        def run(check):
            unit, command, directory = check
            if time.monotonic() > deadline:
                return unit, None, ""
            result = subprocess.run(command, cwd=directory, env=environment(source),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return unit, result.returncode, result.stdout

        failed = []
        checked = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for unit, status, output in pool.map(run, checks):
                if status is None:
                    continue
                checked += 1
                if status != 0:
                    failed.append(unit)
                    print(f"== {unit.relative_to(source)} does not compile on its own:\n{output}")
    if failed:
        print(f"{len(failed)} of {checked} units checked do not compile on their own")
        return 1
    if checked < len(checks):
        print(f"{checked} of {len(checks)} batched units, the most recently changed, were checked within the "
              "budget and compile on their own")
    else:
        print(f"each of {len(checks)} batched units compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
