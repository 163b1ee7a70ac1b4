"""The settings of a session from outside: on the new-session screen the models of a ready agent
load, and one that is not installed says so; a session started with the scripted agent as
Claude Code shows its model and reasoning effort beside the composer; opening the model menu
sends nothing, and choosing a model sends that one change and remembers it.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import json
import os
import subprocess
import time
import unittest

from ui_harness import artifact_path, wait_until, iso
from windowed_case import WindowedCase


EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
PROJECT_ID = "0f7c2b9e-8a41-4c6d-9e3b-2d5a7c1e4f60"
PLACEHOLDER = "How can I help you today?"
CHAT_PLACEHOLDER = "Keep going\u2026"
PROMPT = "script:reply Hi"

# What the agent offers: three models and three efforts, the effort left at "default".
AGENT_SETUP = {
    "results": {
        "session/new": {"sessionId": "s-1", "configOptions": [
            {"id": "model", "name": "Model", "category": "model", "type": "select", "currentValue": "opus",
             "options": [{"value": "opus", "name": "Opus"}, {"value": "sonnet", "name": "Sonnet"},
                         {"value": "x", "name": "X"}]},
            {"id": "thought_level", "name": "Effort", "category": "thought_level", "type": "select",
             "currentValue": "default",
             "options": [{"value": "default", "name": "Default"}, {"value": "medium", "name": "Medium"},
                         {"value": "high", "name": "High"}]}]},
        "session/set_config_option": {},
    },
}


class SessionSettingsCase(WindowedCase):
    folder_prefix = "ambrel-session-settings-"
    email = EMAIL
    agent_setup = AGENT_SETUP

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.agent_log = self.folder / "agent.log"

    def place_project(self):
        project = self.program.home / "demo"
        project.mkdir(parents=True)
        (project / "README.md").write_text("demo\n")
        self.program.data_root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.program.data_root, 0o700)
        (self.program.data_root / "host.json").write_text(json.dumps({"projects": [
            {"id": PROJECT_ID, "name": "demo", "path": str(project), "createdAt": iso(time.time() - 3600)}]}))

    def config_changes(self):
        """The agent's session/set_config_option requests, read with jq."""
        if not self.agent_log.exists():
            return []
        answer = subprocess.run(["jq", "-c", 'select(.method == "session/set_config_option") | .params',
                                 str(self.agent_log)], capture_output=True, text=True, check=True)
        return [json.loads(line) for line in answer.stdout.splitlines()]

    def agent_methods(self):
        if not self.agent_log.exists():
            return []
        return [json.loads(line).get("method") for line in self.agent_log.read_text().splitlines()]

    def defaults(self):
        return json.loads((self.program.config_root / "defaults.json").read_text())

    async def open_new_session(self):
        self.place_project()
        self.program.place_scripted_agent(self.agent_log, setup=self.agent_setup)
        self.add_account()
        await self.sign_in_and_activate("New Session")


class SessionSettings(SessionSettingsCase):
    async def test_load_models_lists_the_agents_models_before_any_session(self):
        # Claude Code's program answers the probe, so the scripted adapter counts as ready.
        bin_folder = self.folder / "bin"
        bin_folder.mkdir()
        claude = bin_folder / "claude"
        claude.write_text("#!/bin/sh\necho '2.0.1 (Claude Code)'\n")
        claude.chmod(0o755)
        self.program.path_front = bin_folder
        # The agents are probed in a login shell, whose profile sets PATH afresh.
        self.program.home.mkdir(parents=True, exist_ok=True)
        (self.program.home / ".profile").write_text('PATH="%s:$PATH"; export PATH\n' % bin_folder)
        await self.open_new_session()
        # A ready agent's models load by themselves.
        self.find("label", "Opus")
        self.desktop.screenshot(artifact_path("new-session-models-loaded.png"))
        self.assertNotIn("session/prompt", self.agent_methods())

    async def test_load_models_of_an_agent_that_is_not_installed_says_why(self):
        # Claude Code's program is not on the search path: only its adapter is.
        await self.open_new_session()
        self.find("label", "Claude Code is not installed on this computer. Install it in Settings \u203a Coding Agent.")
        load = self.find("push button", "Load models")
        self.click(load)
        def reason():
            text = self.desktop.atspi.description(load) or ""
            return text if "can't load its models" in text else None
        said = wait_until(reason, what="why the models did not load")
        self.assertIn("See Settings \u203a Coding Agent.", said)
        # Said under the composer too, where the user looks after pressing.
        self.find("label", said)
        self.desktop.screenshot(artifact_path("new-session-agent-not-installed.png"))
        self.assertEqual(self.agent_methods(), [])

    async def test_choosing_a_model_sends_it_once_and_remembers_it(self):
        await self.open_new_session()

        editor = self.find("text", PLACEHOLDER)
        self.click(editor)
        self.desktop.xdotool("type", "--delay", "20", PROMPT)
        wait_until(lambda: self.desktop.atspi.text(editor) == PROMPT, what="the typed prompt")
        self.desktop.xdotool("key", "--clearmodifiers", "Return")

        # The new session's chat shows its model and the effort as "medium" stands for it. The
        # new-session screen's own menu has the same name and may still be there, hidden: only
        # the chat's, once it shows, sends a change to the agent.
        self.desktop.atspi.find("text", CHAT_PLACEHOLDER, self.program, showing=True)
        menu = self.desktop.atspi.find("push button", "Model Opus, effort Medium", self.program, showing=True)
        self.desktop.atspi.find("label", "Opus", self.program, showing=True)
        self.desktop.atspi.find("label", "Medium", self.program, showing=True)
        # The session's own start-up changes are done once the prompt has gone.
        wait_until(lambda: self.agent_methods().count("session/prompt") == 1, what="the agent's session/prompt")
        before = self.config_changes()
        # The panel is a popup, outside the accessible tree, found by its window once it shows
        # (keys sent before would go to the chat beneath): its first row, the checked "Opus",
        # has the keyboard, and "Sonnet" is the next one.
        self.program.popup(lambda: self.desktop.atspi.press(menu))
        self.program.window("Model and effort", visible=True)
        self.assertEqual(self.config_changes(), before, "opening the menu sends nothing")
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "100", "Tab")
        self.desktop.screenshot(artifact_path("session-settings-model-menu.png"))
        self.desktop.xdotool("key", "--clearmodifiers", "space")
        changes = wait_until(lambda: self.config_changes()[len(before):] or None, what="the model change")
        self.assertEqual([(change["configId"], change["value"]) for change in changes], [("model", "sonnet")])
        remembered = wait_until(lambda: self.defaults().get("AgentSettingsMemory", {}).get("claude", {}).get("model"),
                                what="the remembered model")
        self.assertEqual(remembered, "sonnet")
        self.assertEqual(self.defaults().get("LastSelectedAgent.local"), "claude")
        # The session took it: the button reads the new model.
        self.find("label", "Sonnet")
        self.desktop.screenshot(artifact_path("session-settings-changed.png"))


