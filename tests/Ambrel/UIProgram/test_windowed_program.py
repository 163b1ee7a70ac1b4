"""The windowed program from outside: its main window, its menus, its tray icon, a second start
and quitting, and the main window fitted to a small screen at twice the scale.

Each case runs the program built in this tree on a desktop of its own (ui_harness.Desktop),
against the fake account and relay service, with a tray host only where it says so. Run by CTest
with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the Client role.
"""
import asyncio
import json
import subprocess
import unittest
import uuid

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase

import ambrel_program
import relay_peer

PASSWORD = "correct horse battery"
FILE_ITEMS = ["New Session", "Pair New Device", "Settings…", "Close Window", "Quit Ambrel"]
TRAY_COMMANDS = ["Open Ambrel", "Pair New Device", "Settings…", "Quit Ambrel"]
# The palette's warning colour in the light appearance, which the waiting glyph is drawn in.
WARNING = (122, 90, 0)
# How long quitting may take, the model's shutdown included.
QUIT_LIMIT = 5


def colours(pixmaps):
    """The opaque colours of a tray item's pixmaps."""
    return {pixel[1:] for _, _, pixels in pixmaps for pixel in pixels if pixel[0] == 255}


class WindowedProgramCase(WindowedCase):
    folder_prefix = "ambrel-windowed-"
    # Light, as the tray's colours expect.
    colour_scheme = 2

    async def start_with_main_window(self):
        await self.program.start()
        return self.desktop.atspi.find("frame", "Ambrel", self.program)

    def active_window(self):
        return int(self.desktop.xdotool("getactivewindow").strip())


class MainWindow(WindowedProgramCase):
    async def test_opens_closes_and_comes_back_on_a_second_start(self):
        program, desktop = self.program, self.desktop
        await self.start_with_main_window()
        window = program.window("Ambrel")
        geometry = desktop.xdotool("getwindowgeometry", window)
        self.assertIn("Geometry: 1180x760", geometry)
        file_entry = desktop.atspi.find("menu item", "File", program)
        file_menu = desktop.atspi.child(file_entry, 0)
        items = [name for role, name in desktop.atspi.children(file_menu) if role == "menu item"]
        self.assertEqual(items, FILE_ITEMS)
        desktop.screenshot(artifact_path("windowed-main-window.png"))

        wait_until(lambda: self.active_window() == window, what="the main window to be active")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+w")
        desktop.atspi.wait_gone("frame", "Ambrel", program)
        self.assertIsNone(program.process.returncode)

        second = program.start_again("--headless")
        self.assertEqual((second.returncode, second.stdout, second.stderr),
                         (0, "Ambrel is already running: it was asked to show its window.\n", ""))
        desktop.atspi.find("frame", "Ambrel", program)
        reopened = program.window("Ambrel")
        wait_until(lambda: self.active_window() == reopened, what="the reopened window to be active")
        self.assertIsNone(program.process.returncode)
        # A tray host that comes later gets the icon.
        tray = desktop.start_tray()
        wait_until(lambda: len(tray.items()) == 1, what="the tray item")
        self.assertEqual(tray.menu_labels(), ["Ambrel Client · Offline", *TRAY_COMMANDS])
        # Without its tray and with no window, the program shows its main window again.
        desktop.xdotool("key", "--clearmodifiers", "ctrl+w")
        desktop.atspi.wait_gone("frame", "Ambrel", program)
        tray.stop()
        desktop.atspi.find("frame", "Ambrel", program)
        # A quit signal takes the same road as the menu.
        self.assertEqual(await program.terminate(), 0)


