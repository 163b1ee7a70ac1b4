"""The local account and relay service as a user starts it: alone, through the program, which
brings it up when its service address is the local one, and through scripts/local-service.sh,
which runs any command beside it.

The service alone runs on a port the system picks; the cases of the program and of the script
need the fixed development port 127.0.0.1:8790 free, and CTest runs them one at a time.
AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the programs of each role; the script reads a
build's CMake cache, so each of its cases writes a small one of its own. Run with Debian's python3.
"""
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
SERVER = TOP / "tools" / "local-service" / "server.js"
STEP = TOP / "scripts" / "local-service.sh"
DEADLINE = 30
PASSWORD = "eight888"
DEVICE = {"installationId": "install-1", "kind": "mac", "name": "Desk", "agreementKey": "a", "signingKey": "s"}
# Never through a proxy of the environment: everything here is on loopback.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(address, method, path, body=None, token=None):
    """One request; gives the status and the decoded answer."""
    request = urllib.request.Request(address + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with OPENER.open(request, timeout=DEADLINE) as response:
            return response.status, json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def listeners(port):
    """The local addresses of the TCP sockets that listen on the port."""
    lines = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    return [line.split()[3] for line in lines]


class Home:
    """A temporary home with its own settings and state folders."""

    def __init__(self):
        self.path = Path(tempfile.mkdtemp(prefix="ambrel-local-service-"))
        self.state = self.path / "state"
        self.config = self.path / "config"

    def environment(self):
        environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        environment.update(HOME=str(self.path), XDG_STATE_HOME=str(self.state), XDG_CONFIG_HOME=str(self.config))
        return environment

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Service:
    """The service started as a user starts it, on a port the system picks."""

    def __init__(self, home):
        self.process = subprocess.Popen(["node", str(SERVER), "--port", "0"], env=home.environment(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pending = b""
        first = self.line()
        self.address = first.split(" listening on ")[1].split()[0]

    def line(self):
        """The next line of its output, waited for."""
        end = time.monotonic() + DEADLINE
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("no line from the service: %r" % self.pending)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the service ended: %r %r" % (self.pending, self.process.stderr.read()))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def code(self, email, purpose="register"):
        """Asks for an e-mail code; gives the code the service printed."""
        self.assert_answer(200, "POST", "/v1/auth/email/code", {"email": email, "purpose": purpose})
        line = self.line()
        prefix = 'E-mail code for "%s" (%s): ' % (email, purpose)
        if not line.startswith(prefix):
            raise AssertionError("unexpected line %r" % line)
        return line[len(prefix):]

    def assert_answer(self, status, method, path, body=None, token=None):
        answer = call(self.address, method, path, body, token)
        if answer[0] != status:
            raise AssertionError("%s %s gave %r, not %d" % (method, path, answer, status))
        return answer[1]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(DEADLINE)
        self.process.stdout.close()
        self.process.stderr.close()


class ServiceAlone(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)

    def start(self):
        service = Service(self.home)
        self.addCleanup(lambda: service.process.poll() is not None or service.stop())
        return service

    def test_a_restart_keeps_the_account_and_its_sign_in(self):
        service = self.start()
        self.assertTrue(service.address.startswith("http://127.0.0.1:"), service.address)
        # The tests' control API is not there without --test.
        service.assert_answer(404, "GET", "/_fake/requests")
        service.assert_answer(404, "POST", "/_fake/accounts", {"email": "x@example.com", "password": PASSWORD})
        # Nor does it take an Apple identity token that it has no means to check.
        apple = service.assert_answer(422, "POST", "/v1/auth/apple",
                                      {"identityToken": "anyone", "nonce": "n", "device": DEVICE})
        self.assertEqual(apple["error"]["code"], "apple_unavailable")

        code = service.code("new@example.com")
        wrong = "000000" if code != "000000" else "111111"
        registration = {"email": "new@example.com", "password": PASSWORD, "device": DEVICE}
        refused = service.assert_answer(400, "POST", "/v1/auth/register", dict(registration, code=wrong))
        self.assertEqual(refused["error"]["code"], "invalid_code")
        signed_in = service.assert_answer(200, "POST", "/v1/auth/register", dict(registration, code=code))
        token = signed_in["tokens"]["accessToken"]
        service.stop()

        state = self.home.state / "ambrel-local-service"
        document = (state / "state.json").read_text()
        self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(state / "state.json").st_mode), 0o600)
        self.assertEqual(os.listdir(state), ["state.json"])
        for secret in (PASSWORD, token, signed_in["tokens"]["refreshToken"]):
            self.assertNotIn(secret, document)

        again = self.start()
        self.assertEqual(again.assert_answer(200, "GET", "/v1/me", token=token)["email"], "new@example.com")
        again.assert_answer(401, "POST", "/v1/auth/login", {"email": "new@example.com", "password": "wrong-one",
                                                            "device": DEVICE})
        login = again.assert_answer(200, "POST", "/v1/auth/login",
                                    {"email": "new@example.com", "password": PASSWORD, "device": DEVICE})
        self.assertEqual((login["user"]["id"], login["device"]["id"]), (signed_in["user"]["id"], signed_in["device"]["id"]))

    def test_an_unreadable_state_file_stops_the_start_and_stays(self):
        state = self.home.state / "ambrel-local-service" / "state.json"
        state.parent.mkdir(parents=True)
        state.write_text('{"version": 1, "accounts": [')
        process = subprocess.run(["node", str(SERVER), "--port", "0"], env=self.home.environment(),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(process.returncode, 1)
        self.assertIn(str(state), process.stderr)
        self.assertEqual(state.read_text(), '{"version": 1, "accounts": [')


class RunStep(unittest.TestCase):
    """The run command's service step around a probe command instead of the program."""

    def setUp(self):
        if listeners(8790):
            self.fail("127.0.0.1:8790 is in use; these cases need it free")
        self.home = Home()
        self.addCleanup(self.home.remove)

    def step(self, cache, defaults=None, probe="ss -ltnH 'sport = :8790'"):
        """Runs the step for a build with these cache lines and a settings file {folder: defaults};
        gives the finished step, whose probe ran in place of the program."""
        build = self.home.path / "build"
        build.mkdir(exist_ok=True)
        (build / "CMakeCache.txt").write_text("".join(line + "\n" for line in cache))
        for folder, values in (defaults or {}).items():
            (self.home.config / folder).mkdir(parents=True, exist_ok=True)
            (self.home.config / folder / "defaults.json").write_text(json.dumps(values))
        finished = subprocess.run(["bash", str(STEP), str(build), "--", "bash", "-c", probe],
                                  env=self.home.environment(), stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=DEADLINE * 2)
        self.assertEqual(listeners(8790), [], "the service outlived the step")
        return finished

    def test_an_address_of_its_own_starts_nothing(self):
        elsewhere = "http://127.0.0.1:9"
        cases = [
            ("the user default", ["AMBREL_MAC_ROLE:STRING=client"], {"AmbrelClient": {"serverURL": elsewhere}}),
            ("the build setting", ["AMBREL_SERVER_URL:STRING=" + elsewhere], None),
            ("the Proxy role's user default", ["AMBREL_MAC_ROLE:STRING=proxy"], {"Ambrel": {"serverURL": elsewhere}}),
        ]
        for name, cache, defaults in cases:
            with self.subTest(name):
                finished = self.step(cache, defaults)
                self.assertEqual(finished.returncode, 0, finished.stderr)
                self.assertEqual(finished.stdout, "")

    def test_starts_the_service_on_loopback_only_shares_it_and_stops_it_after(self):
        # The other role's address is not this build's; a second step inside the first uses
        # the running service; the probe's status is the step's.
        probe = "ss -ltnH 'sport = :8790'; bash %s %s -- true; exit 7" % (STEP, self.home.path / "build")
        finished = self.step(["AMBREL_MAC_ROLE:STRING=client"], {"Ambrel": {"serverURL": "http://127.0.0.1:9"}}, probe)
        self.assertEqual(finished.returncode, 7, finished.stderr)
        lines = finished.stdout.splitlines()
        self.assertTrue(lines[0].startswith("No service address is set: starting the local service"), lines)
        self.assertTrue(lines[1].startswith("Ambrel's local service is listening on http://127.0.0.1:8790"), lines)
        listening = [line.split()[3] for line in lines if line.startswith("LISTEN")]
        self.assertEqual(listening, ["127.0.0.1:8790"])
        self.assertEqual(lines[-1], "Using the local service already running at http://127.0.0.1:8790.")


class Program:
    """The headless program in a home of its own, its console on pipes."""

    def __init__(self, executable, home, defaults=None, config_folder="AmbrelClient", path=None):
        (home.config / config_folder).mkdir(parents=True, exist_ok=True)
        (home.config / config_folder / "defaults.json").write_text(
            json.dumps(dict({"SecretStorage": "files"}, **(defaults or {}))))
        environment = home.environment()
        environment["XDG_DATA_HOME"] = str(home.path / "data")
        environment.pop("AMBREL_NO_LOCAL_SERVICE", None)
        if path is not None:
            environment["PATH"] = path
        self.process = subprocess.Popen([executable, "--headless"], env=environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self.pending = b""

    def wait_line(self, start):
        """The first line of standard output that begins with `start`, waited for."""
        end = time.monotonic() + DEADLINE
        while True:
            for line in self.lines:
                if line.startswith(start):
                    return line
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("no line %r in %r" % (start, self.lines))
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the program ended before a line %r: %r" % (start, self.lines))
            self.pending += chunk
            *complete, self.pending = self.pending.split(b"\n")
            self.lines += [line.decode() for line in complete]

    def quit(self):
        """Ends the program as the end of its input does; gives the rest of its output."""
        rest, _ = self.process.communicate(timeout=DEADLINE)
        self.lines += (self.pending + rest).decode().splitlines()
        return self.lines


class ProgramStart(unittest.TestCase):
    """The program bringing up the local service itself, on the fixed development port."""

    STARTING = "No service address is set: starting the local service"
    USING = "Using the local service already running at http://127.0.0.1:8790."

    def setUp(self):
        if listeners(8790):
            self.fail("127.0.0.1:8790 is in use; these cases need it free")
        self.homes = []

    def home(self):
        home = Home()
        self.addCleanup(home.remove)
        return home

    def run_program(self, executable, home, **options):
        program = Program(executable, home, **options)
        self.addCleanup(lambda: program.process.poll() is not None or program.process.kill())
        return program

    def test_starts_nothing_for_another_address_or_without_node(self):
        cases = [
            ("the user default", os.environ["AMBREL_CLIENT_PROGRAM"], {"serverURL": "http://127.0.0.1:9"},
             "AmbrelClient", None, None),
            ("the Proxy role's user default", os.environ["AMBREL_PROXY_PROGRAM"],
             {"serverURL": "http://localhost:8790"}, "Ambrel", None, None),
            ("no Node.js", os.environ["AMBREL_CLIENT_PROGRAM"], None, "AmbrelClient", "/nowhere",
             "The local service needs Node.js (the nodejs package); going on without it."),
        ]
        for name, executable, defaults, folder, path, said in cases:
            with self.subTest(name):
                home = self.home()
                program = self.run_program(executable, home, defaults=defaults, config_folder=folder, path=path)
                program.wait_line("auth signed-out")
                lines = program.quit()
                self.assertEqual(program.process.returncode, 0, lines)
                self.assertEqual([line for line in lines if "local service" in line], [said] if said else [])
                self.assertFalse((home.state / "ambrel-local-service").exists())

    def test_starts_the_service_shares_it_and_stops_it_with_its_last_user(self):
        client_home, proxy_home = self.home(), self.home()
        client = self.run_program(os.environ["AMBREL_CLIENT_PROGRAM"], client_home)
        client.wait_line(self.STARTING)
        client.wait_line("Ambrel's local service is listening on http://127.0.0.1:8790 ")
        client.wait_line("auth signed-out")
        self.assertEqual(listeners(8790), ["127.0.0.1:8790"])
        # A Proxy of another home uses the same service, and both hear its e-mail codes.
        proxy = self.run_program(os.environ["AMBREL_PROXY_PROGRAM"], proxy_home)
        proxy.wait_line(self.USING)
        self.assertEqual(call("http://127.0.0.1:8790", "POST", "/v1/auth/email/code",
                              {"email": "new@example.com", "purpose": "register"})[0], 200)
        for program in (client, proxy):
            program.wait_line('E-mail code for "new@example.com" (register): ')
        client.quit()
        self.assertEqual(client.process.returncode, 0)
        self.assertEqual(listeners(8790), ["127.0.0.1:8790"], "the service stopped while the Proxy used it")
        proxy.quit()
        # Named with its process, since a service of another program's tests looks the same.
        holders = subprocess.run(["ss", "-ltnpH", "sport = :8790"], capture_output=True, text=True).stdout
        self.assertEqual(listeners(8790), [], "the service outlived its last user: " + holders)
        self.assertFalse((client_home.state / "ambrel-local-service" / "service.json").exists())

    def test_goes_on_without_a_service_when_another_program_holds_the_port(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 8790))
        holder.listen()
        self.addCleanup(holder.close)
        program = self.run_program(os.environ["AMBREL_CLIENT_PROGRAM"], self.home())
        program.wait_line("Port 8790 of 127.0.0.1 is taken by another program; stop it, or set a service address "
                          "in Ambrel's settings.")
        program.wait_line("auth signed-out")
        program.quit()
        self.assertEqual(program.process.returncode, 0)


if __name__ == "__main__":
    unittest.main()
