"""The workspace of a Client working through a Proxy, from outside: joining the Proxy with its
connection code, comparing the security codes before the Proxy is trusted, a first remote
session in a local folder that is synchronised with the Proxy before and after the turn, and a
model and effort chosen before the first message that the Proxy's session starts with.

Two programs built in this tree run against the fake account and relay service: the Proxy
headless with the scripted agent as Claude Code, the Client windowed in Proxy mode on a desktop
of its own. Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM
name the program linked in each role.
"""
import json
import os
import subprocess
import unittest
from pathlib import Path

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


EMAIL = "owner@example.com"
PASSWORD = "correct horse battery"
PLACEHOLDER = "How can I help you today?"
# The Proxy's agent works in the Client's workspace only through the workspace's MCP tools.
PROMPT = "script:mcp-edit hello.txt hi"


class ClientWorkspaceCase(WindowedCase):
    """The windowed Client, `self.client` (also `self.program`), in Proxy mode beside a headless
    Proxy, `self.proxy`."""
    folder_prefix = "ambrel-client-workspace-"
    mode = "proxy"

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.client = self.program
        self.add_account()
        # The Proxy counts as online while its relay socket is open.
        self.fake.control("relay/config", {"presence": True})
        self.proxy = self.headless_program("proxy", "proxy")
        self.proxy.place_scripted_agent(self.folder / "agent.log")
        self.place_claude_command(self.proxy)

    def trusted_keys(self):
        return self.client.host_config(".trustedProxyKeys // {}")

    def enter_code(self, code):
        """Joins the Proxy with its connection code."""
        self.desktop.atspi.set_text(self.find("text", "Connection code or link"), code)
        self.press("push button", "Join Proxy")

    def confirm_codes(self):
        self.press("push button", "Codes Match")

    async def join_and_trust(self, signed_in=None):
        """Signs both in, runs `signed_in` (a case's look at the join screen) when given, joins
        the Proxy by its code, approves on the Proxy and matches the codes; gives the code both
        sides showed."""
        await self.sign_in(self.proxy)
        await self.sign_in(self.client)
        if signed_in:
            signed_in()
        await self.proxy.send("pair")
        _, line = await self.proxy.wait_line("pairing-code ")
        code = line.split()[1]
        self.enter_code(code)
        _, request = await self.proxy.wait_line("pairing-request ")
        pairing_id, security_code = request.split()[1:3]
        # Full access: the Client may work in the Proxy's workspace and import its folders.
        await self.proxy.send("approve %s full" % pairing_id)
        await self.proxy.wait_line("ok approve")

        shown = self.find("label", security_code)
        self.assertEqual(self.desktop.atspi.text(shown), security_code)
        self.find("label", "Compare Security Codes")
        self.assertEqual(self.trusted_keys(), {})
        self.desktop.screenshot(artifact_path("client-workspace-compare-codes.png"))
        self.confirm_codes()
        return security_code

    async def link_demo(self, files=None, signed_in=None):
        """Makes the local project "demo" with `files` (relative path to text; a README by
        default), joins and trusts
        the Proxy and chooses "demo" for a new session, which links it with a Proxy project and
        synchronises both; gives the local folder and the Proxy's copy."""
        demo = self.client.home / "demo"
        for relative, contents in (files or {"README.md": "demo\n"}).items():
            (demo / relative).parent.mkdir(parents=True, exist_ok=True)
            (demo / relative).write_text(contents)
        self.client.data_root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.client.data_root, 0o700)
        (self.client.data_root / "host.json").write_text(json.dumps(
            {"projects": [{"id": "demo", "name": "demo", "path": str(demo), "createdAt": "2026-01-01T00:00:00Z"}]}))
        await self.join_and_trust(signed_in)
        self.find("push button", "Refresh Proxy")

        # The project menu, outside the accessible tree: the workspace, then "demo".
        self.client.popup(lambda: self.click(self.find("push button", "Workspace")))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Return")
        self.find("label", "Sync complete \u00b7 Ready to send")
        proxy_copy = Path(self.proxy.host_config('[.projects[]? | select(.name == "demo") | .path][0]'))
        return demo, proxy_copy


