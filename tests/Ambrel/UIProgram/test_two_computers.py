"""Two computers a user can trust, from outside: a Client working through a Proxy, both programs
built in this tree, against the local service. A message sent during the sync before it
survives the Client being killed; a folder the Proxy deleted is named on the Client; a relay
frozen during that sync holds the message, which goes by itself once the relay is back; a
conflict holds it until a successful Retry Sync, which clears the error and sends it; while
only the relay is out of reach the title names the relay, not the Proxy; a file changed on
both sides is compared from Folder Sync.

Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the
program linked in each role.
"""
import json
import os
import subprocess
import unittest

from ui_harness import artifact_path, wait_until
from test_client_workspace import ClientWorkspaceCase, PLACEHOLDER

FOLLOW_UP = "Keep going\u2026"
# Enough new data on the Proxy that the sync before a message takes a while.
BULK_FILES = ("bulk-one.bin", "bulk-two.bin")
BULK_BYTES = 30 * 1024 * 1024
# How long a sync of that data may take on a busy machine.
SYNC_DEADLINE = 180


class TwoComputersCase(ClientWorkspaceCase):
    def agent_prompts(self):
        """The texts of every prompt the Proxy's agent was given, in order."""
        log = self.folder / "agent.log"
        found = []
        for line in (log.read_text().splitlines() if log.exists() else []):
            message = json.loads(line)
            if message.get("method") == "session/prompt":
                found.extend(block.get("text") for block in message["params"]["prompt"] if block.get("type") == "text")
        return found

    def proxy_sessions_done(self):
        folder = self.proxy.data_root / "sessions"
        records = [json.loads(path.read_text())["record"] for path in folder.glob("*.json")] if folder.exists() else []
        return records and all(record["status"] == "done" for record in records)

    def kept_messages(self):
        """What the Client holds on disk for the Proxy: (text, sent) a session."""
        outbox = self.client.data_root / "remote-outbox.json"
        try:
            return [(entry["input"]["text"], entry["sent"]) for entry in json.loads(outbox.read_text())]
        except (FileNotFoundError, json.JSONDecodeError):
            return []

    async def first_turn(self):
        """Links "demo", runs a first turn and waits until the conversation is idle again;
        gives the local folder and the Proxy's copy."""
        demo, proxy_copy = await self.link_demo()
        self.write_prompt(PLACEHOLDER, "script:reply Ready.")
        wait_until(self.proxy_sessions_done, what="the first task done on the Proxy")
        self.find("text", FOLLOW_UP)
        wait_until(lambda: self.desktop.atspi.count("push button", "Stop", self.client) == 0,
                   what="the chat screen idle")
        return demo, proxy_copy

    def shown_buttons(self, name):
        """The buttons of that name that show; hidden ones exist too."""
        atspi = self.desktop.atspi
        found = []
        try:
            button = atspi.find("push button", name, self.client, deadline=0)
        except AssertionError:
            return found
        if "showing" in atspi.states(button):
            found.append(button)
        return found

    def window_shot(self, name, width=920):
        """The Client's main window alone, made `width` pixels wide first, into an artifact."""
        environment = self.desktop.base_environment
        shown = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.client.pid),
                                "--name", ""], env=environment, capture_output=True, text=True).stdout.split()

        def geometry(window):
            lines = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=environment,
                                   capture_output=True, text=True).stdout.split()
            return {key: int(value) for key, value in (line.split("=") for line in lines) if key != "SCREEN"}

        window = max(shown, key=lambda candidate: geometry(candidate)["WIDTH"] * geometry(candidate)["HEIGHT"])
        height = geometry(window)["HEIGHT"]
        self.desktop.xdotool("windowsize", "--sync", window, str(width), str(height))
        wait_until(lambda: geometry(window)["WIDTH"] == width, what="the window %d px wide" % width)
        # The layout follows the new width at its next paint.
        retry = self.find("push button", "Retry Sync")
        left = self.desktop.atspi.extents(self.find("push button", "New Session"))[0]

        def laid_out():
            x, _, button_width, _ = self.desktop.atspi.extents(retry)
            return x + button_width <= left + width
        wait_until(laid_out, what="the row laid out again")
        subprocess.run(["import", "-window", window, str(artifact_path(name))], env=environment, check=True,
                       capture_output=True)

    def add_bulk(self, proxy_copy):
        for name in BULK_FILES:
            (proxy_copy / name).write_bytes(os.urandom(BULK_BYTES))


