"""The execution component: carries out a Client's agent tools in a VM, a Proxy workspace or a
local project, answering JSON-RPC 2.0 requests, one JSON object per line, on standard input and
output.

Arguments, after "-c" and this text:
  in a VM:      hardwareUUID guestID root lease [workspace guide payload]
  on the Proxy: --workspace|--local revision root lease

Python 3.9 and the standard library only: the text travels as one command-line argument and runs
with whatever python3 the environment offers.
"""

import base64
import concurrent.futures
import errno
import hashlib
import json
import os
import plistlib
import re
import selectors
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import uuid
import zlib

BOOT_UUID = str(uuid.uuid4()).upper()

# The host sends "heartbeat" every 2 s; after this long without one the worker ends.
SILENCE_LIMIT = 10.0
# Tests shorten the silence window with this; the launch never sets it.
SILENCE_VARIABLE = "AMBREL_GUEST_WORKER_SILENCE_SECONDS"
STOP_GRACE = 2.0
EXEC_DEFAULT_SECONDS = 30
EXEC_MAX_SECONDS = 60
OUTPUT_TAIL_BYTES = 65536
# Output still arriving after a command's group was killed comes from a process that left it.
DRAIN_SECONDS = 1.0
WRITE_LIMIT = 65536
READ_LIMIT = 262144
MAX_MANAGED = 8
VERSION_SECONDS = 5
PIN_FILE_LIMIT = 65536
GIT_SECONDS = 15
SNAPSHOT_GIT_SECONDS = 120
FILES_READ_LIMIT = 8000000
SEARCH_LIMIT_MAX = 40
FILES_PER_ROOT = 30000
SCORED_LENGTH_MAX = 999
SKIPPED_NAMES = ("node_modules", ".git", "build", "dist", "DerivedData", ".build", "Pods", ".venv", "venv",
                 "__pycache__")
LISTING_HIDDEN = (".git", ".DS_Store")
GUIDE_NAME = "CLAUDE.md"
IOREG = "/usr/sbin/ioreg"
PRODUCT_UUID = "/sys/class/dmi/id/product_uuid"
TOOLS = ("node", "npm", "pnpm", "yarn", "corepack", "python3", "pip3", "uv", "git", "flutter", "dart", "fvm")

DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)

INVALID_PARAMS = -32602
METHOD_NOT_FOUND = -32601
TOOL_FAILED = -32000


class ToolError(Exception):
    def __init__(self, message, code=TOOL_FAILED):
        Exception.__init__(self, message)
        self.code = code
        self.message = message


def invalid(message):
    return ToolError(message, INVALID_PARAMS)


def private_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


UMASK = private_umask()


def exit_code(returncode):
    """A shell's convention: a signal gives 128 + its number."""
    return 128 - returncode if returncode < 0 else returncode


def without_git_variables(extra=None):
    environment = {key: value for key, value in os.environ.items() if not key.startswith("GIT_")}
    environment.update(extra or {})
    return environment


def git_program():
    return "/usr/bin/git" if os.access("/usr/bin/git", os.X_OK) else (shutil.which("git") or "git")


def close_quietly(descriptor):
    try:
        os.close(descriptor)
    except OSError:
        pass


# ---------------------------------------------------------------------------------------------
# Launch


class Launch:
    def __init__(self, arguments):
        self.seed = None
        self.hardware_uuid = None
        self.guest_id = None
        self.revision = None
        if arguments[:1] in (["--workspace"], ["--local"]):
            if len(arguments) != 4:
                raise ValueError("expected --workspace|--local revision root lease")
            self.environment = "proxy-workspace" if arguments[0] == "--workspace" else "local-workspace"
            self.revision, self.root, self.lease = arguments[1:4]
        else:
            if len(arguments) not in (4, 5):
                raise ValueError("expected hardwareUUID guestID root lease [guide]")
            self.environment = "vm"
            self.hardware_uuid, self.guest_id, self.root, self.lease = arguments[:4]
            self.seed = arguments[4] if len(arguments) == 5 else None
        if not self.root.startswith("/") or "\0" in self.root:
            raise ValueError("the root must be an absolute path")

    @property
    def in_vm(self):
        return self.environment == "vm"


# ---------------------------------------------------------------------------------------------
# The project root: every path is opened component by component beneath it, never through a link.


def outside_project():
    return ToolError("The path is outside the project.")


def os_failure(error, what):
    if error.errno == errno.ENOENT:
        return ToolError("The " + what + " does not exist.")
    if error.errno in (errno.ELOOP, errno.ENOTDIR):
        return ToolError("The path runs through a symbolic link or a file; links are not followed.")
    return ToolError("The " + what + " could not be opened: " + (error.strerror or str(error)) + ".")


class Root:
    def __init__(self, path):
        self.path = path.rstrip("/") or "/"

    def ensure(self):
        if not os.path.lexists(self.path):
            os.makedirs(self.path, 0o700, exist_ok=True)

    def real_path(self):
        return os.path.realpath(self.path)

    def open(self):
        """The root's descriptor, reached from "/" without following a link."""
        return descend(os.open("/", DIR_FLAGS), [piece for piece in self.path.split("/") if piece])

    def open_folder(self, parts):
        return descend(self.open(), parts)

    def agent_parts(self, path):
        """A tool's path: relative, or absolute inside the project."""
        if not isinstance(path, str) or not path:
            raise invalid("path must be a non-empty string.")
        if "\0" in path:
            raise outside_project()
        if path.startswith("/"):
            if path == self.path or path.startswith(self.path + "/"):
                path = path[len(self.path):]
            else:
                raise outside_project()
        return checked_parts(path)


def descend(descriptor, parts):
    """The folder `parts` below the descriptor's, each opened without following a link; takes
    the descriptor over."""
    try:
        for part in parts:
            inner = os.open(part, DIR_FLAGS, dir_fd=descriptor)
            os.close(descriptor)
            descriptor = inner
    except BaseException:
        close_quietly(descriptor)
        raise
    return descriptor


def checked_parts(path):
    parts = [part for part in path.split("/") if part not in ("", ".")]
    if ".." in parts:
        raise outside_project()
    return parts


def read_all(descriptor, limit):
    chunks = []
    left = limit
    while left > 0:
        chunk = os.read(descriptor, min(left, 1048576))
        if not chunk:
            break
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def open_regular(root, parts):
    """(descriptor, stat) of a regular file; O_NONBLOCK keeps a FIFO from holding the open."""
    if not parts:
        raise ToolError("The project folder itself is not a file.")
    folder = root.open_folder(parts[:-1])
    try:
        descriptor = os.open(parts[-1], FILE_FLAGS, dir_fd=folder)
    finally:
        os.close(folder)
    info = os.fstat(descriptor)
    if not stat.S_ISREG(info.st_mode):
        os.close(descriptor)
        if stat.S_ISDIR(info.st_mode):
            raise ToolError("The path names a folder, not a file.")
        raise ToolError("Only regular files can be read.")
    return descriptor, info


