"""The program started the way the run command starts it, on a fresh home: its service step
brings up the local account and relay service, and a new user signs up through the window with
the e-mail code that the service prints.

Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role and AMBREL_BUILD_DIR the build it belongs to. Needs 127.0.0.1:8790 free, where the
program looks for its service when none is set.
"""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from ui_harness import Desktop, WindowedProgram, artifact_path, end_case, wait_until

STEP = Path(__file__).resolve().parents[3] / "scripts" / "local-service.sh"
EMAIL = "new@example.com"
PASSWORD = "eight888"
CHOOSER_TITLE = "How would you like to use Ambrel?"


def listeners(port):
    lines = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    return [line.split()[3] for line in lines]


class RunCommandProgram(WindowedProgram):
    """The program behind the run command's service step, which shares its standard output."""

    def __init__(self, desktop, home):
        super().__init__(desktop, "bash", "client", home)
        self.program = os.environ["AMBREL_CLIENT_PROGRAM"]
        self.arguments = (str(STEP), os.environ["AMBREL_BUILD_DIR"], "--", self.program, "--console")

    @property
    def pid(self):
        """The program's own process, the step's child, which a restart in place keeps."""
        def child():
            step = self.process.pid
            for pid in Path("/proc/%d/task/%d/children" % (step, step)).read_text().split():
                try:
                    if os.readlink("/proc/%s/exe" % pid) == os.path.realpath(self.program):
                        return int(pid)
                except OSError:
                    continue
            return None
        return wait_until(child, what="the program behind the step")


class FreshHome(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        if listeners(8790):
            self.fail("127.0.0.1:8790 is in use; this case needs it free")
        self.folder = Path(tempfile.mkdtemp(prefix="ambrel-run-command-"))
        self.desktop = Desktop(size=(1600, 1000)).__enter__()
        (self.folder / "home").mkdir()
        self.program = RunCommandProgram(self.desktop, self.folder / "home")

    async def asyncTearDown(self):
        await self.program.kill_all()
        end_case(self, self.desktop, self.folder)

    def find(self, role, name):
        return self.desktop.atspi.find(role, name, self.program)

    def type_into(self, role, name, text):
        self.desktop.atspi.set_text(self.find(role, name), text)

    async def test_signs_up_with_the_printed_code_and_reaches_the_main_window(self):
        program, atspi = self.program, self.desktop.atspi
        await program.start()
        await program.wait_line("No service address is set: starting the local service")
        await program.wait_line("Ambrel's local service is listening on http://127.0.0.1:8790 ")
        await program.wait_line("auth signed-out")
        self.assertEqual(listeners(8790), ["127.0.0.1:8790"])

        atspi.press(self.find("push button", "Sign Up"))
        self.type_into("text", "Email", EMAIL)
        self.type_into("password text", "Password (at least 8 characters)", PASSWORD)
        atspi.press(self.find("push button", "Get Code"))
        _, line = await program.wait_line('E-mail code for "%s" (register): ' % EMAIL)
        self.type_into("text", "Email code", line.rsplit(" ", 1)[1])
        self.desktop.screenshot(artifact_path("run-command-sign-up.png"))
        atspi.press(self.find("push button", "Create Account"))

        self.find("label", CHOOSER_TITLE)
        restarted_from = len(program.lines)
        atspi.press(self.find("push button", "Use Local Agents"))
        continuing = self.find("push button", "Continue")
        wait_until(lambda: "sensitive" in atspi.states(continuing), what="Continue to be sensitive")
        atspi.press(continuing)
        await program.wait_line("auth signed-in", after=restarted_from)
        await program.wait_line("connection connected", after=restarted_from)
        self.find("frame", "New Session")
        self.desktop.screenshot(artifact_path("run-command-main-window.png"))
        # The service keeps the account where the state folder of this home is.
        self.assertIn(EMAIL, (program.home / "state" / "ambrel-local-service" / "state.json").read_text())


if __name__ == "__main__":
    unittest.main()
