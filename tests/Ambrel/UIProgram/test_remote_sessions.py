"""Remote work around the two roles, from outside: on a Proxy, the sidebar's "Sessions" section
of the sessions its Client Macs created, by client user and folder; on a Client working through
a Proxy, the chat screen's sync status row after a pull-back failed, and its "Retry Sync"; and a
conversation that goes on after its Proxy was killed during a turn.

Runs the programs built in this tree against the fake account and relay service. Run by CTest
with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the program linked in
each role.
"""
import json
import os
import re
import subprocess
import unittest
import uuid

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase
from test_client_workspace import ClientWorkspaceCase, PLACEHOLDER

import relay_peer

OWNER = "owner@example.com"
LAB = "lab@example.com"
PASSWORD = "correct horse battery"


class ProxySessionTree(WindowedCase):
    """The Proxy windowed and signed in; two Client Macs of the account "Lab" pair with it."""
    folder_prefix = "ambrel-proxy-sessions-"
    role = "proxy"
    email = OWNER

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.add_account()
        self.add_account(LAB, displayName="Lab")
        self.program.place_scripted_agent(self.folder / "agent.log")
        self.place_claude_command(self.program)

    async def pair_client_mac(self, name):
        """A Client Mac of Lab paired with full access; gives it with an origin of its own."""
        client = self.closes(relay_peer.ClientMac(self.fake.address, name))
        await client.sign_in(LAB, PASSWORD)
        await client.connect()
        # Each Mac takes an offer of its own.
        await self.pair_by_console(client, access="full")
        return client, str(uuid.uuid4())

    async def create_session(self, client, origin):
        summary = await client.forward_result(origin, "Lab", "session.create",
                                              {"projectId": "workspace", "agentId": "claude"})
        return summary["id"]

    def cells(self):
        """The tree's rows as (accessible, name, description), top to bottom."""
        atspi = self.desktop.atspi
        tree = self.find("tree", "Sessions")
        found = []
        for number, (role, name) in enumerate(atspi.children(tree)):
            if role == "table cell":
                cell = atspi.child(tree, number)
                found.append((cell, name, atspi.description(cell)))
        return found

    async def test_groups_the_client_macs_sessions_under_their_user(self):
        program, desktop, atspi = self.program, self.desktop, self.desktop.atspi
        await self.sign_in()
        one, one_origin = await self.pair_client_mac("Mac One")
        two, two_origin = await self.pair_client_mac("Mac Two")
        first = await self.create_session(one, one_origin)
        await self.create_session(two, two_origin)

        def listed():
            try:
                cells = self.cells()
            except AssertionError:
                return False  # The sidebar's first fill may replace the tree while it is read.
            users = [cell for cell in cells if cell[1] == "Lab"]
            folders = [cell for cell in cells if cell[2] in ("Mac One", "Mac Two")]
            return len(users) == 1 and users[0][2] == "2 sessions" and len(folders) == 2 and cells
        cells = wait_until(listed, what="the user Lab with two sessions in two folders")
        self.assertEqual(sorted(cell[2] for cell in cells if cell[2] in ("Mac One", "Mac Two")),
                         ["Mac One", "Mac Two"])
        self.assertFalse([cell for cell in cells if "Local" in cell[1] + cell[2]], cells)
        desktop.xdotool("windowactivate", "--sync", str(program.window("(Ambrel|New Session)")))
        desktop.screenshot(artifact_path("proxy-sessions-tree.png"))

        # Mac One's folder folds; a third session arriving through it leaves it folded. By keys: a
        # busy machine can part a double click's two clicks.
        folder = next(cell for cell, name, description in cells if description == "Mac One")
        self.click(folder)
        wait_until(lambda: "focused" in atspi.states(folder), what="the folder chosen")
        desktop.xdotool("key", "--clearmodifiers", "Left")
        wait_until(lambda: "expanded" not in atspi.states(folder), what="the folder folded")
        await self.create_session(one, one_origin)
        wait_until(lambda: [cell for cell in self.cells() if cell[2] == "3 sessions"],
                   what="the third session counted")
        folder = next(cell for cell, name, description in self.cells() if description == "Mac One")
        self.assertNotIn("expanded", atspi.states(folder))
        desktop.screenshot(artifact_path("proxy-sessions-folded.png"))

        # Mac Two's session is archived from its menu, which holds "Archive" alone.
        rows = self.cells()
        place = next(index for index, cell in enumerate(rows) if cell[2] == "Mac Two")
        self.click(rows[place + 1][0], "3")
        # The menu, outside the accessible tree, is named after its session.
        program.window(re.escape(rows[place + 1][1]), visible=True)
        desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        wait_until(lambda: [cell for cell in self.cells() if cell[2] == "2 sessions"], what="the row gone")
        second_file = [path for path in (program.data_root / "sessions").glob("*.json")
                       if path.stem != first and json.loads(path.read_text())["record"].get("archived")]
        self.assertEqual(len(second_file), 1)
        archived = subprocess.run(["jq", ".record.archived", str(second_file[0])], capture_output=True, text=True,
                                  check=True)
        self.assertEqual(archived.stdout.strip(), "true")