class ScaledScreen(WindowedProgramCase):
    """At twice the scale a 2560×1440 screen holds 1280×720 logical pixels, less than the main
    window's opening size: the window opens fitted to the screen, its frame on it, and so do
    the pairing window and Settings. A Proxy's pairing window, with its connection code above
    the QR code, is taller than the screen holds."""
    screen_size = (2560, 1440)
    role = "proxy"

    def framed(self, window):
        """The window's frame once the window manager has put one round it."""
        wait_until(lambda: "_NET_FRAME_EXTENTS(CARDINAL)" in subprocess.run(
            ["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], env=self.desktop.base_environment,
            capture_output=True, text=True, timeout=20).stdout, what="the window framed")
        return wait_until(lambda: self.frame(window), what="the frame's place")

    @staticmethod
    def on_screen(frame):
        x, y, width, height = frame
        return x >= 0 and y >= 0 and x + width <= 2560 and y + height <= 1440

    def assert_on_screen(self, frame):
        self.assertTrue(self.on_screen(frame), "frame %dx%d at %d,%d" % (frame[2], frame[3], frame[0], frame[1]))

    def fitted(self, window):
        """The frame of a window whose content may still be growing, once it is on the screen."""
        self.framed(window)
        frame = None

        def fits():
            nonlocal frame
            frame = self.frame(window)
            return self.on_screen(frame)
        try:
            wait_until(fits, what="the frame on the screen")
        except AssertionError:
            self.assert_on_screen(frame)
        return frame

    def frame(self, window):
        """The window's frame on the screen: x, y, width, height."""
        info = self.desktop.xdotool("getwindowgeometry", window)
        x, y = (int(value) for value in info.split("Position: ")[1].split()[0].split(","))
        width, height = (int(value) for value in info.split("Geometry: ")[1].split()[0].split("x"))
        extents = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], env=self.desktop.base_environment,
                                 capture_output=True, text=True, check=True, timeout=20).stdout
        left, right, top, bottom = (int(value) for value in extents.split("=")[1].split(","))
        return x - left, y - top, width + left + right, height + top + bottom

    async def test_the_main_window_fits_the_screen(self):
        self.program.extra_environment["QT_SCALE_FACTOR"] = "2"
        await self.start_with_main_window()
        window = self.program.window("Ambrel")
        x, y, width, height = self.framed(window)
        print("frame %dx%d at %d,%d on a 2560x1440 screen at scale 2" % (width, height, x, y))
        self.assert_on_screen((x, y, width, height))
        # Near the whole height: the window was fitted, not shrunk to a corner.
        self.assertGreater(height, 1200)
        # The menus are on the screen, where a click reaches them.
        file_entry = self.desktop.atspi.find("menu item", "File", self.program)
        _, menu_y, _, _ = self.desktop.atspi.extents(file_entry)
        self.assertGreaterEqual(menu_y, 0)
        self.desktop.screenshot(artifact_path("windowed-scaled-screen.png"))
        self.screenshot_in(1, "windowed-scaled-screen-dark.png", self.inside(window))
        self.desktop.set_color_scheme(2)

        # Signed in, the pairing window shows its tallest page, the QR code.
        self.add_account()
        await self.program.wait_line("auth signed-out")
        await self.program.send("sign-in " + self.email)
        await self.program.send(self.password)
        await self.program.wait_line("connection connected")
        self.desktop.atspi.press(self.desktop.atspi.find("menu item", "Pair New Device", self.program))
        self.desktop.atspi.find("frame", "Pair New Device", self.program)
        wait_until(lambda: not self.desktop.atspi.showing("progress bar", "Waiting for a pairing code", self.program),
                   what="the pairing code")
        pairing = self.program.window("Pair New Device")
        frame = self.fitted(pairing)
        print("pairing frame %dx%d at %d,%d" % (frame[2], frame[3], frame[0], frame[1]))
        self.assert_on_screen(frame)
        self.screenshot_in(2, "windowed-scaled-pairing.png", self.inside(pairing))
        self.screenshot_in(1, "windowed-scaled-pairing-dark.png", self.inside(pairing))
        self.desktop.xdotool("windowactivate", "--sync", str(pairing), "key", "--clearmodifiers", "Escape")
        wait_until(lambda: not self.program.shows("Pair New Device"), what="the pairing window closed")

        self.program.open_settings()
        settings = self.program.window("Account")
        frame = self.fitted(settings)
        print("settings frame %dx%d at %d,%d" % (frame[2], frame[3], frame[0], frame[1]))
        self.assert_on_screen(frame)
        self.screenshot_in(1, "windowed-scaled-settings-dark.png", self.inside(settings))
        self.screenshot_in(2, "windowed-scaled-settings.png", self.inside(settings))


