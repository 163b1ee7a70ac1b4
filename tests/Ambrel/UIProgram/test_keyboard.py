"""The windows by keyboard alone, from outside: where each screen starts, and a Tab cycle
through the sign-in screen, the local workspace, the session search and the settings window in
which every stop has a name and none is a bare scroll area.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import os
import tempfile
import time
import unittest
from pathlib import Path

from ui_harness import Desktop, end_case, WindowedProgram, artifact_path, wait_until

import ambrel_program

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
# More stops than any screen has: a cycle that does not come round by then is a trap.
MOST_STOPS = 60


class KeyboardWalk(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="ambrel-keyboard-"))
        self.desktop = Desktop(size=(1600, 1000)).__enter__()
        self.fake = ambrel_program.FakeService()
        await self.fake.start()
        self.program = WindowedProgram(self.desktop, os.environ["AMBREL_CLIENT_PROGRAM"], "client",
                                       self.folder / "home")
        self.program.store_defaults({"serverURL": self.fake.address, "SecretStorage": "files",
                                     "AmbrelClientExecutionMode": "local"})

    async def asyncTearDown(self):
        await self.program.kill_all()
        await self.fake.stop()
        end_case(self, self.desktop, self.folder)

    def focused(self):
        return self.desktop.atspi.focused(self.program)

    def wait_focus(self, role, name):
        return wait_until(lambda: self.focused() == (role, name) or None,
                          what="the focus on %s %r, not %r" % (role, name, self.focused()))

    def press(self, window, *keys):
        self.desktop.xdotool("windowactivate", "--sync", str(window), "key", "--clearmodifiers", *keys)

    def tab_cycle(self, window):
        """The stops that Tab goes through from the focus of the moment until it comes back to
        it, as (role, name)."""
        first = wait_until(self.focused, what="a focus in the window")
        stops = [first]
        for _ in range(MOST_STOPS):
            before = stops[-1]
            self.press(window, "Tab")
            # The focus moves on the program's next turn; a one-stop cycle stays put.
            deadline = time.monotonic() + 3
            now = self.focused()
            while now == before and time.monotonic() < deadline:
                time.sleep(0.1)
                now = self.focused()
            if now == first:
                return stops
            stops.append(now)
        self.fail("Tab did not come back to %r within %d stops: %r" % (first, MOST_STOPS, stops))

    def check_stops(self, screen, stops):
        for stop in stops:
            self.assertIsNotNone(stop, "%s: a stop that assistive tools do not see in %r" % (screen, stops))
            role, name = stop
            self.assertTrue(name and name.strip(), "%s: an unnamed %s stop in %r" % (screen, role, stops))
            self.assertNotIn(role, ("scroll pane", "viewport", "filler", "panel"),
                             "%s: Tab stops on a container: %r" % (screen, stops))
        self.assertGreater(len(stops), 1, "%s: one stop only" % screen)

    async def test_tabs_through_the_main_screens_with_named_stops(self):
        program = self.program
        self.fake.control("accounts", {"email": EMAIL, "password": PASSWORD})
        await program.start()
        await program.wait_line("auth signed-out")
        window = program.window("Ambrel")
        self.desktop.xdotool("windowactivate", "--sync", str(window))
        self.wait_focus("text", "Email")
        self.check_stops("sign-in", self.tab_cycle(window))

        await program.send("sign-in " + EMAIL)
        await program.send(PASSWORD)
        await program.wait_line("auth signed-in")
        window = program.window("New Session")
        self.desktop.atspi.find("push button", "Projects", program)
        self.desktop.xdotool("windowactivate", "--sync", str(window))
        workspace = self.tab_cycle(window)
        self.check_stops("workspace", workspace)
        for name in ("New Session", "Projects", "Settings", "More Actions"):
            self.assertIn(name, [stop[1] for stop in workspace])
        self.desktop.screenshot(artifact_path("keyboard-workspace.png"))

        # The search sheet starts in its field and Escape closes it.
        self.press(window, "ctrl+k")
        self.wait_focus("text", "Search conversations")
        self.press(window, "Escape")
        self.desktop.atspi.wait_gone("text", "Search conversations", program)

        program.open_settings("New Session")
        settings = program.window("Account")
        self.check_stops("settings", self.tab_cycle(settings))
        self.desktop.screenshot(artifact_path("keyboard-settings.png"))


if __name__ == "__main__":
    unittest.main()