class JoinAndTrust(ClientWorkspaceCase):
    async def test_joins_by_code_and_trusts_the_proxy_once_the_codes_match(self):
        await self.join_and_trust()
        self.find("push button", "Refresh Proxy")
        self.assertEqual(len(self.trusted_keys()), 1)
        self.desktop.screenshot(artifact_path("client-workspace.png"))

        # "Remote Features", then its second item, "Proxy Connection". The menu is outside the
        # accessible tree.
        self.client.popup(lambda: self.desktop.atspi.press(self.find("push button", "Remote Features")))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Return")
        self.find("label", "Connected")
        self.desktop.screenshot(artifact_path("client-workspace-connection-tab.png"))


class FirstRemoteSession(ClientWorkspaceCase):
    def prompts(self):
        log = self.folder / "agent.log"
        if not log.exists():
            return []
        found = []
        for line in log.read_text().splitlines():
            message = json.loads(line)
            if message.get("method") == "session/prompt":
                found.extend(block.get("text") for block in message["params"]["prompt"] if block.get("type") == "text")
        return found

    async def test_a_local_folder_is_prepared_with_the_proxy_before_the_first_message_goes(self):
        demo, proxy_copy = await self.link_demo()
        self.desktop.screenshot(artifact_path("client-workspace-ready.png"))
        self.assert_same_files(demo, proxy_copy)

        self.write_prompt(PLACEHOLDER, PROMPT)
        wait_until(lambda: PROMPT in self.prompts(), what="the first message at the Proxy's agent")
        self.desktop.screenshot(artifact_path("client-workspace-sent.png"))

        # The agent wrote into the Proxy's copy; the turn's end pulls the file back.
        wait_until(lambda: (demo / "hello.txt").exists(), what="hello.txt pulled back into the Client's folder")
        self.assertEqual((demo / "hello.txt").read_text(), "hi")
        self.assert_same_files(demo, proxy_copy)
        self.desktop.screenshot(artifact_path("client-workspace-pulled-back.png"))

    def assert_same_files(self, local, proxy_copy):
        difference = subprocess.run(["diff", "-r", str(local), str(proxy_copy)], capture_output=True, text=True)
        self.assertEqual(difference.returncode, 0, difference.stdout + difference.stderr)


class RemoteSessionSettings(ClientWorkspaceCase):
    """A model and an effort chosen before the first message start the Proxy's session with
    them, while the message shows as the pending preview."""
    # The Proxy's agent offers two models and three efforts; each setting change takes two
    # seconds, which holds the session's start long enough to see it.
    SETUP = {
        "results": {
            "session/new": {"sessionId": "s-1", "configOptions": [
                {"id": "model", "name": "Model", "category": "model", "type": "select", "currentValue": "opus",
                 "options": [{"value": "opus", "name": "Opus"}, {"value": "sonnet", "name": "Sonnet"}]},
                {"id": "effort", "name": "Effort", "category": "thought_level", "type": "select",
                 "currentValue": "low",
                 "options": [{"value": "low", "name": "Low"}, {"value": "medium", "name": "Medium"},
                             {"value": "high", "name": "High"}]}]},
            "session/set_config_option": {},
        },
        "delays": {"session/set_config_option": 2},
    }
    PROMPT = "script:reply Done"

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.proxy.place_scripted_agent(self.folder / "agent.log", setup=self.SETUP)

    def remembered(self):
        """The Client's remembered settings of the Proxy's Claude Code."""
        defaults = json.loads((self.client.config_root / "defaults.json").read_text())
        memory = defaults.get("AgentSettingsMemory", {})
        return next((values for key, values in memory.items()
                     if key.startswith("proxy.") and key.endswith(".claude")), {})

    def keys(self, *keys):
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "150", *keys)

    def proxy_session_settings(self):
        """The settings of the Proxy's sessions as its session files hold them, read with jq."""
        folder = self.proxy.data_root / "sessions"
        files = sorted(str(path) for path in folder.glob("*.json")) if folder.exists() else []
        if not files:
            return []
        answer = subprocess.run(["jq", "-c", "[.record.settings[]? | {(.id): .value}] | add"] + files,
                                capture_output=True, text=True, check=True)
        return [json.loads(line) for line in answer.stdout.splitlines()]

    async def test_the_chosen_model_and_effort_start_the_session_on_the_proxy(self):
        await self.join_and_trust()
        # The model menu shows once the Proxy has asked its agent for the settings.
        menu = self.find("push button", "Model Opus, effort Low")
        # The model menu's panels are popups, outside the accessible tree: the checked first
        # model has the keyboard, "Sonnet" is the next row and "Effort" the one after.
        self.client.popup(lambda: self.desktop.atspi.press(menu))
        self.keys("Tab", "space")
        wait_until(lambda: self.remembered().get("model") == "sonnet", what="the remembered model")
        self.client.popup(lambda: self.desktop.atspi.press(menu))
        self.client.popup(lambda: self.keys("Tab", "Tab", "space"))
        self.keys("Tab", "Tab", "space")
        wait_until(lambda: self.remembered().get("effort") == "high", what="the remembered effort")
        self.keys("Escape")
        self.find("label", "High")
        self.desktop.screenshot(artifact_path("remote-new-session-before-sending.png"))

        self.write_prompt(PLACEHOLDER, self.PROMPT)
        # While the session starts, the message is the pending preview above the composer.
        for shown in (self.find("label", self.PROMPT), self.find("label", "Starting conversation\u2026")):
            self.assertIn("showing", self.desktop.atspi.states(shown))
        self.desktop.screenshot(artifact_path("remote-new-session-sending.png"))

        wait_until(lambda: self.proxy_session_settings() == [{"model": "sonnet", "effort": "high"}],
                   what="the Proxy's session with the chosen model and effort")
        wait_until(lambda: any(self.PROMPT in line for line in (self.folder / "agent.log").read_text().splitlines()
                               if '"session/prompt"' in line), what="the first message at the Proxy's agent")
        self.find("label", "Done")

