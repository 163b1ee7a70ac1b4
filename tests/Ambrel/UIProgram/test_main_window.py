"""The main window of a signed-in local Client from outside: the sidebar's controls, a new
group written to host.json, and the session search on Ctrl+K.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from ui_harness import Desktop, end_case, WindowedProgram, artifact_path, wait_until

import ambrel_program

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"


class Sidebar(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="ambrel-main-window-"))
        self.desktop = Desktop(color_scheme=2, size=(1600, 1000)).__enter__()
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

    def find(self, role, name):
        return self.desktop.atspi.find(role, name, self.program)

    def groups(self):
        host = self.program.data_root / "host.json"
        return self.program.host_config(".groups // []") if host.exists() else []

    async def test_names_a_new_group_and_searches_sessions(self):
        program, atspi = self.program, self.desktop.atspi
        self.fake.control("accounts", {"email": EMAIL, "password": PASSWORD})
        await program.start()
        await program.wait_line("auth signed-out")
        await program.send("sign-in " + EMAIL)
        await program.send(PASSWORD)
        await program.wait_line("auth signed-in")
        for name in ("New Session", "Home", "Projects", "Explore"):
            self.find("push button", name)
        self.desktop.screenshot(artifact_path("main-window-sidebar.png"))

        # The keys below go to the active window.
        self.desktop.xdotool("windowactivate", "--sync", str(program.window("New Session")))
        menu_button = self.find("push button", "…")
        self.assertEqual(atspi.description(menu_button), "New group, import sessions")
        x, y = atspi.center(menu_button)
        self.desktop.move_pointer(x, y)
        self.desktop.xdotool("click", "1")
        # Popup menus are outside the application's accessible tree: the open menu, found by
        # its window, is driven with the keys; "New Group…" follows "Create Project…".
        self.program.window("New group, import sessions", visible=True)
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Return")
        atspi.set_text(self.find("text", "Group name"), "  Alpha  ")
        atspi.press(self.find("push button", "OK"))
        groups = wait_until(self.groups, what="the group in host.json")
        self.assertEqual(program.host_config(".groups[0].name"), "Alpha")
        self.assertRegex(program.host_config(".groups[0].id"), r"^[0-9a-f-]{36}$")
        self.assertEqual(len(groups), 1)

        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+k")
        self.find("label", "Search sessions")
        self.desktop.screenshot(artifact_path("main-window-search.png"))
        self.desktop.xdotool("key", "--clearmodifiers", "Escape")
        atspi.wait_gone("label", "Search sessions", program)


if __name__ == "__main__":
    unittest.main()
