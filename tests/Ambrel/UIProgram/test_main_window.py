"""The main window of a signed-in local Client from outside: the sidebar's controls, a new
group written to host.json, the session search on Ctrl+K, and its sheets, folder chooser and
alerts inside the window in the light and the dark appearance.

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


class Chrome(WindowedCase):
    """Sheets, the folder chooser over a sheet, the About box and an alert each show as a card
    inside their window, drawn in the appearance of the moment; Escape closes the top one."""
    folder_prefix = "ambrel-chrome-"
    email = EMAIL
    colour_scheme = 2
    LIGHT, DARK = (255, 255, 255), (22, 22, 22)

    def card_inside(self, sheet, window, name):
        """Asserts that the sheet lies within its window, which the window manager does not list
        as a window of its own; gives a point on the card's bare edge."""
        x, y, width, height = self.desktop.atspi.extents(sheet)
        wx, wy, wwidth, wheight = self.desktop.atspi.extents(window)
        self.assertTrue(wx <= x and wy <= y and x + width <= wx + wwidth and y + height <= wy + wheight,
                        (name, (x, y, width, height), (wx, wy, wwidth, wheight)))
        self.assertFalse(self.program.shows(name), name)
        return x + 6, y + height // 2

    async def test_sheets_the_chooser_and_alerts_inside_the_window_in_light_and_dark(self):
        atspi, desktop = self.desktop.atspi, self.desktop
        (self.program.home / "Documents" / "api").mkdir(parents=True)
        self.add_account()
        await self.sign_in_and_activate("New Session")
        main = atspi.find("frame", "New Session", self.program)
        desktop.screenshot(artifact_path("chrome-main-light.png"))

        self.program.popup(lambda: self.click(self.find("push button", "\u2026")))
        desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        create = self.program.sheet("Create project")
        self.card_inside(create, main, "Create project")
        atspi.press(self.find("push button", "Add a folder on this computer"))
        chooser = self.program.sheet("Choose a project folder, or click New Folder to create one")
        edge = self.card_inside(chooser, main, "Choose a project folder, or click New Folder to create one")
        atspi.find("list item", "api", self.program, showing=True)
        wait_until(lambda: desktop.pixel(*edge) == self.LIGHT, what="the light chooser")
        desktop.screenshot(artifact_path("chrome-chooser-light.png"))

        desktop.set_color_scheme(1)
        wait_until(lambda: desktop.pixel(*edge) == self.DARK, what="the dark chooser")
        desktop.screenshot(artifact_path("chrome-chooser-dark.png"))
        desktop.xdotool("key", "--clearmodifiers", "Escape")
        atspi.wait_gone("text", "Folder path", self.program)
        self.assertTrue(atspi.showing("dialog", "Create project", self.program))
        desktop.screenshot(artifact_path("chrome-sheet-dark.png"))
        desktop.xdotool("key", "--clearmodifiers", "Escape")
        atspi.wait_gone("dialog", "Create project", self.program)
        desktop.screenshot(artifact_path("chrome-main-dark.png"))

        desktop.xdotool("key", "--clearmodifiers", "alt+h")
        desktop.xdotool("key", "--clearmodifiers", "Return")
        about = self.program.sheet("About Ambrel")
        self.card_inside(about, main, "About Ambrel")
        desktop.screenshot(artifact_path("chrome-about-dark.png"))
        desktop.xdotool("key", "--clearmodifiers", "Escape")
        atspi.wait_gone("dialog", "About Ambrel", self.program)

        self.program.open_settings("New Session")
        atspi.press(atspi.find("push button", "Sign Out", self.program, showing=True))
        alert = self.program.sheet("Sign out of Ambrel?", role="alert")
        self.card_inside(alert, atspi.find("frame", "Account", self.program), "Sign out of Ambrel?")
        desktop.screenshot(artifact_path("chrome-alert-dark.png"))
        atspi.press(atspi.find("push button", "Cancel", self.program, showing=True))
        atspi.wait_gone("alert", "Sign out of Ambrel?", self.program)


if __name__ == "__main__":
    unittest.main()