# ---------------------------------------------------------------------------------------------
# Process groups: commands and managed processes each run in a session of their own.


class Tail:
    """The last bytes of an output, and whether earlier ones were dropped."""

    def __init__(self, limit=OUTPUT_TAIL_BYTES):
        self.limit = limit
        self.data = bytearray()
        self.truncated = False

    def add(self, chunk):
        self.data += chunk
        if len(self.data) > self.limit:
            del self.data[:len(self.data) - self.limit]
            self.truncated = True

    def text(self):
        return text_of_tail(bytes(self.data), self.truncated)


def text_of_tail(data, cut):
    if cut:
        start = 0
        while start < min(3, len(data)) and data[start] & 0xC0 == 0x80:
            start += 1
        data = data[start:]
    return data.decode("utf-8", "replace")


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def stop_groups(processes):
    """SIGTERM to each group, SIGKILL to what is left 2 s later; True once every leader is reaped."""
    for process in processes:
        signal_group(process, signal.SIGTERM)
    deadline = time.monotonic() + STOP_GRACE
    while time.monotonic() < deadline and any(process.poll() is None for process in processes):
        time.sleep(0.02)
    for process in processes:
        signal_group(process, signal.SIGKILL)
    deadline = time.monotonic() + STOP_GRACE
    while time.monotonic() < deadline and any(process.poll() is None for process in processes):
        time.sleep(0.02)
    return all(process.poll() is not None for process in processes)


class Managed:
    def __init__(self, identifier, command, process, output, error):
        self.identifier = identifier
        self.command = command
        self.process = process
        self.output = output
        self.error = error
        self.started = time.time()

    def status(self):
        returncode = self.process.poll()
        output, output_cut = file_tail(self.output)
        error, error_cut = file_tail(self.error)
        return {
            "processId": self.identifier,
            "command": self.command,
            "running": returncode is None,
            "exitCode": None if returncode is None else exit_code(returncode),
            "stdout": output,
            "stdoutTruncated": output_cut,
            "stderr": error,
            "stderrTruncated": error_cut,
        }


def file_tail(path):
    try:
        with open(path, "rb") as handle:
            handle.seek(0, os.SEEK_END)
            size = handle.tell()
            handle.seek(max(0, size - OUTPUT_TAIL_BYTES))
            data = handle.read(OUTPUT_TAIL_BYTES)
    except OSError:
        return "", False
    return text_of_tail(data, size > OUTPUT_TAIL_BYTES), size > OUTPUT_TAIL_BYTES


class Commands:
    """Every running group, the turn's pause and the managed processes of this lease."""

    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()
        self.running = set()
        self.paused = False
        self.closing = False
        self.managed = {}
        self.output_folder = None

    def require_running_turn(self):
        if self.closing:
            raise ToolError("The execution component is shutting down.")
        if self.paused:
            raise ToolError("The turn was stopped; commands and writes wait for the next turn.")

    def shell(self, command, output, error):
        """A shell in the project, in a session (and so a process group) of its own, reading
        nothing: the worker's input is the host's."""
        return subprocess.Popen(["/bin/sh", "-c", command], cwd=self.root.path, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=error, start_new_session=True, close_fds=True)

    def spawn(self, command, output, error):
        with self.lock:
            self.require_running_turn()
            process = self.shell(command, output, error)
            self.running.add(process)
            return process

    def forget(self, process):
        with self.lock:
            self.running.discard(process)

    def run(self, command, timeout):
        """Runs to its end or the time-out; the group is killed when the shell ends."""
        process = self.spawn(command, subprocess.PIPE, subprocess.PIPE)
        try:
            return collect(process, timeout)
        finally:
            self.forget(process)

    def stop_all(self):
        with self.lock:
            processes = list(self.running)
            processes += [item.process for item in self.managed.values() if item.process.poll() is None]
        return stop_groups(processes)

    def stop_turn(self):
        with self.lock:
            self.paused = True
        return self.stop_all()

    def resume_turn(self):
        with self.lock:
            self.paused = False

    def close(self):
        with self.lock:
            self.closing = True
        self.stop_all()
        if self.output_folder:
            shutil.rmtree(self.output_folder, ignore_errors=True)

    def start_managed(self, command):
        identifier = str(uuid.uuid4())
        with self.lock:
            self.require_running_turn()
            if sum(1 for item in self.managed.values() if item.process.poll() is None) >= MAX_MANAGED:
                raise ToolError("At most 8 managed processes may run at once; stop one first.")
            if self.output_folder is None:
                self.output_folder = tempfile.mkdtemp(prefix="ambrel-processes-")
            paths = [os.path.join(self.output_folder, identifier + suffix) for suffix in (".out", ".err")]
            handles = [os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600) for path in paths]
            try:
                process = self.shell(command, handles[0], handles[1])
            finally:
                for handle in handles:
                    os.close(handle)
            item = Managed(identifier, command, process, paths[0], paths[1])
            self.managed[identifier] = item
        return item

    def find_managed(self, identifier):
        with self.lock:
            item = self.managed.get(identifier)
        if item is None:
            raise ToolError("No managed process of this lease has that processId.")
        return item