class Tray(WindowedProgramCase):
    tray = True
    # A phone reaches the agents of a Proxy through its Client Mac; a Client's own sessions are
    # not shown to phones.
    role = "proxy"

    async def pair_client_mac(self):
        """A Client Mac signed in to the program's account and paired with full access."""
        program = self.program
        client = relay_peer.ClientMac(self.fake.address, "Client Mac")
        self.closes(client)
        await client.sign_up("owner@example.com", PASSWORD)
        await client.connect()
        await program.wait_line("auth signed-out")
        await program.send("sign-in owner@example.com")
        await program.send(PASSWORD)
        await program.wait_line("connection connected")
        await program.send("pair")
        _, link = await program.wait_line("pairing-link ambrel:")
        pairing, _ = await client.pair(link.split()[1])
        await program.wait_line("pairing-request " + pairing["id"])
        await client.confirm(pairing["id"])
        await program.send("approve %s full" % pairing["id"])
        await client.wait_active(pairing["id"])
        return client

    async def test_icon_menu_panel_and_quitting(self):
        program, desktop = self.program, self.desktop
        tray = desktop.tray
        program.place_scripted_agent(self.folder / "agent.log")
        await self.start_with_main_window()
        wait_until(lambda: len(tray.items()) == 1, what="the tray item")
        self.assertEqual(tray.menu_labels(), ["Ambrel Proxy · Offline", *TRAY_COMMANDS])
        self.assertNotIn(WARNING, colours(tray.icon_pixmap()))

        tray.activate(10, 10)
        panel = desktop.atspi.find("frame", "Ambrel Status", program)
        x, y, width, _ = desktop.atspi.extents(panel)
        self.assertEqual((x + width, y, width), (desktop.size[0], 0, 340))
        desktop.screenshot(artifact_path("windowed-status-panel.png"))
        desktop.xdotool("key", "--clearmodifiers", "Escape")
        # Closing hides the panel, which keeps its content for the next time.
        wait_until(lambda: "showing" not in desktop.atspi.states(panel), what="the panel to close")

        # A session whose agent asks for permission waits on the user until the phone answers.
        client = await self.pair_client_mac()
        origin = str(uuid.uuid4())

        async def phone(method, params):
            return await client.forward_result(origin, "Phone", method, params)

        session_id = (await phone("session.create", {"projectId": "workspace", "agentId": "claude"}))["id"]
        # Of a Client's sessions only the tools of its execution environment may ask, and with
        # full access whatever can be allowed is allowed at once: this agent offers no allowing.
        await phone("session.prompt", {"sessionId": session_id, "operationId": str(uuid.uuid4()), "prompt": {
            "text": "script:ask reject_once mcp__ambrel__vm_exec", "images": [], "references": []}})
        wait_until(lambda: WARNING in colours(tray.icon_pixmap()), what="the waiting glyph")
        synced = await phone("session.sync", {"sessionId": session_id, "afterRev": 0})
        approval = next(item["body"]["item"] for item in synced["items"] if item["body"]["type"] == "approval")
        await phone("decision.respond", {"sessionId": session_id, "decisionId": approval["approvalId"],
                                         "optionIds": ["reject_once"]})
        wait_until(lambda: WARNING not in colours(tray.icon_pixmap()), what="the glyph to stop waiting")

        tray.click("Quit Ambrel")
        self.assertEqual(await asyncio.wait_for(program.process.wait(), QUIT_LIMIT), 0)
        record = json.loads((program.data_root / "sessions" / (session_id + ".json")).read_text())["record"]
        self.assertEqual((record["id"], record["agentId"]), (session_id, "claude"))


class SecondStart(WindowedProgramCase):
    async def test_beside_a_headless_instance_says_it_runs(self):
        headless = ambrel_program.Program(self.program.executable, "client", self.program.home)
        self.ended_with_case(headless)
        await headless.start()
        await headless.wait_line("auth signed-out")
        second = self.program.start_again()
        self.assertEqual((second.returncode, second.stderr), (1, "Ambrel is already running.\n"))
        self.assertIsNone(headless.process.returncode)


if __name__ == "__main__":
    unittest.main()
