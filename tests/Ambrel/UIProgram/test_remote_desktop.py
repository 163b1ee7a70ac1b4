"""The Proxy's desktop in the Client's window, from outside: choosing the Proxy's display, watching
it and driving it with the mouse and keys, and losing control when the Client's program is no
longer in front.

The two programs of the workspace case, joined and trusted: the Proxy headless on an X display of
its own, with openbox and an xterm running sh in a temporary folder; the Client windowed in Proxy
mode on the test's desktop. Run by CTest with Debian's python3.
"""
import subprocess
import unittest

from test_client_workspace import ClientWorkspaceCase
from ui_harness import Desktop, artifact_path, wait_until

PROXY_SCREEN = (1024, 768)
TERMINAL_TITLE = "shell"
CONNECTING = "Connecting to the remote desktop\u2026"


class RemoteDesktop(ClientWorkspaceCase):
    async def asyncSetUp(self):
        # Ended last, after the programs that show on it.
        self.screen = Desktop(size=PROXY_SCREEN).__enter__()
        self.addCleanup(self.screen.__exit__, None, None, None)
        await super().asyncSetUp()
        self.proxy.extra_environment = {"DISPLAY": self.screen.display}
        self.work = self.folder / "work"
        self.work.mkdir()
        self.screen.launch(["xterm", "-T", TERMINAL_TITLE, "-geometry", "80x24+160+120",
                            "-e", "sh", "-c", 'cd "$0" && exec sh', str(self.work)])
        self.terminal = int(wait_until(lambda: self.search(self.screen, TERMINAL_TITLE), what="the Proxy's xterm"))

    @staticmethod
    def search(desktop, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=desktop.base_environment, capture_output=True, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def proxy_pointer(self):
        fields = dict(part.split(":") for part in self.screen.xdotool("getmouselocation").split())
        return int(fields["x"]), int(fields["y"])

    def terminal_centre(self):
        geometry = self.screen.xdotool("getwindowgeometry", "--shell", self.terminal)
        fields = dict(line.split("=") for line in geometry.split())
        return (int(fields["X"]) + int(fields["WIDTH"]) // 2, int(fields["Y"]) + int(fields["HEIGHT"]) // 2)

    def on_picture(self, surface, point):
        """The point of the Client's screen that shows that point of the Proxy's screen."""
        x, y, width, height = self.desktop.atspi.extents(surface)
        scale = min(width / PROXY_SCREEN[0], height / PROXY_SCREEN[1])
        left = x + (width - PROXY_SCREEN[0] * scale) / 2
        top = y + (height - PROXY_SCREEN[1] * scale) / 2
        return round(left + point[0] * scale), round(top + point[1] * scale)

    def click_at(self, point):
        self.desktop.xdotool("mousemove", "--sync", point[0], point[1], "click", "1")

    def enabled(self, accessible):
        return "enabled" in self.desktop.atspi.states(accessible)

    async def test_views_and_drives_the_proxy_display_until_another_window_comes_forward(self):
        await self.join_and_trust()
        self.find("push button", "Refresh Proxy")
        self.press("push button", "Desktop")

        terminal_row = "XTerm \u00b7 " + TERMINAL_TITLE
        self.find("push button", terminal_row)
        rows = self.desktop.atspi.children(self.find("filler", "Displays and windows"))
        self.assertEqual(len(rows), 2, rows)
        self.assertEqual([role for role, _ in rows], ["push button", "push button"])
        self.assertNotIn("\u00b7", rows[0][1])
        self.assertEqual(rows[1][1], terminal_row)
        self.desktop.screenshot(artifact_path("remote-desktop-chooser.png"))

        self.press("push button", rows[0][1])
        self.desktop.atspi.wait_gone("label", CONNECTING, self.client)
        self.find("label", "Remote Control Connected")
        surface = self.find("filler", "Remote screen")

        x, y, width, height = self.desktop.atspi.extents(surface)
        self.click_at((x + width // 2, y + height // 2))
        centre = (PROXY_SCREEN[0] // 2, PROXY_SCREEN[1] // 2)

        def pointer_at_centre():
            px, py = self.proxy_pointer()
            return abs(px - centre[0]) <= 2 and abs(py - centre[1]) <= 2
        wait_until(pointer_at_centre, what="the Proxy's pointer at the middle of its screen")

        self.click_at(self.on_picture(surface, self.terminal_centre()))
        self.desktop.xdotool("type", "--delay", "60", "echo ok > f")
        self.desktop.xdotool("key", "Return")
        result = self.work / "f"
        wait_until(lambda: result.exists() and result.read_text() == "ok\n", what="the file the typed command wrote")
        self.desktop.screenshot(artifact_path("remote-desktop-controlling.png"))
        self.screen.screenshot(artifact_path("remote-desktop-proxy-screen.png"))

        other = self.desktop.launch(["xterm", "-T", "other"])
        window = wait_until(lambda: self.search(self.desktop, "other"), what="another window on the Client's display")
        self.desktop.xdotool("windowactivate", "--sync", window)
        self.find("label", "View Only")
        self.assertFalse(self.enabled(self.find("push button", "Send Text")))
        other.stop()
        self.desktop.screenshot(artifact_path("remote-desktop-view-only.png"))


if __name__ == "__main__":
    unittest.main()
