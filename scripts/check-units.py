#!/usr/bin/python3
"""Compiles each unit that a unity build batches on its own, for its syntax only.

A batch includes several units one after another, so a unit that forgets an include can still
build there, on what an earlier unit of its batch included, and then fails in a tree built
without batches. Each unit gets its batch's own command, the precompiled header included, so a
check costs little, and the compiler cache answers for every unit that did not change.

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

        def run(check):
            unit, command, directory = check
            result = subprocess.run(command, cwd=directory, env=environment(source),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return unit, result.returncode, result.stdout

        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for unit, status, output in pool.map(run, checks):
                if status != 0:
                    failed.append(unit)
                    print(f"== {unit.relative_to(source)} does not compile on its own:\n{output}")
    if failed:
        print(f"{len(failed)} of {len(checks)} units do not compile on their own")
        return 1
    print(f"each of {len(checks)} batched units compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
