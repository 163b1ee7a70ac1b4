"""Preview commands that a project's configuration names, approved or declined on this computer:
the phone's refused start, the status panel's card, the notice, the review dialog and the start
that follows the answer.

Each case runs the Client program built in this tree in local mode on a desktop of its own with a
tray host and a notification server, against the fake account and relay service. The phone is
tests/fixtures/relay_peer.py, paired through the console. The project's folder is named so that
markup in it would show: its name must reach the notice escaped and the windows as plain text.
"""
import json
import socket
import subprocess
import unittest
import uuid

from ui_harness import Notifier, artifact_path, wait_until
from windowed_case import WindowedCase

import relay_peer

PASSWORD = "correct horse battery"
EMAIL = "owner@example.com"
PROJECT_NAME = "a<b&c"
COMMAND = "exec python3 -m http.server --bind 127.0.0.1 $PORT"
CARD_TITLE = "Preview commands wait for approval"
DIALOG_TITLE = "Approve Preview Commands"
REFUSAL = ("This project's preview commands need approval on the Mac. "
           "Approve them there, then start the preview again.")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PreviewApprovalCase(WindowedCase):
    folder_prefix = "ambrel-preview-approvals-"
    tray = True

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.notifier = Notifier(self.desktop)
        self.port = free_port()
        self.project = self.folder / PROJECT_NAME
        (self.project / ".ambrel").mkdir(parents=True)
        self.configuration = self.project / ".ambrel" / "preview.json"
        self.configuration.write_text(json.dumps({"services": [{"command": COMMAND, "port": self.port}]}))
        (self.project / "index-of-the-project.txt").write_text("listed\n")
        self.project_id = str(uuid.uuid4())
        self.program.data_root.mkdir(parents=True, mode=0o700)
        (self.program.data_root / "host.json").write_text(json.dumps({"projects": [{
            "id": self.project_id, "name": PROJECT_NAME, "path": str(self.project),
            "createdAt": "2026-01-01T00:00:00Z"}]}))

    async def start_with_paired_phone(self):
        """The program signed in with a phone paired through its console."""
        self.phone = self.closes(relay_peer.RelayPeer(self.fake.address, "ios", "Phone"))
        await self.phone.sign_up(EMAIL, PASSWORD)
        await self.phone.connect()
        await self.sign_in()
        await self.pair_by_console(self.phone)
        await self.phone.wait_event(lambda header, event: event.get("e") == "host", "the host's description")

    async def start_preview(self):
        return await self.phone.request("preview.start", {"projectId": self.project_id})

    async def assert_refused(self):
        answer = await self.start_preview()
        self.assertEqual(answer.get("error", {}).get("message"), REFUSAL, answer)

    def notices(self):
        return [call for call in self.notifier.calls() if call["summary"] == CARD_TITLE]

    def status_panel_showing(self):
        atspi = self.desktop.atspi
        if not atspi.count("push button", "Pair New Device", self.program):
            return False
        return "showing" in atspi.states(atspi.find("push button", "Pair New Device", self.program))

    def open_status_panel(self):
        """The status panel, once its content shows; a click on the tray icon would close an open one."""
        if not self.status_panel_showing():
            self.desktop.tray.activate(10, 10)
            wait_until(self.status_panel_showing, what="the status panel")

    def wait_for_card(self, shot):
        """The card's "Review…" button in the status panel, the panel's only card."""
        atspi = self.desktop.atspi
        self.open_status_panel()
        review = atspi.find("push button", "Review…", self.program)
        self.assertEqual(atspi.count("push button", "Review…", self.program), 1)
        self.assertEqual(atspi.description(review), str(self.project))
        atspi.find("label", CARD_TITLE, self.program)
        atspi.find("label", PROJECT_NAME, self.program)
        self.desktop.screenshot(artifact_path(shot))
        return review

    def assert_card_gone(self, shot):
        self.open_status_panel()
        self.assertEqual(self.desktop.atspi.count("push button", "Review…", self.program), 0)
        self.desktop.screenshot(artifact_path(shot))

    def wait_for_dialog(self, shot):
        """The review dialog, checked against the file on disk."""
        atspi = self.desktop.atspi
        dialog = atspi.find("dialog", DIALOG_TITLE, self.program)
        digest = subprocess.run(["sha256sum", str(self.configuration)], capture_output=True, text=True,
                                check=True).stdout.split()[0]
        atspi.find("label", str(self.project), self.program)
        atspi.find("label", digest, self.program)
        atspi.find("label", COMMAND, self.program)
        atspi.find("label", "in " + str(self.project), self.program)
        atspi.find("label", "These commands run in your login shell with your account's rights.", self.program)
        self.desktop.screenshot(artifact_path(shot))
        return dialog

    def approvals(self):
        """The folders the approvals file holds (jq), none when there is no file."""
        file = self.program.data_root / "preview-approvals.json"
        if not file.exists():
            return []
        answer = subprocess.run(["jq", "-c", "[.approvals[].folder]", str(file)], capture_output=True, text=True,
                                check=True)
        return json.loads(answer.stdout)


class Approve(PreviewApprovalCase):
    async def test_approving_the_commands_shown_starts_the_preview(self):
        atspi = self.desktop.atspi
        await self.start_with_paired_phone()
        await self.assert_refused()
        review = self.wait_for_card("preview-approvals-card.png")
        notice = wait_until(self.notices, what="the approval notice")
        self.assertEqual(len(notice), 1, notice)
        self.assertIn("a&lt;b&amp;c", notice[0]["body"])

        # Refused again for the same file: the card stays, no second notice comes.
        await self.assert_refused()
        atspi.press(review)
        self.wait_for_dialog("preview-approvals-dialog.png")
        atspi.press(atspi.find("push button", "Approve", self.program))
        atspi.wait_gone("dialog", DIALOG_TITLE, self.program)
        self.assert_card_gone("preview-approvals-approved.png")
        self.assertEqual(self.approvals(), [str(self.project)])

        answer = await self.start_preview()
        self.assertEqual(answer.get("result", {}).get("port"), self.port, answer)
        listing = subprocess.run(["curl", "-sf", "--max-time", "10", "http://127.0.0.1:%d/" % self.port],
                                 capture_output=True, text=True)
        self.assertIn("index-of-the-project.txt", listing.stdout)
        await self.phone.request("preview.stop", {"projectId": self.project_id})
        self.assertEqual(len(self.notices()), 1, self.notices())


class Decline(PreviewApprovalCase):
    async def test_declining_approves_nothing_and_asks_again(self):
        atspi = self.desktop.atspi
        await self.start_with_paired_phone()
        await self.assert_refused()
        self.wait_for_card("preview-approvals-decline-card.png")
        notice = wait_until(self.notices, what="the approval notice")

        # The notice's click opens the review.
        self.notifier.invoke_default(notice[0]["id"])
        self.wait_for_dialog("preview-approvals-decline-dialog.png")
        atspi.press(atspi.find("push button", "Decline", self.program))
        atspi.wait_gone("dialog", DIALOG_TITLE, self.program)
        self.assert_card_gone("preview-approvals-declined.png")
        self.assertEqual(self.approvals(), [])

        await self.assert_refused()
        wait_until(lambda: len(self.notices()) == 2, what="a second notice")
        self.wait_for_card("preview-approvals-decline-again.png")


if __name__ == "__main__":
    unittest.main()