class ClientKilledDuringSync(TwoComputersCase):
    async def test_a_message_sent_during_the_sync_reaches_the_agent_after_the_client_is_killed(self):
        demo, proxy_copy = await self.first_turn()
        self.add_bulk(proxy_copy)
        text = "script:reply Got it"
        self.write_prompt(FOLLOW_UP, text)
        # On disk from Return on, and not sent while the sync runs.
        wait_until(lambda: self.kept_messages() == [(text, False)], what="the message kept before the sync")
        await self.client.kill_all()
        self.assertNotIn(text, self.agent_prompts())

        restart = len(self.client.lines)
        await self.client.start()
        await self.client.wait_line("connection connected", after=restart)
        wait_until(lambda: text in self.agent_prompts(), deadline=SYNC_DEADLINE,
                   what="the kept message at the Proxy's agent")
        wait_until(lambda: self.kept_messages() == [], what="the kept message confirmed")
        # The conversation, opened from the sidebar, shows the answer.
        self.click(self.find("table cell", "script:reply Ready."))
        self.find("filler", "Reply: Got it")
        self.desktop.screenshot(artifact_path("two-computers-kept-message-sent.png"))
        self.assertEqual(self.agent_prompts().count(text), 1)
        for name in BULK_FILES:
            self.assertEqual((demo / name).stat().st_size, BULK_BYTES)


class ProxyDeletionNamed(TwoComputersCase):
    async def test_a_folder_deleted_on_the_proxy_is_named_on_the_client_with_where_its_copies_are(self):
        demo, proxy_copy = await self.link_demo(
            {"README.md": "demo\n", "src/main.c": "int main;\n", "src/util.c": "util\n", "src/lib/x.c": "x\n"})
        self.write_prompt(PLACEHOLDER, "script:reply Ready.")
        wait_until(self.proxy_sessions_done, what="the first task done on the Proxy")
        self.find("text", FOLLOW_UP)
        wait_until(lambda: self.desktop.atspi.count("push button", "Stop", self.client) == 0,
                   what="the chat screen idle")

        subprocess.run(["rm", "-rf", str(proxy_copy / "src")], check=True)
        self.write_prompt(FOLLOW_UP, "script:reply Done")
        told = ("Deleted on Proxy, so removed here: src/ (3 files). The previous versions are kept; "
                "Sync Details shows where.")
        # The folder went whole, and the conversation names it.
        wait_until(lambda: not (demo / "src").exists(), what="src gone from the Client's folder")
        self.find("label", told)
        self.assertTrue((demo / "README.md").exists())
        self.desktop.screenshot(artifact_path("two-computers-proxy-deletion.png"))


class RelayFrozenMidSync(TwoComputersCase):
    async def test_a_sync_cut_by_a_frozen_relay_goes_on_and_the_message_arrives_without_a_click(self):
        demo, proxy_copy = await self.first_turn()
        self.add_bulk(proxy_copy)
        text = "script:reply After the freeze"
        self.write_prompt(FOLLOW_UP, text)
        wait_until(lambda: self.kept_messages() == [(text, False)], what="the message kept before the sync")

        # The relay stops reading this Client's socket, so that its pings go unanswered, until
        # the Client has seen its connection go; the Proxy's link and the Git remote stay.
        frozen = len(self.client.lines)
        self.fake.control("relay/pause", {"deviceId": self.proxy.host_config(".policies | keys[0]")})
        await self.client.wait_line("connection waiting", after=frozen)
        self.desktop.screenshot(artifact_path("two-computers-relay-frozen.png"))
        await self.client.wait_line("connection connected", after=frozen)

        self.desktop.screenshot(artifact_path("two-computers-relay-back.png"))
        # The cut sync starts again from its beginning, with the bulk still to carry.
        wait_until(lambda: text in self.agent_prompts(), deadline=SYNC_DEADLINE,
                   what="the held message at the Proxy's agent")
        wait_until(lambda: self.kept_messages() == [], what="the held message confirmed")
        self.find("filler", "Reply: After the freeze")
        self.assertEqual(self.agent_prompts().count(text), 1)
        self.desktop.screenshot(artifact_path("two-computers-after-freeze.png"))
        # The error of the cut sync went with its success: nothing is left to take back.
        wait_until(lambda: not self.shown_buttons("Return message to input"), what="no message left to take back")
        for name in BULK_FILES:
            self.assertEqual((demo / name).stat().st_size, BULK_BYTES)