def collect(process, timeout):
    tails = {process.stdout.fileno(): Tail(), process.stderr.fileno(): Tail()}
    selector = selectors.DefaultSelector()
    for descriptor in tails:
        os.set_blocking(descriptor, False)
        selector.register(descriptor, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    timed_out = False
    kill_at = None
    ended = None
    try:
        while True:
            now = time.monotonic()
            if ended is None and process.poll() is not None:
                ended = now
                signal_group(process, signal.SIGKILL)
            if ended is None and not timed_out and now >= deadline:
                timed_out = True
                signal_group(process, signal.SIGTERM)
                kill_at = now + STOP_GRACE
            if ended is None and kill_at is not None and now >= kill_at:
                signal_group(process, signal.SIGKILL)
                kill_at = None
            if ended is not None and (not selector.get_map() or now - ended > DRAIN_SECONDS):
                break
            if not selector.get_map():
                try:
                    process.wait(0.05)
                except subprocess.TimeoutExpired:
                    pass
                continue
            for key, _ in selector.select(0.05):
                try:
                    chunk = os.read(key.fd, 65536)
                except BlockingIOError:
                    continue
                if chunk:
                    tails[key.fd].add(chunk)
                else:
                    selector.unregister(key.fd)
    finally:
        selector.close()
        process.stdout.close()
        process.stderr.close()
    output, error = tails.values()
    return {
        "exitCode": exit_code(process.returncode),
        "timedOut": timed_out,
        "stdout": output.text(),
        "stdoutTruncated": output.truncated,
        "stderr": error.text(),
        "stderrTruncated": error.truncated,
    }


# ---------------------------------------------------------------------------------------------
# File answers for a device, shaped as the host's own listing, read and search.

# ASCII punctuation and symbols in the root collation's order, before digits and letters.
COLLATION_PUNCTUATION = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$"
PUNCTUATION_RANK = {character: rank for rank, character in enumerate(COLLATION_PUNCTUATION)}
DIGIT_RUN = re.compile(r"[0-9]+")


def collation_key(name):
    """People's order of names: case aside, numbers by value, accents after letters; ties by
    bytes."""
    primary = []
    secondary = []
    index = 0
    while index < len(name):
        run = DIGIT_RUN.match(name, index)
        if run:
            primary.append((3, int(run.group()), ""))
            index = run.end()
            continue
        character = name[index]
        index += 1
        if character in PUNCTUATION_RANK:
            primary.append((1, PUNCTUATION_RANK[character], ""))
            continue
        decomposed = unicodedata.normalize("NFD", character)
        base = decomposed[0].casefold()
        marks = decomposed[1:]
        if unicodedata.combining(character):
            secondary.append(character)
            continue
        primary.append((4 if base.isalpha() else 2, 0, base))
        secondary.append(marks)
    return (primary, secondary, name.encode("utf-8", "surrogateescape"))


def milliseconds(info):
    nanoseconds = info.st_mtime_ns
    return (float(nanoseconds // 1000000000) + float(nanoseconds % 1000000000) / 1e9) * 1000.0


def device_parts(path):
    """A device's path: relative, leading and trailing "/" ignored, never leaving the root."""
    if not isinstance(path, str):
        raise invalid("path must be a string.")
    if "\0" in path:
        raise ToolError("The path is outside the project folder")
    try:
        return checked_parts(path)
    except ToolError:
        raise ToolError("The path is outside the project folder")


def parse_git_status(porcelain):
    pieces = [piece for piece in porcelain.split("\0") if piece]
    statuses = {}
    index = 0
    while index < len(pieces):
        piece = pieces[index]
        index += 1
        if len(piece) < 4:
            continue
        code = piece[:2].strip(" \t")
        statuses[piece[3:]] = code or "M"
        if code.startswith("R"):
            index += 1
    return statuses


def cut_character_length(data):
    for back in range(1, min(3, len(data)) + 1):
        byte = data[len(data) - back]
        if byte & 0xC0 == 0x80:
            continue
        needed = 4 if byte >= 0xF0 else 3 if byte >= 0xE0 else 2 if byte >= 0xC0 else 1
        return back if needed > back else 0
    return 0


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def may_be_text(kind, data):
    if kind.text:
        return True
    if b"\0" in data[:8000]:
        return False
    head = data[:64000]
    if len(data) > 64000:
        head = head[:len(head) - cut_character_length(head)]
    return is_utf8(head)


def text_of(data, stopped_inside):
    whole = data[:len(data) - cut_character_length(data)] if stopped_inside else data
    if not is_utf8(whole) or (not whole and data):
        return None
    return whole.decode("utf-8")


class FileKind:
    def __init__(self, mime=None, text=False, image=False):
        self.mime = mime
        self.text = text
        self.image = image


class MIMEDatabase:
    """The desktop's shared MIME database when there is one, else Python's own table."""

    TEXT_TYPES = ("application/json", "application/xml", "application/javascript", "application/x-sh",
                  "application/x-python-code", "application/toml", "application/x-yaml")

    def __init__(self):
        self.by_extension = {}
        self.parents = {}
        self.aliases = {}
        folders = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        for folder in [piece for piece in folders.split(":") if piece]:
            self.read_globs(os.path.join(folder, "mime", "globs2"))
            for child, parent in self.read_pairs(os.path.join(folder, "mime", "subclasses")):
                self.parents.setdefault(child, []).append(parent)
            for alias, canonical in self.read_pairs(os.path.join(folder, "mime", "aliases")):
                self.aliases.setdefault(alias, canonical)

    def read_globs(self, path):
        claims = []
        try:
            with open(path, encoding="utf-8", errors="replace") as handle:
                lines = handle.read().split("\n")
        except OSError:
            return
        for line in lines:
            if not line or line.startswith("#"):
                continue
            fields = line.split(":")
            if len(fields) < 3:
                continue
            glob = fields[2]
            if not glob.startswith("*.") or any(mark in glob[2:] for mark in "*?[."):
                continue
            claims.append((leading_integer(fields[0]), fields[1], glob[2:].lower()))
        claims.sort(key=lambda claim: -claim[0])
        for _, kind, extension in claims:
            self.by_extension.setdefault(extension, kind)

    @staticmethod
    def read_pairs(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as handle:
                words = handle.read().split()
        except OSError:
            return []
        return list(zip(words[0::2], words[1::2]))

    def ancestry(self, kind):
        seen = set()
        pending = [kind]
        while pending:
            current = pending.pop()
            current = self.aliases.get(current, current)
            if current in seen:
                continue
            seen.add(current)
            if current.startswith("text/"):
                pending.append("text/plain")
            pending.extend(self.parents.get(current, ()))
        return seen

    def kind(self, extension):
        if not self.by_extension:
            return self.fallback_kind(extension)
        mime = self.by_extension.get(extension.lower())
        if mime is None:
            return FileKind()
        kinds = self.ancestry(mime)
        return FileKind(mime, "text/plain" in kinds, any(item.startswith("image/") for item in kinds))

    def fallback_kind(self, extension):
        import mimetypes
        mime = mimetypes.types_map.get("." + extension.lower()) if extension else None
        if mime is None:
            return FileKind()
        return FileKind(mime, mime.startswith("text/") or mime in self.TEXT_TYPES, mime.startswith("image/"))


def leading_integer(text):
    match = re.match(r"\s*[+-]?[0-9]+", text)
    return int(match.group()) if match else 0


def lowered(text):
    return text.lower()


def character_length(text):
    if text.isascii():
        return len(text) - text.count("\r\n")
    return sum(1 for character in text if not unicodedata.combining(character)) - text.count("\r\n")


def search_entries(entries, query, limit):
    """entries: (relative, isDirectory) in list order; best first."""
    query = lowered(query)
    if not query:
        direct = [entry for entry in entries if not entry[1] and "/" not in entry[0]]
        direct.sort(key=lambda entry: unicodedata.normalize("NFC", entry[0]))
        return direct[:limit]
    scored = []
    for index, (relative, _) in enumerate(entries):
        path = lowered(relative)
        name = path[:-1] if path.endswith("/") else path
        name = name[name.rfind("/") + 1:]
        if name == query:
            rank = 0
        elif name.startswith(query):
            rank = 1000
        elif query in name:
            rank = 2000
        elif query in path:
            rank = 3000
        else:
            continue
        scored.append((rank + min(character_length(path), SCORED_LENGTH_MAX), index))
    scored.sort(key=lambda item: item[0])
    return [entries[index] for _, index in scored[:limit]]


def with_folders(files):
    files = files[:FILES_PER_ROOT]
    entries = [(path, False) for path in files]
    seen = set()
    for path in files:
        slash = path.rfind("/")
        while slash > 0:
            path = path[:slash]
            if path in seen:
                break
            seen.add(path)
            entries.append((path + "/", True))
            slash = path.rfind("/")
    return entries


def number_param(params, name, default=None):
    value = params.get(name, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value != value:
        raise invalid(name + " must be a number.")
    return value


class ProjectFiles:
    def __init__(self, root):
        self.root = root
        self.mime_lock = threading.Lock()
        self.mime = None

    def kind(self, extension):
        with self.mime_lock:
            if self.mime is None:
                self.mime = MIMEDatabase()
        return self.mime.kind(extension)

    def git_statuses(self):
        """Git's marks by path relative to the project, which may lie below the top of its
        repository: git names paths from the top, so the project's own prefix is taken off and the
        rest of the repository is left out."""
        prefix = self.read_only_git(["rev-parse", "--show-prefix"])
        if prefix is None:
            return {}
        porcelain = self.read_only_git(["status", "--porcelain=v1", "-z", "--untracked-files=all",
                                        "--ignore-submodules=dirty", "--", "."])
        statuses = parse_git_status(porcelain or "")
        prefix = prefix.rstrip("\n")
        if not prefix:
            return statuses
        return {path[len(prefix):]: code for path, code in statuses.items()
                if path.startswith(prefix) and len(path) > len(prefix)}

    def read_only_git(self, arguments):
        """Git's output in the project, with hooks, the file monitor and the repository's own
        filter programs switched off; None when git fails."""
        settings = ["--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                    "-c", "protocol.allow=never", "-c", "log.showSignature=false"]
        listing = self.git(settings + ["config", "--show-scope", "--null", "--name-only", "--get-regexp",
                                       "^filter\\."])
        if listing is None or listing[0] not in (0, 1):
            return None
        names = set()
        pieces = listing[1].split("\0")
        for scope, key in zip(pieces[0::2], pieces[1::2]):
            last = key.rfind(".")
            if scope not in ("local", "worktree") or not key.startswith("filter.") or last <= 7:
                continue
            name = key[7:last]
            if "=" in name or "\ufffd" in name:
                return None
            names.add(name)
        for name in sorted(names):
            for setting in (".clean=", ".smudge=", ".process=", ".required=false"):
                settings += ["-c", "filter." + name + setting]
        result = self.git(settings + arguments)
        return result[1] if result is not None and result[0] == 0 else None

    def git(self, arguments):
        try:
            done = subprocess.run([git_program()] + arguments, cwd=self.root.path, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=GIT_SECONDS,
                                  env=without_git_variables())
        except (OSError, subprocess.SubprocessError):
            return None
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def list(self, params):
        path = params.get("path", "")
        parts = device_parts(path)
        try:
            folder = self.root.open_folder(parts)
        except OSError:
            raise ToolError("Folder not found")
        try:
            names = os.listdir(folder)
            statuses = self.git_statuses()
            base = self.root.path.rstrip("/")
            entries = []
            for name in names:
                if name in LISTING_HIDDEN:
                    continue
                relative = "/".join(parts + [name])
                entry = {"name": name, "path": relative, "isDirectory": False, "absolutePath": base + "/" + relative}
                entries.append(entry)
                try:
                    info = os.stat(name, dir_fd=folder, follow_symlinks=False)
                except OSError:
                    continue
                entry["isDirectory"] = stat.S_ISDIR(info.st_mode)
                if not entry["isDirectory"]:
                    entry["size"] = info.st_size
                entry["modifiedAt"] = milliseconds(info)
                mark = folder_mark(statuses, relative) if entry["isDirectory"] else statuses.get(relative)
                if mark is not None:
                    entry["gitStatus"] = mark
        finally:
            os.close(folder)
        entries.sort(key=lambda entry: (not entry["isDirectory"], collation_key(entry["name"])))
        return {"entries": entries}

    def read(self, params):
        path = params.get("path")
        limit = number_param(params, "maxBytes")
        limit = int(max(0, min(limit, FILES_READ_LIMIT)))
        parts = device_parts(path)
        if not parts:
            raise ToolError("The path is outside the project folder")
        try:
            descriptor, info = open_regular(self.root, parts)
        except OSError:
            raise ToolError("File not found")
        except ToolError as error:
            raise ToolError("This is a folder" if "folder" in error.message else "File not found")
        try:
            try:
                data = read_all(descriptor, limit)
            except OSError:
                data = b""
        finally:
            os.close(descriptor)
        stopped_inside = len(data) < info.st_size
        extension = os.path.splitext(parts[-1])[1][1:]
        kind = self.kind(extension)
        mime = kind.mime or "application/octet-stream"
        content = {"path": path, "mimeType": mime, "size": info.st_size, "truncated": stopped_inside}
        if may_be_text(kind, data) and not kind.image:
            text = text_of(data, stopped_inside)
            if text is not None:
                content["text"] = text
                if not mime.startswith("text/"):
                    content["mimeType"] = "text/plain"
                return content
        content["data"] = base64.b64encode(data).decode("ascii")
        return content

    def search(self, params):
        query = params.get("query", "")
        if not isinstance(query, str):
            raise invalid("query must be a string.")
        limit = int(max(1, min(number_param(params, "limit", SEARCH_LIMIT_MAX), SEARCH_LIMIT_MAX)))
        listed = self.read_only_git(["ls-files", "--cached", "--others", "--exclude-standard", "-z"])
        files = [piece for piece in listed.split("\0") if piece] if listed is not None else self.scan()
        base = self.root.path.rstrip("/")
        found = []
        for relative, folder in search_entries(with_folders(files), query, limit):
            bare = relative[:-1] if folder else relative
            found.append({"name": bare[bare.rfind("/") + 1:], "path": relative, "isDirectory": folder,
                          "absolutePath": base + "/" + bare})
        return {"entries": found}

    def scan(self):
        """The files below the root in directory order, skipping hidden items and dependency and
        build folders, entering no link; at most 30,000."""
        files = []
        try:
            top = self.root.open()
            stack = [(top, "", iter(list(os.scandir(top))))]
        except OSError:
            return files
        try:
            while stack and len(files) < FILES_PER_ROOT:
                descriptor, prefix, entries = stack[-1]
                entry = next(entries, None)
                if entry is None:
                    os.close(descriptor)
                    stack.pop()
                    continue
                if entry.name.startswith(".") or entry.name in SKIPPED_NAMES:
                    continue
                try:
                    folder = entry.is_dir(follow_symlinks=False)
                except OSError:
                    folder = False
                if not folder:
                    files.append(prefix + entry.name)
                    continue
                try:
                    inner = os.open(entry.name, DIR_FLAGS, dir_fd=descriptor)
                except OSError:
                    continue
                try:
                    listing = list(os.scandir(inner))
                except OSError:
                    os.close(inner)
                    continue
                stack.append((inner, prefix + entry.name + "/", iter(listing)))
        finally:
            for descriptor, _, _ in stack:
                close_quietly(descriptor)
        return files


def folder_mark(statuses, relative):
    prefix = relative + "/"
    return "M" if any(path.startswith(prefix) for path in statuses) else None


# ---------------------------------------------------------------------------------------------
# Code snapshots in a private bare repository per root.


def state_folder():
    home = os.path.expanduser("~")
    if sys.platform == "darwin":
        base = os.path.join(home, "Library", "Application Support")
    else:
        base = os.environ.get("XDG_STATE_HOME", "")
        if not base.startswith("/"):
            base = os.path.join(home, ".local", "state")
    return os.path.join(base, "AmbrelExecution")


def private_folder(path):
    os.makedirs(path, 0o700, exist_ok=True)
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode):
        raise ToolError("The private state folder is not a folder.")
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(path, 0o700)
    return path


TREE_NAME = re.compile(r"^(?:[0-9a-f]{40}|[0-9a-f]{64})$")
SNAPSHOT_REF = "refs/ambrel/snapshots/"
# The last snapshot's index, in the repository, so that the next one hashes only changed files.
KEPT_INDEX = "ambrel-index"
# A changed file from 8 MiB on is stored without deflating: deflating large content (most
# often compressed already), and git's hashing it twice, took longer than the rest of a turn's
# snapshot. From git's own threshold on, git streams the file into a pack of its own.
LARGE_FILE_BYTES = 8 * 1024 * 1024
GIT_LARGE_FILE_BYTES = 512 * 1024 * 1024
BACKUP_REF = "refs/ambrel/backups/"
# The large files a snapshot writes at once.
STORING_THREADS = 4
# A zlib stream of stored blocks: its header for no compression, and the longest block.
STORED_ZLIB_HEADER = b"\x78\x01"
STORED_BLOCK_BYTES = 65535
STORING_READ_BYTES = 1024 * 1024


def write_stored_blob(source, size, target):
    """Writes the loose object of a blob of `size` bytes read from `source` to the descriptor, its
    deflate stream made of stored blocks by hand (zlib's own level 0 copies every byte twice),
    and returns its object id."""
    header = b"blob %d\0" % size
    digest = hashlib.sha1(header)
    check = zlib.adler32(header)
    os.write(target, STORED_ZLIB_HEADER + stored_block(header))
    buffer = bytearray(STORING_READ_BYTES)
    view = memoryview(buffer)
    while True:
        count = source.readinto(buffer)
        if not count:
            break
        chunk = view[:count]
        digest.update(chunk)
        check = zlib.adler32(chunk, check)
        pieces = []
        for start in range(0, count, STORED_BLOCK_BYTES):
            block = chunk[start:start + STORED_BLOCK_BYTES]
            pieces += [stored_block_header(len(block)), block]
        write_all(target, pieces)
    # An empty final block ends the stream, then the check of everything it held.
    os.write(target, b"\x01\x00\x00\xff\xff" + (check & 0xFFFFFFFF).to_bytes(4, "big"))
    return digest.hexdigest()


def stored_block_header(length):
    return b"\x00" + length.to_bytes(2, "little") + (length ^ 0xFFFF).to_bytes(2, "little")


def stored_block(data):
    return stored_block_header(len(data)) + data


def write_all(descriptor, pieces):
    while pieces:
        written = os.writev(descriptor, pieces)
        while pieces and written >= len(pieces[0]):
            written -= len(pieces[0])
            pieces.pop(0)
        if written:
            pieces[0] = memoryview(pieces[0])[written:]


class Snapshots:
    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()

    def repository(self):
        state = private_folder(state_folder())
        folder = private_folder(os.path.join(state, "snapshots"))
        digest = hashlib.sha256(self.root.real_path().encode("utf-8", "surrogateescape")).hexdigest()
        repository = os.path.join(folder, digest + ".git")
        if not os.path.isdir(os.path.join(repository, "objects")):
            self.git(None, None, ["init", "--bare", "-q", repository])
            info = os.path.join(repository, "info")
            os.makedirs(info, exist_ok=True)
            with open(os.path.join(info, "exclude"), "w", encoding="utf-8") as handle:
                handle.write("".join(name + "\n" for name in SKIPPED_NAMES))
            # Bytes as they are: no line-end, filter or encoding conversion either way.
            with open(os.path.join(info, "attributes"), "w", encoding="utf-8") as handle:
                handle.write("* -text -eol -filter -ident -working-tree-encoding\n")
        return repository

    def git(self, repository, index, arguments):
        state = state_folder()
        environment = without_git_variables({
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CONFIG_GLOBAL": "/dev/null",
            "GIT_ATTR_NOSYSTEM": "1",
            "GIT_TERMINAL_PROMPT": "0",
            "HOME": state,
            "XDG_CONFIG_HOME": state,
            "LC_ALL": "C",
        })
        if repository:
            environment.update({"GIT_DIR": repository, "GIT_WORK_TREE": self.root.path})
        if index:
            environment["GIT_INDEX_FILE"] = index
        command = [git_program(), "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c",
                   "core.autocrlf=false", "-c", "core.safecrlf=false", "-c", "core.untrackedCache=false", "-c",
                   "core.excludesFile=/dev/null", "-c", "gc.auto=0", "-c", "maintenance.auto=false",
                   "-c", "advice.addEmbeddedRepo=false"] + arguments
        try:
            done = subprocess.run(command, cwd=self.root.path, env=environment, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=SNAPSHOT_GIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise ToolError("Git did not finish the code snapshot in time.")
        except OSError as error:
            raise ToolError("Git could not run: " + (error.strerror or str(error)) + ".")
        if done.returncode != 0:
            lines = [line.strip() for line in done.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
            raise ToolError("Git failed: " + (lines[-1] if lines else "exit status " + str(done.returncode)) + ".")
        return done.stdout.decode("utf-8", "replace").strip()

    def capture(self, repository, index, ref):
        kept = os.path.join(repository, KEPT_INDEX)
        if not self.stage_on_kept_index(repository, index, kept):
            if os.path.lexists(index):
                os.remove(index)
            self.stage(repository, index)
        tree = self.git(repository, index, ["write-tree"])
        self.git(repository, None, ["update-ref", ref + tree, tree])
        self.keep_index(index, kept)
        return tree

    def stage(self, repository, index):
        # The large files that changed are written into the repository first, as objects stored
        # without deflating; staging then finds each object there and only hashes the file.
        listed = self.git(repository, index, ["ls-files", "-z", "-m", "-o", "--exclude-standard", "--", "."])
        paths = [os.path.join(self.root.path, path) for path in listed.split("\0") if path and "\ufffd" not in path]
        # Several at once: hashing and writing leave the interpreter's lock to the others.
        with concurrent.futures.ThreadPoolExecutor(max_workers=STORING_THREADS) as pool:
            list(pool.map(lambda path: self.store_if_large(repository, path), paths))
        self.git(repository, index, ["add", "-A", "--", "."])

    def store_if_large(self, repository, path):
        """Writes a regular file from LARGE_FILE_BYTES up to git's own large-file threshold as a
        loose blob. Git names and reads it as one it wrote itself; a file that changes meanwhile
        is only hashed to another blob, which staging writes."""
        try:
            with open(path, "rb", buffering=0) as source:
                info = os.fstat(source.fileno())
                if not stat.S_ISREG(info.st_mode) or not LARGE_FILE_BYTES <= info.st_size < GIT_LARGE_FILE_BYTES:
                    return
                objects = os.path.join(repository, "objects")
                handle, scratch = tempfile.mkstemp(prefix="tmp_obj_", dir=objects)
                try:
                    with os.fdopen(handle, "wb", buffering=0) as target:
                        name = write_stored_blob(source, info.st_size, target.fileno())
                    folder = os.path.join(objects, name[:2])
                    os.makedirs(folder, exist_ok=True)
                    os.chmod(scratch, 0o444)
                    os.replace(scratch, os.path.join(folder, name[2:]))
                finally:
                    if os.path.lexists(scratch):
                        os.remove(scratch)
        except OSError:
            # Staging reads the file itself and says what is wrong with it.
            pass

    def stage_on_kept_index(self, repository, index, kept):
        """Stages on a copy of the last snapshot's index, whose stat data spares hashing the files
        that did not change. False where the tree could differ from a fresh index's: a tracked
        file that the ignore files now hide (staging keeps tracked files), a submodule entry, a
        ".git" now inside a tracked folder (git takes a nested repository for a submodule only
        where it finds it untracked), or a path whose name was not UTF-8."""
        try:
            # With its own time: git checks the content of entries not older than their index,
            # so a file rewritten at the same size within one clock tick is not taken as clean.
            shutil.copy2(kept, index)
            self.stage(repository, index)
        except (OSError, ToolError):
            return False
        if self.git(repository, index, ["ls-files", "-z", "-c", "-i", "--exclude-standard"]):
            return False
        folders = set()
        for record in self.git(repository, index, ["ls-files", "-z", "-s"]).split("\0"):
            mode, _, path = record.partition("\t")
            if mode.startswith("160000 ") or "\ufffd" in path:
                return False
            parts = path.split("/")
            folders.update("/".join(parts[:end]) for end in range(1, len(parts)))
        return not any(os.path.lexists(os.path.join(self.root.path, folder, ".git")) for folder in folders)

    def keep_index(self, index, kept):
        # Replaced whole, so that a snapshot beside this one reads either index or none.
        try:
            shutil.copy2(index, kept + ".new")
            os.replace(kept + ".new", kept)
        except OSError:
            pass

    def snapshot(self, params):
        with self.lock, tempfile.TemporaryDirectory(prefix="ambrel-index-") as scratch:
            repository = self.repository()
            return {"tree": self.capture(repository, os.path.join(scratch, "index"), SNAPSHOT_REF)}

    def restore(self, params):
        tree = params.get("tree")
        if not isinstance(tree, str) or not TREE_NAME.match(tree):
            raise invalid("tree must name a snapshot.")
        with self.lock, tempfile.TemporaryDirectory(prefix="ambrel-index-") as scratch:
            repository = self.repository()
            try:
                kind = self.git(repository, None, ["cat-file", "-t", tree])
            except ToolError:
                kind = ""
            if kind != "tree":
                raise ToolError("No code snapshot has that tree.")
            index = os.path.join(scratch, "index")
            backup = self.capture(repository, index, BACKUP_REF)
            # From the files as they are to the snapshot: changed and deleted files follow it,
            # files it lacks go, ignored files and the project's own .git are not touched.
            self.git(repository, index, ["read-tree", "-m", "-u", "--exclude-per-directory=.gitignore", backup, tree])
            return {"backup": backup}


# ---------------------------------------------------------------------------------------------
# Identity and the workspace guide.


def identity_folder():
    return os.path.join(os.path.expanduser("~"), "Library", "Application Support", "AmbrelExecution")


def read_guest_id():
    folder = identity_folder()
    if os.path.realpath(folder) != folder:
        raise ToolError("The identity folder is reached through a symbolic link.")
    try:
        descriptor = os.open(os.path.join(folder, "instance-id"), FILE_FLAGS)
    except OSError as error:
        raise ToolError("The guest identity cannot be read: " + (error.strerror or str(error)) + ".")
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise ToolError("The guest identity is not a regular file.")
        text = read_all(descriptor, 4096).decode("utf-8", "replace").strip()
    finally:
        os.close(descriptor)
    try:
        return str(uuid.UUID(text)).upper()
    except ValueError:
        raise ToolError("The guest identity holds no UUID.")


def read_hardware_uuid(program=None):
    program = program or IOREG
    if not os.path.exists(program):
        # A guest without ioreg (not macOS): the firmware's UUID, as the identity program reads it.
        try:
            with open(PRODUCT_UUID) as product:
                return product.read().strip()
        except OSError:
            raise ToolError("The hardware UUID cannot be read.")
    try:
        done = subprocess.run([program, "-rd1", "-c", "IOPlatformExpertDevice", "-a"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=10)
        value = plistlib.loads(done.stdout)[0]["IOPlatformUUID"] if done.returncode == 0 else None
    except (OSError, subprocess.SubprocessError, ValueError, LookupError, TypeError, plistlib.InvalidFileException):
        value = None
    if not isinstance(value, str):
        raise ToolError("The hardware UUID cannot be read.")
    return value


def guide_digest(text):
    return hashlib.sha256(text.replace("\r\n", "\n").strip().encode("utf-8")).hexdigest()


def apply_guide(root, payload):
    """Writes the workspace guide when there is none, or replaces one the application wrote and
    nobody edited; anything else stays. Fails quietly."""
    try:
        guide = json.loads(base64.b64decode(payload, validate=True).decode("utf-8"))
        if not isinstance(guide["text"], str):
            return
        text = guide["text"] + "\n"
        legacy = set(guide["legacyHashes"])
        folder = root.open()
    except (ValueError, KeyError, TypeError, OSError):
        return
    try:
        try:
            info = os.stat(GUIDE_NAME, dir_fd=folder, follow_symlinks=False)
        except FileNotFoundError:
            info = None
        if info is not None:
            if not stat.S_ISREG(info.st_mode):
                return
            descriptor = os.open(GUIDE_NAME, FILE_FLAGS, dir_fd=folder)
            try:
                current = read_all(descriptor, 1 << 24)
            finally:
                os.close(descriptor)
            if not is_utf8(current):
                return
            current = current.decode("utf-8")
            if current == text or guide_digest(current) not in legacy:
                return
        replace_file(folder, GUIDE_NAME, text.encode("utf-8"), 0o644)
    except OSError:
        pass
    finally:
        os.close(folder)


def replace_file(folder, name, data, mode):
    """A temporary sibling, written and renamed over the name through the folder's descriptor."""
    temporary = ".ambrel-write-" + uuid.uuid4().hex
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600, dir_fd=folder)
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(descriptor, view):]
            os.fchmod(descriptor, mode)
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        os.rename(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        try:
            os.unlink(temporary, dir_fd=folder)
        except OSError:
            pass
        raise


# ---------------------------------------------------------------------------------------------
# The tools.


def string_param(params, name, required=True):
    value = params.get(name)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise invalid(name + " must be a string.")
    return value


IOS_UNAVAILABLE = "iOS tools are not available in this execution environment."


class Worker:
    def __init__(self, launch):
        self.launch = launch
        self.root = Root(launch.root)
        self.commands = Commands(self.root)
        self.files = ProjectFiles(self.root)
        self.snapshots = Snapshots(self.root)
        self.output_lock = threading.Lock()
        self.identity_lock = threading.Lock()
        self.vm_identity = None
        self.last_heartbeat = time.monotonic()
        self.signalled = False
        self.ended = threading.Event()
        self.methods = {
            "identity": self.identity,
            "vm_exec": self.vm_exec,
            "vm_toolchain": self.vm_toolchain,
            "vm_read_file": self.vm_read_file,
            "vm_write_file": self.vm_write_file,
            "vm_process": self.vm_process,
            "files_list": self.files.list,
            "files_read": self.files.read,
            "files_search": self.files.search,
            "stop_turn": self.stop_turn,
            "resume_turn": self.resume_turn,
            "code_snapshot": self.snapshots.snapshot,
            "code_restore": self.snapshots.restore,
            "ios_environment": self.ios_tool,
            "ios_simulator": self.ios_tool,
            "ios_automation": self.ios_tool,
            "ios_finish_turn": self.ios_finish_turn,
        }

    # Transport -------------------------------------------------------------------------------

    def send(self, message):
        line = (json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8", "replace")
        with self.output_lock:
            try:
                sys.stdout.buffer.write(line)
                sys.stdout.buffer.flush()
            except (OSError, ValueError):
                self.ended.set()

    def answer(self, identifier, method, params):
        handler = self.methods.get(method)
        try:
            if handler is None:
                raise ToolError("Method not found: " + str(method) + ".", METHOD_NOT_FOUND)
            if params is None:
                params = {}
            if not isinstance(params, dict):
                raise invalid("params must be an object.")
            self.send({"jsonrpc": "2.0", "id": identifier, "result": handler(params)})
        except ToolError as error:
            self.send({"jsonrpc": "2.0", "id": identifier, "error": {"code": error.code, "message": error.message}})
        except Exception as error:  # One sentence for the caller; the worker carries on.
            reason = getattr(error, "strerror", None) or str(error) or type(error).__name__
            self.send({"jsonrpc": "2.0", "id": identifier,
                       "error": {"code": TOOL_FAILED, "message": "The tool failed: " + reason.rstrip(".") + "."}})

    def receive(self, line):
        try:
            message = json.loads(line)
        except ValueError:
            self.send({"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error."}})
            return
        if not isinstance(message, dict) or not isinstance(message.get("method"), str):
            if isinstance(message, dict) and "id" in message and "method" not in message:
                return  # A response: the worker sends no requests.
            self.send({"jsonrpc": "2.0", "id": None, "error": {"code": -32600, "message": "Invalid request."}})
            return
        method = message["method"]
        if method == "heartbeat":
            self.last_heartbeat = time.monotonic()
            if "id" in message:
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": {}})
            return
        if "id" not in message:
            return
        # A thread per request, so that identity answers while a long command runs.
        threading.Thread(target=self.answer, args=(message["id"], method, message.get("params")),
                         daemon=True).start()

    def read_input(self):
        try:
            for line in sys.stdin.buffer:
                if line.strip():
                    self.receive(line.decode("utf-8", "replace"))
        except (OSError, ValueError):
            pass
        self.ended.set()

    def silence_limit(self):
        try:
            shortened = float(os.environ.get(SILENCE_VARIABLE, ""))
        except ValueError:
            return SILENCE_LIMIT
        return shortened if 0 < shortened < SILENCE_LIMIT else SILENCE_LIMIT

    def on_signal(self, number, frame):
        self.signalled = True

    def run(self):
        signal.signal(signal.SIGINT, self.on_signal)
        signal.signal(signal.SIGTERM, self.on_signal)
        try:
            self.root.ensure()
        except OSError:
            pass
        if self.launch.seed is not None:
            apply_guide(self.root, self.launch.seed)
        threading.Thread(target=self.read_input, daemon=True).start()
        limit = self.silence_limit()
        while not self.signalled and not self.ended.wait(0.1):
            if time.monotonic() - self.last_heartbeat > limit:
                break
        self.commands.close()
        sys.stdout.flush()
        os._exit(0)

    # Identity and turn control ---------------------------------------------------------------

    def identity(self, params):
        reply = {"environment": self.launch.environment, "root": self.root.real_path(), "bootUUID": BOOT_UUID}
        if self.launch.in_vm:
            with self.identity_lock:
                if self.vm_identity is None:
                    self.vm_identity = (read_guest_id(), read_hardware_uuid())
            reply["guestID"], reply["hardwareUUID"] = self.vm_identity
        else:
            reply["workspaceRevision"] = self.launch.revision
        return reply

    def stop_turn(self, params):
        return {"stopped": self.commands.stop_turn()}

    def resume_turn(self, params):
        self.commands.resume_turn()
        return {}

    def ios_tool(self, params):
        raise ToolError(IOS_UNAVAILABLE)

    def ios_finish_turn(self, params):
        return {"stopped": []}

    # Commands --------------------------------------------------------------------------------

    def vm_exec(self, params):
        command = string_param(params, "command")
        timeout = params.get("timeoutSeconds", EXEC_DEFAULT_SECONDS)
        if (isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout != int(timeout)
                or not 1 <= timeout <= EXEC_MAX_SECONDS):
            raise invalid("timeoutSeconds must be a whole number from 1 to 60.")
        return self.commands.run(command, int(timeout))

    def vm_process(self, params):
        action = string_param(params, "action")
        if action == "start":
            command = string_param(params, "command")
            if not command.strip():
                raise invalid("command must not be empty.")
            return self.commands.start_managed(command).status()
        if action not in ("status", "stop"):
            raise invalid("action must be start, status or stop.")
        item = self.commands.find_managed(string_param(params, "processId"))
        if action == "stop":
            stop_groups([item.process])
        return item.status()

    def vm_toolchain(self, params):
        tools = {}
        threads = []
        for name in TOOLS:
            path = shutil.which(name)
            if path:
                tools[name] = {"path": path}
                threads.append(threading.Thread(target=self.tool_version, args=(path, tools[name]), daemon=True))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(VERSION_SECONDS + STOP_GRACE * 2 + 1)
        return {"pins": self.pins(), "tools": tools, "missing": [name for name in TOOLS if name not in tools],
                "installed": False}

    def tool_version(self, path, record):
        try:
            process = self.commands.spawn(shlex_quote(path) + " --version", subprocess.PIPE, subprocess.PIPE)
        except (ToolError, OSError) as error:
            record["error"] = getattr(error, "message", None) or str(error)
            return
        try:
            result = collect(process, VERSION_SECONDS)
        finally:
            self.commands.forget(process)
        text = (result["stdout"].strip() or result["stderr"].strip()).splitlines()
        record["version"] = text[0] if text else ""
        if result["timedOut"] or result["exitCode"] != 0:
            record["exitCode"] = result["exitCode"]
            record["timedOut"] = result["timedOut"]

    def pin_text(self, name):
        try:
            descriptor, _ = open_regular(self.root, name.split("/"))
        except (OSError, ToolError):
            return None
        try:
            return read_all(descriptor, PIN_FILE_LIMIT).decode("utf-8", "replace")
        finally:
            os.close(descriptor)

    def pins(self):
        found = {}
        for name in (".ambrel-toolchain.json", ".fvmrc", ".fvm/fvm_config.json"):
            text = self.pin_text(name)
            if text is not None:
                found[name] = parsed_json(text)
        for name in (".nvmrc", ".node-version", ".python-version", ".tool-versions"):
            text = self.pin_text(name)
            if text is not None:
                found[name] = text.strip()
        package = self.pin_text("package.json")
        if package is not None:
            manifest = parsed_json(package)
            if isinstance(manifest, dict):
                found["package.json"] = {key: manifest[key] for key in ("packageManager", "engines", "volta")
                                         if key in manifest}
            else:
                found["package.json"] = manifest
        pyproject = self.pin_text("pyproject.toml")
        if pyproject is not None:
            found["pyproject.toml"] = [line.strip() for line in pyproject.splitlines()
                                       if re.match(r"\s*(requires-python|python)\s*=", line)]
        pubspec = self.pin_text("pubspec.yaml")
        if pubspec is not None:
            found["pubspec.yaml"] = environment_block(pubspec)
        return found

    # Files -----------------------------------------------------------------------------------

    def vm_read_file(self, params):
        parts = self.root.agent_parts(params.get("path"))
        try:
            descriptor, info = open_regular(self.root, parts)
        except OSError as error:
            raise os_failure(error, "file")
        try:
            data = read_all(descriptor, READ_LIMIT)
        finally:
            os.close(descriptor)
        truncated = len(data) < info.st_size
        if truncated:
            data = data[:len(data) - cut_character_length(data)]
        if not is_utf8(data):
            raise ToolError("The file is not UTF-8 text.")
        return {"path": "/".join(parts), "content": data.decode("utf-8"), "size": info.st_size,
                "truncated": truncated}

    def vm_write_file(self, params):
        parts = self.root.agent_parts(params.get("path"))
        data = string_param(params, "content").encode("utf-8", "surrogatepass")
        if len(data) > WRITE_LIMIT:
            raise ToolError("The content is larger than 64 KiB (65,536 bytes).")
        if not parts:
            raise ToolError("The project folder itself cannot be written.")
        with self.commands.lock:
            self.commands.require_running_turn()
        try:
            folder = self.root.open_folder(parts[:-1])
        except OSError as error:
            raise os_failure(error, "parent folder")
        try:
            try:
                info = os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
            except FileNotFoundError:
                info = None
            if info is not None and stat.S_ISLNK(info.st_mode):
                raise ToolError("The file is a symbolic link; links are not followed.")
            if info is not None and not stat.S_ISREG(info.st_mode):
                raise ToolError("Only regular files can be written.")
            mode = stat.S_IMODE(info.st_mode) if info is not None else 0o666 & ~UMASK
            replace_file(folder, parts[-1], data, mode)
        finally:
            os.close(folder)
        return {"path": "/".join(parts), "bytes": len(data)}


def shlex_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


def parsed_json(text):
    try:
        return json.loads(text)
    except ValueError:
        return {"unreadable": text[:4096]}


def environment_block(text):
    """The constraint lines of a pubspec's environment section."""
    lines = []
    inside = False
    for line in text.splitlines():
        if re.match(r"environment\s*:", line):
            inside = True
            continue
        if inside and line and not line[0].isspace():
            break
        if inside and line.strip():
            lines.append(line.strip())
    return lines


def main(arguments):
    try:
        launch = Launch(arguments)
    except ValueError as error:
        sys.stderr.write("guest_worker: " + str(error) + "\n")
        return 2
    Worker(launch).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