class FolderSync(ClientWorkspaceCase):
    def rows(self, name):
        return self.desktop.atspi.count("list item", name, self.client)

    def choose(self, name, *keys):
        """Clicks the first row called `name` and picks an item of its menu, which is outside
        the accessible tree, by keys."""
        self.click(self.find("list item", name))
        self.client.window("Item actions", visible=True)
        self.desktop.xdotool("key", "--clearmodifiers", *keys, "Return")

    async def test_items_are_uploaded_deleted_on_the_proxy_and_ignored_on_both_computers(self):
        demo, proxy_copy = await self.link_demo({"README.md": "demo\n", "notes/a.txt": "a note\n"})
        (demo / "only-here.txt").write_text("made on the Client\n")
        (proxy_copy / "only-there.txt").write_text("made on the Proxy\n")
        self.press("push button", "Folder Sync")
        self.find("list item", "only-there.txt")
        self.assertEqual(self.rows("README.md"), 2)
        self.desktop.screenshot(artifact_path("folder-sync-panel.png"))

        # "Upload \u2192 Proxy", the menu's first item.
        self.choose("only-here.txt", "Down")
        uploaded = proxy_copy / "only-here.txt"
        wait_until(lambda: uploaded.exists()
                   and subprocess.run(["cmp", "-s", str(demo / "only-here.txt"), str(uploaded)]).returncode == 0,
                   what="the uploaded copy on the Proxy")
        wait_until(lambda: self.rows("only-here.txt") == 2, what="both panes listing the upload")

        # "Keep Local Deletion\u2026", the fourth item from the bottom.
        self.choose("only-there.txt", "Up", "Up", "Up", "Up")
        self.press("push button", "Remove from Proxy")
        wait_until(lambda: not (proxy_copy / "only-there.txt").exists(), what="the removal on the Proxy")
        backups = self.proxy.home / "data" / "AmbrelManualSync" / "Backups"
        kept = [path for path in backups.rglob("*") if path.is_file() and path.read_text() == "made on the Proxy\n"]
        self.assertEqual(len(kept), 1, "no recovery copy under %s" % backups)
        wait_until(lambda: self.rows("only-there.txt") == 0, what="the panes listed again")

        # "Open Folder" on "notes", then "Ignore in Auto Sync" on its file, on both sides.
        self.choose("notes", "Down")
        self.find("list item", "a.txt")
        self.choose("a.txt", "Down", "Down", "Down", "Down")

        def rules(folder):
            path = folder / ".ambrelignore"
            return path.read_text().splitlines() if path.exists() else []
        wait_until(lambda: "/notes/a.txt" in rules(demo) and "/notes/a.txt" in rules(proxy_copy),
                   what="the rule in both computers' .ambrelignore")
        wait_until(lambda: self.desktop.atspi.description(self.find("list item", "a.txt")) == "Excluded from auto sync",
                   what="the row's detail after the listing")
        self.desktop.screenshot(artifact_path("folder-sync-ignored.png"))


if __name__ == "__main__":
    unittest.main()