class MenusOnTheBus(SessionSettingsCase):
    """The model menu's and the mode menu's entries, popups that Qt keeps out of the accessible
    tree, are found below the buttons that opened them, by name; the buttons say the choice."""
    agent_setup = {"results": {**AGENT_SETUP["results"], "session/new": {
        **AGENT_SETUP["results"]["session/new"],
        "modes": {"currentModeId": "ask", "availableModes": [{"id": "ask", "name": "Ask"},
                                                             {"id": "code", "name": "Code"}]}}}}

    def entries(self, opener):
        """(role, name) of what shows below the opener, depth first."""
        atspi = self.desktop.atspi
        found = []
        for index, (role, name) in enumerate(atspi.children(opener)):
            child = atspi.child(opener, index)
            if "showing" in atspi.states(child):
                found.append((role, name))
                found.extend(self.entries(child))
        return found

    async def test_lists_the_model_and_mode_menus_entries_by_name(self):
        await self.open_new_session()
        editor = self.find("text", PLACEHOLDER)
        self.click(editor)
        self.desktop.xdotool("type", "--delay", "20", PROMPT)
        wait_until(lambda: self.desktop.atspi.text(editor) == PROMPT, what="the typed prompt")
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        atspi = self.desktop.atspi
        atspi.find("text", CHAT_PLACEHOLDER, self.program, showing=True)
        menu = atspi.find("push button", "Model Opus, effort Medium", self.program, showing=True)
        self.assertEqual(atspi.description(menu), "Model and effort")

        self.program.popup(lambda: atspi.press(menu))
        entries = wait_until(lambda: [name for role, name in self.entries(menu) if role == "push button"],
                             what="the model menu's entries")
        print("model menu entries: %r" % entries)
        self.assertEqual(entries, ["Opus, selected", "Sonnet", "Effort", "More models"])
        self.desktop.screenshot(artifact_path("session-settings-model-menu-entries.png"))
        # The effort and "More models" rows open their panels, which show below them.
        for name, wanted in (("Effort", ["Medium, selected", "High"]), ("More models", ["X"])):
            row = atspi.find("push button", name, self.program, showing=True)
            self.program.popup(lambda: atspi.press(row))
            shown = wait_until(lambda: [entry for role, entry in self.entries(row) if role == "push button"],
                               what="the entries below %r" % name)
            print("%s: %r" % (name, shown))
            self.assertEqual(shown, wanted)
        # Escape closes the open panels one by one.
        wait_until(lambda: (self.desktop.xdotool("key", "--clearmodifiers", "Escape") or True)
                   and not [entry for entry in self.entries(menu) if entry[0] == "push button"],
                   what="the model menu closed")

        mode = atspi.find("push button", "Ask", self.program, showing=True)
        self.program.popup(lambda: atspi.press(mode))
        modes = wait_until(lambda: [name for role, name in self.entries(mode) if role in ("menu item", "check menu item", "radio menu item")],
                           what="the mode menu's entries")
        print("mode menu entries: %r" % modes)
        self.assertEqual(modes, ["Ask", "Code"])


if __name__ == "__main__":
    unittest.main()
