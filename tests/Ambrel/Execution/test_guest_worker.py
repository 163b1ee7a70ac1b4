"""The execution component driven alone over its standard input and output, as the host drives it."""

import ast
import base64
import hashlib
import importlib.util
import json
import os
import queue
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "Ambrel", "Execution",
                      "guest_worker.py")
PYTHON = "/usr/bin/python3"
ANSWER_SECONDS = 20


def worker_text():
    with open(WORKER, encoding="utf-8") as handle:
        return handle.read()


def load_module():
    spec = importlib.util.spec_from_file_location("guest_worker", WORKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def git(folder, *arguments):
    return subprocess.run(["git", "-c", "user.name=Test", "-c", "user.email=test@example.com"] + list(arguments),
                          cwd=folder, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={"PATH": "/usr/bin:/bin", "HOME": folder}).stdout.decode()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def sleeper(seconds):
    """A sleep that only this run starts: copies of these tests may run at the same time, and
    running() looks at every process of the machine."""
    return "sleep %d.%07d" % (seconds, os.getpid())


def running(marker):
    return subprocess.run(["pgrep", "-f", marker], stdout=subprocess.DEVNULL).returncode == 0


class Worker:
    """One running component; answers are matched to requests by id."""

    def __init__(self, arguments, home, environment=None):
        env = {"PATH": "/usr/bin:/bin", "HOME": home}
        env.update(environment or {})
        self.process = subprocess.Popen([PYTHON, "-u", "-c", worker_text()] + arguments, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.answers = {}
        self.arrivals = queue.Queue()
        self.lock = threading.Lock()
        self.next_id = 0
        threading.Thread(target=self.read_answers, daemon=True).start()

    def read_answers(self):
        for line in self.process.stdout:
            message = json.loads(line)
            self.arrivals.put(message.get("id"))
            with self.lock:
                self.answers[message.get("id")] = message

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def begin(self, method, params=None):
        with self.lock:
            self.next_id += 1
            identifier = self.next_id
        self.send({"jsonrpc": "2.0", "id": identifier, "method": method, "params": params or {}})
        return identifier

    def wait(self, identifier, seconds=ANSWER_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                if identifier in self.answers:
                    return self.answers.pop(identifier)
            time.sleep(0.01)
        raise AssertionError("no answer to request " + str(identifier))

    def call(self, method, params=None):
        answer = self.wait(self.begin(method, params))
        if "error" in answer:
            raise WorkerError(answer["error"]["code"], answer["error"]["message"])
        return answer["result"]

    def error(self, method, params=None):
        answer = self.wait(self.begin(method, params))
        if "error" not in answer:
            raise AssertionError(method + " succeeded: " + json.dumps(answer["result"]))
        return answer["error"]

    def heartbeat(self):
        self.send({"jsonrpc": "2.0", "method": "heartbeat", "params": {}})

    def ended_within(self, seconds):
        try:
            self.process.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        """End of input, as the host ends it, so that the worker clears up after itself."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        if not self.ended_within(10):
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class WorkerError(Exception):
    def __init__(self, code, message):
        Exception.__init__(self, message)
        self.code = code


class WorkerTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="guest-worker-")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.root = os.path.join(self.folder, "workspace", "project")
        self.workers = []

    def tearDown(self):
        for worker in self.workers:
            worker.close()
        subprocess.run(["chmod", "-R", "u+rwx", self.folder])
        subprocess.run(["rm", "-rf", self.folder])

    def start(self, arguments=None, environment=None):
        worker = Worker(arguments or ["--workspace", "REVISION-1", self.root, "LEASE-1"], self.home, environment)
        self.workers.append(worker)
        return worker

    def path(self, relative):
        return os.path.join(self.root, relative)


class LaunchAndIdentityTests(WorkerTestCase):
    def test_the_text_is_python_3_9_and_fits_one_argument(self):
        text = worker_text()
        ast.parse(text, feature_version=(3, 9))
        self.assertLess(len(text.encode("utf-8")), 120000)

    def test_a_missing_root_is_made_private_and_identity_names_the_launch(self):
        worker = self.start(["--local", "REVISION-2", self.root, "LEASE-2"])
        first = worker.call("identity")
        self.assertEqual(stat.S_IMODE(os.stat(self.root).st_mode), 0o700)
        self.assertEqual(first["environment"], "local-workspace")
        self.assertEqual(first["workspaceRevision"], "REVISION-2")
        self.assertEqual(first["root"], self.root)
        self.assertEqual(worker.call("identity")["bootUUID"], first["bootUUID"])
        self.assertNotEqual(self.start(["--local", "REVISION-2", self.root, "LEASE-3"]).call("identity")["bootUUID"],
                            first["bootUUID"])

    def test_identity_reports_the_real_root_so_a_link_on_the_way_fails_the_hosts_check(self):
        os.makedirs(self.root)
        linked = os.path.join(self.folder, "linked")
        os.symlink(os.path.join(self.folder, "workspace"), linked)
        worker = self.start(["--workspace", "R", os.path.join(linked, "project"), "L"])
        self.assertEqual(worker.call("identity")["root"], self.root)

    def test_a_vm_reads_its_guest_identity_and_never_creates_it(self):
        worker = self.start(["HW", "GUEST", self.root, "LEASE"])
        error = worker.error("identity")
        self.assertEqual(error["code"], -32000)
        folder = os.path.join(self.home, "Library", "Application Support", "AmbrelExecution")
        self.assertFalse(os.path.exists(os.path.join(folder, "instance-id")))

    def test_the_guest_identity_and_hardware_uuid_are_read_as_the_binding_records_them(self):
        module = load_module()
        folder = os.path.join(self.home, "Library", "Application Support", "AmbrelExecution")
        write(os.path.join(folder, "instance-id"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301\n")
        ioreg = os.path.join(self.folder, "ioreg")
        write(ioreg, "#!/bin/sh\ncat <<'EOF'\n<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict>"
              "<key>IOPlatformUUID</key><string>0A1B2C3D-0000-4000-8000-000000000001</string></dict></array>"
              "</plist>\nEOF\n")
        os.chmod(ioreg, 0o755)
        previous = os.environ.get("HOME")
        os.environ["HOME"] = self.home
        try:
            self.assertEqual(module.read_guest_id(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301")
            self.assertEqual(module.read_hardware_uuid(ioreg), "0A1B2C3D-0000-4000-8000-000000000001")
            os.remove(os.path.join(folder, "instance-id"))
            os.symlink(os.path.join(self.folder, "elsewhere"), os.path.join(folder, "instance-id"))
            write(os.path.join(self.folder, "elsewhere"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301")
            with self.assertRaises(module.ToolError):
                module.read_guest_id()
        finally:
            os.environ["HOME"] = previous

    def test_bad_requests_get_json_rpc_errors_and_ios_tools_are_absent(self):
        worker = self.start()
        self.assertEqual(worker.error("no_such_method")["code"], -32601)
        self.assertEqual(worker.error("vm_exec", {"command": "true", "timeoutSeconds": 61})["code"], -32602)
        self.assertEqual(worker.error("vm_exec", {"command": "true", "timeoutSeconds": 0})["code"], -32602)
        self.assertEqual(worker.error("vm_read_file", {})["code"], -32602)
        for tool in ("ios_environment", "ios_simulator", "ios_automation"):
            self.assertEqual(worker.error(tool, {"action": "status"}),
                             {"code": -32000, "message": "iOS tools are not available in this execution environment."})
        self.assertEqual(worker.call("ios_finish_turn"), {"stopped": []})


class FileToolTests(WorkerTestCase):
    def setUp(self):
        WorkerTestCase.setUp(self)
        write(self.path("src/app.txt"), "hello\n")
        write(os.path.join(self.folder, "outside", "x"), "outside\n")
        os.symlink("/etc/passwd", self.path("passwd-link"))
        os.symlink(os.path.join(self.folder, "outside"), self.path("linked-folder"))
        os.mkfifo(self.path("pipe"))
        self.worker = self.start()

    def test_paths_out_of_the_project_links_and_non_files_are_refused_and_the_execution_stays_open(self):
        for path in ("../x", "/etc/passwd", "passwd-link", "linked-folder/x", "pipe", "src/../../outside/x", "src"):
            with self.subTest(path=path):
                error = self.worker.error("vm_read_file", {"path": path})
                self.assertEqual(error["code"], -32000)
        self.assertEqual(self.worker.call("identity")["root"], self.root)

    def test_relative_and_project_absolute_paths_read(self):
        for path in ("src/app.txt", "./src//app.txt", self.path("src/app.txt")):
            with self.subTest(path=path):
                self.assertEqual(self.worker.call("vm_read_file", {"path": path})["content"], "hello\n")

    def test_writes_hold_64_kib_need_their_parent_and_leave_a_linked_target_alone(self):
        self.assertEqual(self.worker.call("vm_write_file", {"path": "src/full.txt", "content": "x" * 65536})["bytes"],
                         65536)
        self.assertEqual(len(read(self.path("src/full.txt"))), 65536)
        self.assertEqual(self.worker.error("vm_write_file", {"path": "src/over.txt", "content": "x" * 65537})["code"],
                         -32000)
        self.assertFalse(os.path.exists(self.path("src/over.txt")))
        self.worker.error("vm_write_file", {"path": "missing/new.txt", "content": "x"})
        self.assertFalse(os.path.exists(self.path("missing")))
        target = os.path.join(self.folder, "outside", "x")
        os.symlink(target, self.path("src/link.txt"))
        for path in ("src/link.txt", "linked-folder/x", "../outside/x"):
            with self.subTest(path=path):
                self.worker.error("vm_write_file", {"path": path, "content": "changed"})
        self.assertEqual(read(target), "outside\n")
        self.assertEqual([name for name in os.listdir(self.path("src")) if name.startswith(".ambrel")], [])

    def test_a_rewrite_keeps_the_files_mode(self):
        os.chmod(self.path("src/app.txt"), 0o640)
        self.worker.call("vm_write_file", {"path": "src/app.txt", "content": "again"})
        self.assertEqual(read(self.path("src/app.txt")), "again")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("src/app.txt")).st_mode), 0o640)

    def test_the_toolchain_reports_pins_and_versions_without_installing(self):
        write(self.path(".nvmrc"), "20.11.0\n")
        write(self.path("package.json"), json.dumps({"name": "x", "packageManager": "pnpm@9.0.0"}))
        result = self.worker.call("vm_toolchain")
        self.assertEqual(result["pins"][".nvmrc"], "20.11.0")
        self.assertEqual(result["pins"]["package.json"], {"packageManager": "pnpm@9.0.0"})
        self.assertIn("git version", result["tools"]["git"]["version"])


class CommandTests(WorkerTestCase):
    def setUp(self):
        WorkerTestCase.setUp(self)
        os.makedirs(self.root)
        self.worker = self.start()

    def test_exit_status_output_tail_and_signals(self):
        cases = [
            ("exit 3", 3),
            ("pwd", 0),
            ("kill -9 $$", 137),
        ]
        for command, code in cases:
            with self.subTest(command=command):
                self.assertEqual(self.worker.call("vm_exec", {"command": command})["exitCode"], code)
        self.assertEqual(self.worker.call("vm_exec", {"command": "pwd"})["stdout"], self.root + "\n")
        long = self.worker.call("vm_exec", {"command": "head -c 70000 /dev/zero | tr '\\0' a; echo end >&2"})
        self.assertEqual(len(long["stdout"]), 65536)
        self.assertTrue(long["stdoutTruncated"])
        self.assertEqual((long["stderr"], long["stderrTruncated"]), ("end\n", False))

    def test_background_children_are_stopped_when_the_command_ends(self):
        started = time.monotonic()
        marker = sleeper(1001)
        result = self.worker.call("vm_exec", {"command": marker + " & echo ok"})
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual((result["exitCode"], result["stdout"]), (0, "ok\n"))
        self.assertFalse(running(marker))

    def test_a_time_out_ends_the_command(self):
        result = self.worker.call("vm_exec", {"command": "sleep 30", "timeoutSeconds": 1})
        self.assertTrue(result["timedOut"])
        self.assertNotEqual(result["exitCode"], 0)

    def test_identity_and_heartbeats_are_answered_while_a_command_runs(self):
        command = self.worker.begin("vm_exec", {"command": "sleep 5"})
        self.worker.heartbeat()
        identity = self.worker.begin("identity")
        self.assertEqual(self.worker.arrivals.get(timeout=ANSWER_SECONDS), identity)
        self.assertEqual(self.worker.wait(command)["result"]["exitCode"], 0)

    def test_stop_turn_ends_the_command_refuses_more_until_resume(self):
        marker = sleeper(1002)
        command = self.worker.begin("vm_exec", {"command": marker})
        deadline = time.monotonic() + ANSWER_SECONDS
        while not running(marker) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.worker.call("stop_turn"), {"stopped": True})
        self.assertEqual(self.worker.wait(command)["result"]["exitCode"], 143)
        self.assertFalse(running(marker))
        for method, params in (("vm_exec", {"command": "true"}), ("vm_write_file", {"path": "a", "content": "x"}),
                               ("vm_process", {"action": "start", "command": "true"})):
            with self.subTest(method=method):
                self.assertEqual(self.worker.error(method, params)["code"], -32000)
        self.assertFalse(os.path.exists(self.path("a")))
        self.worker.call("resume_turn")
        self.assertEqual(self.worker.call("vm_exec", {"command": "true"})["exitCode"], 0)

    def test_managed_processes_start_report_stop_and_are_bounded(self):
        first = self.worker.call("vm_process", {"action": "start", "command": "echo up; exec sleep 1003"})
        self.assertTrue(first["running"])
        for _ in range(7):
            self.worker.call("vm_process", {"action": "start", "command": "sleep 1003"})
        self.assertEqual(self.worker.error("vm_process", {"action": "start", "command": "true"})["code"], -32000)
        deadline = time.monotonic() + ANSWER_SECONDS
        while self.worker.call("vm_process", {"action": "status", "processId": first["processId"]})["stdout"] != "up\n":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        stopped = self.worker.call("vm_process", {"action": "stop", "processId": first["processId"]})
        self.assertEqual((stopped["running"], stopped["exitCode"]), (False, 143))
        self.worker.call("vm_process", {"action": "start", "command": "true"})
        self.assertEqual(self.worker.error("vm_process", {"action": "status", "processId": "unknown"})["code"], -32000)
        modes = set()
        for name in os.listdir(tempfile.gettempdir()):
            if name.startswith("ambrel-processes-"):
                try:
                    modes.add(stat.S_IMODE(os.stat(os.path.join(tempfile.gettempdir(), name)).st_mode))
                except FileNotFoundError:
                    pass  # Another worker's, removed as it ended.
        self.assertEqual(modes, {0o700})


class EndingTests(WorkerTestCase):
    def test_end_of_input_silence_and_signals_end_the_worker_and_its_processes(self):
        cases = [
            ("end of input", lambda worker: worker.process.stdin.close(), {}),
            ("silence", lambda worker: None, {"AMBREL_GUEST_WORKER_SILENCE_SECONDS": "1"}),
            ("SIGINT", lambda worker: worker.process.send_signal(signal.SIGINT), {}),
            ("SIGTERM", lambda worker: worker.process.send_signal(signal.SIGTERM), {}),
        ]
        for index, (name, end, environment) in enumerate(cases):
            with self.subTest(name):
                marker = sleeper(1010 + index)
                worker = self.start(environment=environment)
                worker.call("vm_process", {"action": "start", "command": "trap '' TERM; " + marker})
                worker.begin("vm_exec", {"command": marker + "1"})
                end(worker)
                self.assertTrue(worker.ended_within(6))
                self.assertFalse(running(marker))

    def test_heartbeats_keep_the_worker_alive_past_the_window(self):
        # Heartbeats come twenty times a window, so that a busy machine that holds this test
        # back for a while cannot make one late; the worker outlives two windows, then ends
        # once they stop.
        window = 2
        worker = self.start(environment={"AMBREL_GUEST_WORKER_SILENCE_SECONDS": str(window)})
        started = time.monotonic()
        while time.monotonic() - started < 2 * window:
            worker.heartbeat()
            self.assertFalse(worker.ended_within(window / 20))
        self.assertTrue(worker.ended_within(30))


class GuideSeedTests(WorkerTestCase):
    GUIDE = "# Guide\n\nWork in a subfolder."

    def payload(self, legacy):
        return base64.b64encode(json.dumps({"text": self.GUIDE, "legacyHashes": legacy}).encode()).decode()

    def seed(self, payload):
        worker = self.start(["HW", "GUEST", self.root, "LEASE", payload])
        worker.process.stdin.close()
        self.assertTrue(worker.ended_within(10))

    def test_the_guide_is_written_only_where_the_application_may(self):
        old = "# Old guide\r\n"
        old_digest = hashlib.sha256(b"# Old guide").hexdigest()
        guide = self.path("CLAUDE.md")
        self.seed(self.payload([old_digest]))
        self.assertEqual(read(guide), self.GUIDE + "\n")

        write(guide, "\n  " + old)
        self.seed(self.payload([old_digest]))
        self.assertEqual(read(guide), self.GUIDE + "\n")

        edited = "# Old guide, edited\n"
        write(guide, edited)
        self.seed(self.payload([old_digest]))
        self.assertEqual(read(guide), edited)

        os.remove(guide)
        write(os.path.join(self.folder, "target"), old)
        os.symlink(os.path.join(self.folder, "target"), guide)
        self.seed(self.payload([old_digest]))
        self.assertTrue(os.path.islink(guide))
        with open(os.path.join(self.folder, "target"), "rb") as handle:
            self.assertEqual(handle.read(), old.encode())

        os.remove(guide)
        with open(guide, "wb") as handle:
            handle.write(b"\xff# Old guide")
        self.seed(self.payload([old_digest]))
        with open(guide, "rb") as handle:
            self.assertEqual(handle.read(), b"\xff# Old guide")

    def test_a_proxy_launch_writes_no_guide(self):
        worker = self.start()
        worker.call("identity")
        self.assertEqual(os.listdir(self.root), [])


class SnapshotTests(WorkerTestCase):
    def setUp(self):
        WorkerTestCase.setUp(self)
        os.makedirs(self.root)
        git(self.root, "init", "-q")
        write(self.path(".gitignore"), "ignored.log\n")
        write(self.path("kept.txt"), "kept\n")
        write(self.path("edited.txt"), "first\r\n")
        write(self.path("deleted/inner.txt"), "deleted\n")
        write(self.path("node_modules/dependency.js"), "dependency\n")
        git(self.root, "add", "-A")
        git(self.root, "commit", "-qm", "first")
        write(self.path("uncommitted.txt"), "uncommitted\n")
        self.worker = self.start()

    def status(self):
        return git(self.root, "status", "--porcelain"), git(self.root, "rev-parse", "HEAD")

    def test_restore_brings_the_snapshot_back_and_keeps_ignored_files_and_the_projects_git(self):
        before = self.status()
        tree = self.worker.call("code_snapshot")["tree"]
        os.remove(self.path("deleted/inner.txt"))
        os.rmdir(self.path("deleted"))
        write(self.path("edited.txt"), "second\n")
        write(self.path("added/new.txt"), "added\n")
        write(self.path("ignored.log"), "ignored\n")
        self.worker.call("stop_turn")
        backup = self.worker.call("code_restore", {"tree": tree})["backup"]

        self.assertEqual(read(self.path("deleted/inner.txt")), "deleted\n")
        with open(self.path("edited.txt"), "rb") as handle:
            self.assertEqual(handle.read(), b"first\r\n")
        self.assertFalse(os.path.exists(self.path("added")))
        self.assertEqual(read(self.path("ignored.log")), "ignored\n")
        self.assertEqual(read(self.path("node_modules/dependency.js")), "dependency\n")
        self.assertEqual(self.status(), before)

        self.worker.call("code_restore", {"tree": backup})
        self.assertEqual(read(self.path("edited.txt")), "second\n")
        self.assertEqual(read(self.path("added/new.txt")), "added\n")
        self.assertFalse(os.path.exists(self.path("deleted")))

    def test_an_unknown_tree_fails_and_changes_nothing(self):
        self.worker.call("code_snapshot")
        for tree in ("0" * 40, "not-a-tree", "../../etc"):
            with self.subTest(tree=tree):
                self.assertIn(self.worker.error("code_restore", {"tree": tree})["code"], (-32000, -32602))
        self.assertEqual(read(self.path("uncommitted.txt")), "uncommitted\n")

    def test_the_store_is_private_and_leaves_dependencies_out(self):
        tree = self.worker.call("code_snapshot")["tree"]
        state = os.path.join(self.home, ".local", "state", "AmbrelExecution")
        self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o700)
        stores = os.listdir(os.path.join(state, "snapshots"))
        self.assertEqual(stores, [hashlib.sha256(self.root.encode()).hexdigest() + ".git"])
        listed = subprocess.run(["git", "--git-dir", os.path.join(state, "snapshots", stores[0]), "ls-tree", "-r",
                                 "--name-only", tree], stdout=subprocess.PIPE, check=True).stdout.decode().split()
        self.assertEqual(sorted(listed), [".gitignore", "deleted/inner.txt", "edited.txt", "kept.txt",
                                          "uncommitted.txt"])

    def snapshot_files(self, tree):
        """The snapshot's files, each with its blob id."""
        state = os.path.join(self.home, ".local", "state", "AmbrelExecution", "snapshots")
        store = os.path.join(state, os.listdir(state)[0])
        listed = subprocess.run(["git", "--git-dir", store, "ls-tree", "-r", "-z", tree], stdout=subprocess.PIPE,
                                check=True).stdout.decode()
        return {record.split("\t", 1)[1]: record.split()[2] for record in listed.split("\0") if record}

    def snapshot_blob(self, blob):
        state = os.path.join(self.home, ".local", "state", "AmbrelExecution", "snapshots")
        store = os.path.join(state, os.listdir(state)[0])
        return subprocess.run(["git", "--git-dir", store, "cat-file", "blob", blob], stdout=subprocess.PIPE,
                              check=True).stdout

    def test_a_later_snapshot_holds_every_change_since_the_last_one(self):
        self.worker.call("code_snapshot")
        os.remove(self.path("kept.txt"))
        write(self.path("edited.txt"), "second, longer\n")
        write(self.path("added/new.txt"), "added\n")
        # Tracked by the last snapshot, hidden now: a fresh snapshot would leave it out.
        write(self.path(".gitignore"), "ignored.log\nuncommitted.txt\n")
        large = os.urandom(9 * 1024 * 1024)
        with open(self.path("large.bin"), "wb") as handle:
            handle.write(large)
        tree = self.worker.call("code_snapshot")["tree"]
        names = [".gitignore", "added/new.txt", "deleted/inner.txt", "edited.txt", "large.bin"]
        blobs = git(self.root, "hash-object", "--no-filters", "--", *names).split()
        self.assertEqual(self.snapshot_files(tree), dict(zip(names, blobs)))
        self.assertEqual(self.snapshot_blob(blobs[-1]), large)
        # Nothing changed: the same tree again.
        self.assertEqual(self.worker.call("code_snapshot")["tree"], tree)


if __name__ == "__main__":
    unittest.main()
