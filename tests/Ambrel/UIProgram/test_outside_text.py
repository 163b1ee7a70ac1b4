"""Outside text in the real windows: a project holding a file whose name carries a right-to-left
override and one whose name carries a line break, and a phone whose name carries markup, an
override and a line break. The mention popup, the sent message, the pairing card and the devices
page read back (AT-SPI) the visible forms, never the applied ones.

Runs the program built in this tree on a desktop of its own against the fake account and relay
service, with the scripted agent as Claude Code and tests/fixtures/relay_peer.py as the phone.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program in the Client role.
"""
import json
import subprocess
import time
import unittest
import uuid

from ui_harness import artifact_path, iso, write_private
from windowed_case import WindowedCase

import relay_peer

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
PROJECT_ID = "0b8f3c8e-6a55-4a0e-9d0e-3f4f0f6c2a11"
PLACEHOLDER = "Keep going\u2026"
INVOICE, SHOWN_INVOICE = "invoice\u202efdp.exe", "invoice\\u202Efdp.exe"
TWO_LINES, SHOWN_TWO_LINES = "two\nlines.txt", "two\\nlines.txt"
PHONE, SHOWN_PHONE = "<h2>Big</h2>\u202eenohP\nx", "<h2>Big</h2>\\u202EenohP\\nx"


class PlantedNames(WindowedCase):
    folder_prefix = "ambrel-outside-text-"
    colour_scheme = None
    email = EMAIL

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.user_id = self.add_account()["id"]

    def place_project_and_session(self):
        project = self.program.home / "planted"
        project.mkdir(parents=True)
        for name in (INVOICE, TWO_LINES):
            (project / name).write_text("x\n")
        git = ["git", "-C", str(project), "-c", "user.name=Ada", "-c", "user.email=ada@example.com"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "."], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "Start"], check=True)
        now = time.time()
        write_private(self.program.data_root / "host.json", json.dumps({"projects": [
            {"id": PROJECT_ID, "name": "planted", "path": str(project), "createdAt": iso(now - 3600)}]}))
        session_id = str(uuid.uuid4())
        record = {"agentId": "claude", "archived": False, "createdAt": iso(now - 600), "id": session_id,
                  "models": [], "modes": [], "ownerUserId": self.user_id, "projectId": PROJECT_ID, "rev": 0,
                  "status": "idle", "title": "Planted", "turns": [], "updatedAt": iso(now - 60)}
        write_private(self.program.data_root / "sessions" / (session_id + ".json"),
                      json.dumps({"items": [], "record": record}))
        self.program.place_scripted_agent(self.folder / "agent.log")

    def mention(self, typed, shown):
        """Types `typed` after an "@", waits for the file's row in the popup and takes it."""
        self.desktop.xdotool("type", "--delay", "20", "@" + typed)
        self.find("push button", shown)
        self.desktop.screenshot(artifact_path("outside-text-mention-%s.png" % typed))
        self.desktop.xdotool("key", "--clearmodifiers", "Return")

    async def test_names_read_back_in_their_visible_forms(self):
        program, atspi = self.program, self.desktop.atspi
        self.place_project_and_session()
        await self.sign_in()
        self.desktop.xdotool("windowactivate", "--sync", str(program.window("(Ambrel|New Session)")))
        self.desktop.click(self.find("table cell", "Planted"))
        self.desktop.click(self.find("text", PLACEHOLDER))

        self.desktop.xdotool("type", "--delay", "20", "script:reply ok ")
        self.mention("inv", SHOWN_INVOICE)
        self.mention("two", SHOWN_TWO_LINES)
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        sent = self.find("label", "script:reply ok @%s @two\nlines.txt" % SHOWN_INVOICE)
        self.assertNotIn("\u202e", atspi.text(sent))
        self.desktop.screenshot(artifact_path("outside-text-sent-message.png"))

        # The phone asks to pair while the devices page shows; the console approves it.
        self.phone = self.closes(relay_peer.RelayPeer(self.fake.address, "ios", PHONE))
        await self.phone.sign_in(EMAIL, PASSWORD)
        await self.phone.connect()
        program.open_settings()
        atspi.press(self.find("list item", "Devices & Permissions"))
        await program.send("pair")
        _, link = await program.wait_line("pairing-link ambrel:")
        pairing, _ = await self.phone.pair(link.split()[1])
        await program.wait_line("pairing-request " + pairing["id"])
        self.find("label", SHOWN_PHONE)
        self.find("filler", "Pairing request from " + SHOWN_PHONE)
        self.desktop.screenshot(artifact_path("outside-text-pairing-card.png"))

        await self.phone.confirm(pairing["id"])
        await program.send("approve " + pairing["id"])
        await self.phone.wait_active(pairing["id"])
        self.find("check box", "Details of " + SHOWN_PHONE)
        self.desktop.screenshot(artifact_path("outside-text-devices-page.png"))


if __name__ == "__main__":
    unittest.main()
