"""The main window of a signed-in local Client from outside: the sidebar's controls, a new
group written to host.json, and the session search on Ctrl+K.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"


class Sidebar(WindowedCase):
    folder_prefix = "ambrel-main-window-"
    email = EMAIL

    def groups(self):
        host = self.program.data_root / "host.json"
        return self.program.host_config(".groups // []") if host.exists() else []

    async def test_names_a_new_group_and_searches_sessions(self):
        program, atspi = self.program, self.desktop.atspi
        self.add_account()
        await self.sign_in(until="auth signed-in")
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
