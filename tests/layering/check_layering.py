"""Checks that the project's libraries and source folders form layers.

A library may link, and a folder of src/ may include, only what lies in its own layer or below.
The links come from `cmake --graphviz` of a build tree, the includes from the quoted
`#include "Folder/Unit.hpp"` lines of src/. A library or folder missing from LAYERS fails
too, so that every new one is placed.

    check_layering.py --source SRC (--build BUILD | --graph FILE.dot)
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# The allowed order, bottom-up. Each entry is one layer: its source folders (relative to src/)
# and the libraries built from them; a folder or library of the build alone has the key None.
LAYERS = [
    {None: ["AmbrelPrecompiledLIBRARY", "AmbrelPrecompiledTESTS", "AmbrelPrecompiledFUZZ"]},
    {"Foundation": ["Foundation"]},
    {"Platform": ["Platform"]},
    {"Platform/Desktop": ["PlatformDesktop"]},
    {"AmbrelProtocol": ["AmbrelProtocol"]},
    {"ACP": ["ACP"]},
    {"AmbrelDesktop": ["AmbrelDesktop"]},
    # Each program provides the role that Support declares: the two link each other.
    {"Ambrel/Support": ["AmbrelSupport"], "Ambrel/RoleSetting": ["AmbrelConfiguredRole", "AmbrelProxyRole"]},
    {"AmbrelClient/Service": ["AmbrelClientService"]},
    {"AmbrelClient/Relay/Frames": ["AmbrelClientRelayFrames"]},
    {"AmbrelClient/Relay": ["AmbrelClientRelay"]},
    {"AmbrelClient/Lan": ["AmbrelClientLan"]},
    {"AmbrelClient/Peer/Calls": ["AmbrelClientPeerCalls"]},
    {"AmbrelClient/Peer": ["AmbrelClientPeer"]},
    {"AmbrelClient/ProjectSync": ["AmbrelClientProjectSync"]},
    {"AmbrelClient/HistorySync/Git": ["AmbrelClientHistorySyncGit"]},
    {"AmbrelClient/HistorySync": ["AmbrelClientHistorySync"]},
    {"Ambrel/Host": ["AmbrelHost"]},
    {"Ambrel/Agents": ["AmbrelAgents"]},
    {"Ambrel/Execution": ["AmbrelExecution"]},
    {"Ambrel/Store": ["AmbrelStore"]},
    {"Ambrel/Schedule": ["AmbrelSchedule"]},
    {"Ambrel/Sessions": ["AmbrelSessions"]},
    {"Ambrel/Screen": ["AmbrelScreen"]},
    {"Ambrel/Tunnels": ["AmbrelTunnels"]},
    {"Ambrel/Dispatch": ["AmbrelDispatch"]},
    {"Ambrel/Proxy": ["AmbrelProxy"]},
    {"Ambrel/Sync/Bindings": ["AmbrelSyncBindings"]},
    {"Ambrel/Sync": ["AmbrelSync"]},
    {"Ambrel/App/SignIn": ["AmbrelAppSignIn"]},
    {"Ambrel/App": ["AmbrelApp"]},
    # The windows: each of their subfolders is an area of one library.
    {"Ambrel/UIModels/*": ["AmbrelUIModels"]},
    {"Ambrel/UI/*": ["AmbrelUI", "AmbrelUI_resources_1"],
     None: ["AmbrelPrecompiledUI", "AmbrelPrecompiledUITESTS", "AmbrelPrecompiledUIBENCH"]},
    {"Ambrel/Program": ["AmbrelProgram"]},
    # The programs, and what only tests and fuzz targets link.
    {"Ambrel": [], "Ambrel_Guest": ["AmbrelGuest"], "managed_display": [],
     None: ["AmbrelTestSupport", "AmbrelFuzzDriver"]},
]

# Library kinds of the graph that the project builds; imported ones are not ours to order.
BUILT_SHAPES = {"octagon", "doubleoctagon", "tripleoctagon", "hexagon"}
NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".in")


def rank_of(folder, folders):
    """The layer of a folder: its own entry, or that of a parent listed with "/*" for its areas."""
    if folder in folders:
        return folders[folder]
    return folders.get(os.path.dirname(folder) + "/*")


def ranks():
    """The layer of each folder and of each library."""
    folders, libraries = {}, {}
    for rank, layer in enumerate(LAYERS):
        for folder, names in layer.items():
            if folder is not None:
                folders[folder] = rank
            for name in names:
                libraries[name] = rank
    return folders, libraries


def link_violations(dot_text):
    """Problems in the links of the graph: a library linking one above it, or one not placed."""
    _, libraries = ranks()
    names, built, problems = {}, set(), []
    edges = []
    for line in dot_text.splitlines():
        node = NODE.match(line)
        if node:
            names[node.group(1)] = node.group(2)
            if node.group(3) in BUILT_SHAPES and "::" not in node.group(2):
                built.add(node.group(2))
            continue
        edge = EDGE.match(line)
        if edge:
            edges.append((edge.group(1), edge.group(2)))
    for name in sorted(built - libraries.keys()):
        problems.append(f"library {name} has no place in the layers")
    for source, target in edges:
        user, used = names.get(source), names.get(target)
        if user in libraries and used in libraries and libraries[used] > libraries[user]:
            problems.append(f"library {user} links {used}, which lies above it")
    return problems


def include_violations(source_root):
    """Problems in the includes of src/: a folder including a higher one, or one not placed."""
    folders, _ = ranks()
    problems = []
    for directory, _, files in os.walk(source_root):
        folder = os.path.relpath(directory, source_root)
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES) or folder == ".":
                continue
            path = os.path.join(folder, name)
            rank = rank_of(folder, folders)
            if rank is None:
                problems.append(f"{path}: folder {folder} has no place in the layers")
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as file:
                text = file.read()
            for included in INCLUDE.findall(text):
                used = os.path.dirname(included)
                if not used:
                    continue  # Generated headers of the build tree.
                used_rank = rank_of(used, folders)
                if used_rank is None:
                    problems.append(f"{path}: includes {included}, whose folder has no place in the layers")
                elif used_rank > rank:
                    problems.append(f"{path}: includes {included}, which lies above {folder}")
    return problems


def graph_of(build):
    """The graphviz text of the build tree's targets."""
    with tempfile.TemporaryDirectory() as scratch:
        dot = os.path.join(scratch, "targets.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot, encoding="utf-8") as file:
            return file.read()


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the src/ folder")
    graph = parser.add_mutually_exclusive_group(required=True)
    graph.add_argument("--build", help="a configured build tree, asked for its graph")
    graph.add_argument("--graph", help="the output of cmake --graphviz")
    options = parser.parse_args(arguments)
    if options.graph:
        with open(options.graph, encoding="utf-8") as file:
            dot_text = file.read()
    else:
        dot_text = graph_of(options.build)
    problems = link_violations(dot_text) + include_violations(options.source)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