class RetrySync(ClientWorkspaceCase):
    """A failed pull-back on a Client: the chat screen shows it and "Retry Sync" mends it."""

    async def asyncSetUp(self):
        await super().asyncSetUp()
        # As root the bound folder's write bits would not stop the Client: it runs without the
        # capabilities that override them.
        if os.geteuid() == 0:
            self.client.executable, self.client.arguments = "/usr/bin/setpriv", (
                "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search",
                self.client.executable, *self.client.arguments)

    def proxy_sessions_done(self):
        folder = self.proxy.data_root / "sessions"
        records = [json.loads(path.read_text())["record"] for path in folder.glob("*.json")] if folder.exists() else []
        return records and all(record["status"] == "done" for record in records)

    async def test_a_failed_sync_shows_with_retry_which_brings_the_folders_together(self):
        atspi = self.desktop.atspi
        demo, proxy_copy = await self.link_demo()
        self.write_prompt("How can I help you today?", "script:reply Ready.")
        wait_until(self.proxy_sessions_done, what="the first task done on the Proxy")
        self.find("text", "Keep going\u2026")
        wait_until(lambda: atspi.count("push button", "Stop", self.client) == 0, what="the chat screen idle")

        # Work on the Proxy that this Mac cannot take in: its folder is read-only. The scripted
        # agent edits its own folder, so the Proxy's copy is changed here in its place.
        (proxy_copy / "hello.txt").write_text("hi")
        demo.chmod(0o555)
        self.addCleanup(demo.chmod, 0o755)
        self.write_prompt("Keep going\u2026", "script:edit hello.txt hi")
        # The row's buttons exist while hidden: only showing ones count.
        retry = self.find("push button", "Retry Sync")
        wait_until(lambda: "showing" in atspi.states(retry), what="Retry Sync shown")
        self.assertIn("showing", atspi.states(self.find("push button", "Resolve Sync\u2026")))
        self.assertFalse((demo / "hello.txt").exists())
        self.desktop.screenshot(artifact_path("remote-sync-failed.png"))

        demo.chmod(0o755)
        wait_until(lambda: "enabled" in atspi.states(retry), what="Retry Sync usable")
        atspi.press(retry)
        wait_until(lambda: "showing" not in atspi.states(retry), what="the sync row gone")
        self.desktop.screenshot(artifact_path("remote-sync-retried.png"))
        difference = subprocess.run(["diff", "-r", str(demo), str(proxy_copy)], capture_output=True, text=True)
        self.assertEqual(difference.returncode, 0, difference.stdout + difference.stderr)
        self.assertEqual((demo / "hello.txt").read_text(), "hi")


class ProxyKilledMidTurn(ClientWorkspaceCase):
    """The Proxy killed while its agent works on the Client's message: once it runs again, the
    conversation answers the next message and the Proxy's record has the cut turn ended."""

    def agent_prompts(self):
        log = self.folder / "agent.log"
        lines = log.read_text().splitlines() if log.exists() else []
        return [line for line in lines if json.loads(line).get("method") == "session/prompt"]

    def tell_presence(self, client_id, proxy_id, online):
        self.fake.control("relay/send", {"deviceId": client_id, "text": json.dumps(
            {"type": "presence", "deviceId": proxy_id, "online": online})})

    def proxy_records(self):
        folder = self.proxy.data_root / "sessions"
        return [json.loads(path.read_text()) for path in folder.glob("*.json")] if folder.exists() else []

    async def test_the_conversation_goes_on_after_the_proxy_is_killed_mid_turn(self):
        atspi = self.desktop.atspi
        await self.link_demo()
        self.write_prompt(PLACEHOLDER, "script:hang")
        wait_until(lambda: len(self.agent_prompts()) == 1, what="the first message at the Proxy's agent")
        self.find("push button", "Stop")
        wait_until(lambda: [saved["record"]["status"] for saved in self.proxy_records()] == ["running"],
                   what="the running turn saved on the Proxy")

        # Killed with its agent. The fake relay leaves presence to its tests: the Client hears
        # what the real relay says.
        proxy_id = self.client.host_config(".upstreamProxyID")
        client_id = self.proxy.host_config(".policies | keys[0]")
        await self.proxy.kill_all()
        self.tell_presence(client_id, proxy_id, False)
        self.find("label", "Proxy Offline")
        self.desktop.screenshot(artifact_path("remote-turn-proxy-gone.png"))
        restart = len(self.proxy.lines)
        await self.proxy.start()
        await self.proxy.wait_line("connection connected", after=restart)
        self.tell_presence(client_id, proxy_id, True)

        # The cut turn has ended, on the Client's screen and in the Proxy's record.
        notice = "This turn was interrupted because Ambrel stopped. Send a message to go on."
        self.find("label", notice)
        wait_until(lambda: atspi.count("push button", "Stop", self.client) == 0,
                   what="the turn no longer running on the Client")
        self.desktop.screenshot(artifact_path("remote-turn-interrupted.png"))
        # The record is saved a moment after the journal that made the ending durable.
        wait_until(lambda: [(saved["record"]["status"] != "running", notice in json.dumps(saved))
                            for saved in self.proxy_records()] == [(True, True)],
                   what="the Proxy's record of the cut turn")

        self.write_prompt("Keep going\u2026", "script:reply Still here")
        self.find("filler", "Reply: Still here")
        wait_until(lambda: len(self.agent_prompts()) == 2, what="the next message at the restarted agent")
        wait_until(lambda: [record["record"]["status"] for record in self.proxy_records()] == ["done"],
                   what="the next turn done on the Proxy")
        self.desktop.screenshot(artifact_path("remote-turn-after-restart.png"))


if __name__ == "__main__":
    unittest.main()
