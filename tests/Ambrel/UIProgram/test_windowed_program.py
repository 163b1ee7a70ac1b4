"""The windowed program from outside: its main window, its menus, its tray icon, a second start
and quitting.

Each case runs the program built in this tree on a desktop of its own (ui_harness.Desktop),
against the fake account and relay service, with a tray host only where it says so. Run by CTest
with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the Client role.
"""
import asyncio
import json
import os
import tempfile
import unittest
import uuid
from pathlib import Path

from ui_harness import DEADLINE, Desktop, end_case, WindowedProgram, artifact_path, wait_until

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


class WindowedProgramCase(unittest.IsolatedAsyncioTestCase):
    # Whether the desktop has a tray host from the start.
    tray = False
    role = "client"

    async def asyncSetUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="ambrel-windowed-"))
        # Large enough for the main window and its frame; light, as the tray's colours expect.
        self.desktop = Desktop(color_scheme=2, size=(1600, 1000), tray=self.tray).__enter__()
        self.fake = ambrel_program.FakeService()
        await self.fake.start()
        self.program = WindowedProgram(self.desktop, os.environ["AMBREL_%s_PROGRAM" % self.role.upper()],
                                       self.role, self.folder / "home")
        self.program.store_defaults({"serverURL": self.fake.address, "SecretStorage": "files",
                                     "AmbrelClientExecutionMode": "local"})
        self.peers = []
        self.others = []

    async def asyncTearDown(self):
        for peer in self.peers:
            await peer.close()
        for program in [self.program, *self.others]:
            await program.kill_all()
        await self.fake.stop()
        end_case(self, self.desktop, self.folder)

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


class Tray(WindowedProgramCase):
    tray = True
    # A phone reaches the agents of a Proxy through its Client Mac; a Client's own sessions are
    # not shown to phones.
    role = "proxy"

    async def pair_client_mac(self):
        """A Client Mac signed in to the program's account and paired with full access."""
        program = self.program
        client = relay_peer.ClientMac(self.fake.address, "Client Mac")
        self.peers.append(client)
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
        self.others.append(headless)
        await headless.start()
        await headless.wait_line("auth signed-out")
        second = self.program.start_again()
        self.assertEqual((second.returncode, second.stderr), (1, "Ambrel is already running.\n"))
        self.assertIsNone(headless.process.returncode)


if __name__ == "__main__":
    unittest.main()
