"""A signed-in local Client started while its account service does not answer: the main window
and the local session list come up at once, and the connection comes back by itself once the
service answers again.

Runs the program built in this tree on a desktop of its own against the fake account service,
which is stopped with SIGSTOP: it takes connections and answers none, the worst a network can
do. Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import json
import os
import signal
import sys
import time
import unittest

from ui_harness import artifact_path, wait_until, iso, write_private
from windowed_case import WindowedCase

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
TITLE = "Kept on this computer"
# Shorter than one request's time-out at the service (20 s): a window that waited for the
# service would come later.
WINDOW_BOUND = 10


class StartWithServiceStopped(WindowedCase):
    folder_prefix = "ambrel-service-outage-"
    email = EMAIL

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.stopped = False
        self.user_id = self.add_account()["id"]

    async def asyncTearDown(self):
        # Before the cleanups, which end the service.
        if self.stopped:
            os.kill(self.fake.process.pid, signal.SIGCONT)

    def store_session(self):
        updated = time.time() - 60
        record = {"agentId": "claude", "archived": False, "createdAt": iso(updated), "id": "S-1", "models": [],
                  "modes": [], "ownerUserId": self.user_id, "projectId": "workspace", "rev": 0, "status": "idle",
                  "title": TITLE, "turns": [], "updatedAt": iso(updated)}
        write_private(self.program.data_root / "sessions" / "S-1.json", json.dumps({"items": [], "record": record}))

    def session_rows(self):
        tree = self.desktop.atspi.find("tree", "Sessions", self.program)
        return [name for role, name in self.desktop.atspi.children(tree) if role == "table cell"]

    async def test_the_window_comes_up_without_the_service_and_reconnects_by_itself(self):
        program = self.program
        self.store_session()
        await self.sign_in()
        await program.terminate()
        program.log.close()

        os.kill(self.fake.process.pid, signal.SIGSTOP)
        self.stopped = True
        after = len(program.lines)
        started = time.monotonic()
        await program.start()
        rows = wait_until(lambda: TITLE in self.session_rows() and self.session_rows(), deadline=WINDOW_BOUND,
                          what="the local session list")
        elapsed = time.monotonic() - started
        print("The session list showed %.1f s after the start" % elapsed, file=sys.stderr)
        self.assertIn(TITLE, rows)
        self.desktop.atspi.find("push button", "New Session", program)
        # The window says the relay is out of reach where the user looks, until it is back.
        banner = self.desktop.atspi.find("label", "This computer can\u2019t reach the relay service, so your paired "
                                         "devices can\u2019t reach it. Sessions here keep working, and the connection "
                                         "comes back by itself.", program, deadline=WINDOW_BOUND)
        self.desktop.screenshot(artifact_path("service-outage-window.png"))
        self.screenshot_in(1, "service-outage-window-dark.png", self.inside(program.window("(Ambrel|New Session)")))

        os.kill(self.fake.process.pid, signal.SIGCONT)
        self.stopped = False
        await program.wait_line("connection connected", after=after)
        wait_until(lambda: "showing" not in self.desktop.atspi.states(banner), what="the banner gone once connected")


if __name__ == "__main__":
    unittest.main()
