"""The new-session screen of a signed-in local Client from outside: a session started in a
group with the scripted agent as Claude Code, a start that fails and gives the draft back, and
the project picker adding a folder.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import json
import os
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
GROUP_ID = "5b0f3f5e-6f3a-4e43-9a53-0c1b2d3e4f50"
PROMPT = "script:reply Hi"
PLACEHOLDER = "How can I help you today?"
REFUSAL = "Choose a project folder, not your home folder or the whole disk."


class NewSessionCase(WindowedCase):
    folder_prefix = "ambrel-new-session-"
    email = EMAIL

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.agent_log = self.folder / "agent.log"

    def seed_host(self, config):
        self.program.data_root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.program.data_root, 0o700)
        (self.program.data_root / "host.json").write_text(json.dumps(config))

    async def sign_in(self):
        self.add_account()
        await self.sign_in_and_activate("New Session")

    def editor(self):
        return self.find("text", PLACEHOLDER)

    def write_and_send(self, text):
        self.write_prompt(PLACEHOLDER, text)

    def prompts(self):
        if not self.agent_log.exists():
            return []
        found = []
        for line in self.agent_log.read_text().splitlines():
            message = json.loads(line)
            if message.get("method") == "session/prompt":
                found.extend(block.get("text") for block in message["params"]["prompt"] if block.get("type") == "text")
        return found

    def defaults(self):
        return json.loads((self.program.config_root / "defaults.json").read_text())


class StartSession(NewSessionCase):
    async def test_starts_a_session_in_the_group_with_the_remembered_agent(self):
        self.seed_host({"groups": [{"id": GROUP_ID, "name": "Alpha"}]})
        self.program.place_scripted_agent(self.agent_log)
        await self.sign_in()
        # The tree's rows are not in the accessible tree: the group's "New session in “Alpha”"
        # button sits at the right end of the first row, the one below "Explore".
        x, y, width, height = self.desktop.atspi.extents(self.find("push button", "Explore"))
        self.desktop.move_pointer(x + width - 4, y + height // 2 + 50)
        self.desktop.xdotool("click", "1")
        self.program.window("New Session \u00b7 Alpha")
        self.desktop.screenshot(artifact_path("new-session-alpha.png"))
        self.write_and_send(PROMPT)

        wait_until(lambda: PROMPT in self.prompts(), what="the agent's session/prompt")
        groups = wait_until(lambda: self.program.host_config(".sessionGroups // {}") or None,
                            what="the session filed under Alpha")
        self.assertEqual(list(groups.values()), [GROUP_ID])
        self.assertEqual(self.defaults().get("LastSelectedAgent.local"), "claude")

    async def test_a_failed_start_gives_the_draft_back(self):
        # No agent is enabled, so the remembered one stays, and no agent of that name exists.
        self.seed_host({"enabledAgents": []})
        defaults = self.defaults()
        defaults["LastSelectedAgent.local"] = "retired"
        self.program.store_defaults(defaults)
        self.program.place_scripted_agent(self.agent_log)
        await self.sign_in()
        self.write_and_send(PROMPT)
        wait_until(lambda: self.desktop.atspi.text(self.editor()) == PROMPT, what="the draft given back")
        send = self.find("push button", "Send")
        wait_until(lambda: "enabled" in self.desktop.atspi.states(send), what="send enabled again")
        self.assertEqual(self.prompts(), [])


class Pickers(NewSessionCase):
    def choose_folder(self, path, items_below):
        """Opens "Add Project Folder…" through the project menu and chooses `path`. Popup menus
        are outside the accessible tree: the item is reached from the menu's end, below which
        `items_below` items follow it."""
        self.click(self.find("push button", self.project_title))
        self.desktop.xdotool("key", "--clearmodifiers", *(["Up"] * (items_below + 1)), "Return")
        self.program.choose_folder(path)

    def projects(self):
        return self.program.host_config("[.projects[]? | {name, path}]")

    async def test_adds_a_folder_once_and_refuses_home(self):
        demo = self.program.home / "Documents" / "demo"
        demo.mkdir(parents=True)
        await self.sign_in()
        self.project_title = "Workspace"

        self.choose_folder(demo, 0)
        wait_until(lambda: self.projects() or None, what="the project in host.json")
        self.assertEqual(self.projects(), [{"name": "demo", "path": str(demo)}])
        button = self.find("push button", "demo")
        self.assertEqual(self.desktop.atspi.description(button), str(demo))
        self.project_title = "demo"
        # "Sync Exclusions…" follows for a project of this computer.
        self.choose_folder(demo, 1)
        self.choose_folder(self.program.home, 1)
        self.find("label", REFUSAL)
        self.desktop.screenshot(artifact_path("new-session-refusal.png"))
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        self.assertEqual(self.projects(), [{"name": "demo", "path": str(demo)}])


if __name__ == "__main__":
    unittest.main()