class ConflictCompared(TwoComputersCase):
    async def test_a_file_changed_on_both_sides_is_compared_from_folder_sync(self):
        atspi = self.desktop.atspi
        demo, proxy_copy = await self.first_turn()
        (demo / "README.md").write_text("changed here\n")
        (proxy_copy / "README.md").write_text("changed on the Proxy\n")
        self.write_prompt(FOLLOW_UP, "script:reply Compared")
        retry = self.find("push button", "Retry Sync")
        wait_until(lambda: "showing" in atspi.states(retry), what="Retry Sync shown")

        self.press("push button", "Folder Sync")
        wait_until(lambda: atspi.description(self.find("list item", "README.md")) == "Changed on both sides",
                   what="the conflicting file marked")
        # "Compare Versions\u2026", the first item of the row's menu.
        self.click(self.find("list item", "README.md"))
        self.client.window("Item actions", visible=True)
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        self.client.sheet("Compare Versions")
        caption = self.find("label", "README.md \u00b7 \u2212 Proxy, + this Mac")
        self.desktop.screenshot(artifact_path("two-computers-compare-light.png"))
        x, y, _, _ = atspi.extents(caption)
        self.desktop.set_color_scheme(1)
        wait_until(lambda: sum(self.desktop.pixel(x - 6, y)) < 200, what="the comparison in the dark appearance")
        self.desktop.screenshot(artifact_path("two-computers-compare-dark.png"))
        # Nothing was sent or changed by looking.
        self.assertEqual((demo / "README.md").read_text(), "changed here\n")
        self.assertEqual((proxy_copy / "README.md").read_text(), "changed on the Proxy\n")


class RelayOutageTitled(TwoComputersCase):
    async def test_the_title_names_the_relay_while_only_the_relay_is_out_of_reach(self):
        await self.join_and_trust()
        self.find("push button", "Refresh Proxy")

        def title():
            return next((name for name in self.client.window_titles() if name.startswith("Ambrel \u00b7 ")), "")

        wait_until(lambda: title() and "Not Connected" not in title(), what="the Proxy's name in the title")
        named = title()
        frozen = len(self.client.lines)
        self.fake.control("relay/pause", {"deviceId": self.proxy.host_config(".policies | keys[0]")})
        await self.client.wait_line("connection waiting", after=frozen)
        wait_until(lambda: title().startswith("Ambrel \u00b7 Relay \u00b7 "), what="the relay named in the title")
        self.assertNotIn("Proxy Not Connected", title())
        self.desktop.screenshot(artifact_path("two-computers-relay-title.png"))
        await self.client.wait_line("connection connected", after=frozen)
        wait_until(lambda: title() == named, what="the Proxy's name back in the title")


class ErrorClearedByRetry(TwoComputersCase):
    async def test_a_conflict_holds_the_message_until_a_successful_retry_clears_the_error_and_sends_it(self):
        atspi = self.desktop.atspi
        demo, proxy_copy = await self.first_turn()
        # Both computers change the same line, which no merge can join.
        (demo / "README.md").write_text("changed here\n")
        (proxy_copy / "README.md").write_text("changed on the Proxy\n")
        text = "script:reply After the retry"
        self.write_prompt(FOLLOW_UP, text)
        retry = self.find("push button", "Retry Sync")
        wait_until(lambda: "showing" in atspi.states(retry), what="Retry Sync shown")
        # Kept here and not sent, the file named in the error.
        self.assertEqual(self.kept_messages(), [(text, False)])
        self.assertNotIn(text, self.agent_prompts())
        self.window_shot("two-computers-conflict-920.png")

        (proxy_copy / "README.md").write_text("changed here\n")
        wait_until(lambda: "enabled" in atspi.states(retry), what="Retry Sync usable")
        atspi.press(retry)
        wait_until(lambda: text in self.agent_prompts(), deadline=SYNC_DEADLINE,
                   what="the held message at the Proxy's agent")
        wait_until(lambda: self.kept_messages() == [], what="the held message confirmed")
        self.find("filler", "Reply: After the retry")
        wait_until(lambda: "showing" not in atspi.states(retry), what="the error gone")
        self.assertFalse(self.shown_buttons("Return message to input"))
        self.assertEqual(self.agent_prompts().count(text), 1)
        self.desktop.screenshot(artifact_path("two-computers-retried.png"))


if __name__ == "__main__":
    unittest.main()
