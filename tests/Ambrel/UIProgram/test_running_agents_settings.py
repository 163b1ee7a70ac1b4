"""The settings pages of a computer that runs agents, from outside: the Coding Agent page with
its agents' states and commands run in a terminal or copied, the Usage page's consent, and the
Project page's folders, default agent and trash.

Each case runs the program built in this tree, as a Client with local execution, on a desktop of
its own against the fake account service. Fake programs first on its PATH stand in for npm, the
terminal and the agents' command-line programs, so that no registry is reached. Run by CTest
with Debian's python3; AMBREL_CLIENT_PROGRAM names the program.
"""
import json
import os
import subprocess
import sys
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


EMAIL = "ren@example.com"
PASSWORD = "correct horse battery"
SCRIPT = 'eval "$1"; exec "${SHELL:-/bin/sh}" -i'
NO_TERMINAL = "Could not open Terminal. Copy the command and paste it there."
REFUSAL = "Choose a project folder, not your home folder or the whole disk."
TURNED_OFF = "Turn it on in Ambrel on the Mac \u2192 Settings \u2192 Usage"
NO_SIGN_IN = "No Claude Code sign-in found. Run claude in Terminal, then /login."

# Logs its arguments as one JSON line, then runs what follows "-e" with a shell that ends at once.
FAKE_TERMINAL = """#!%s
import json, os, subprocess, sys
with open(os.environ["FAKE_LOGS"] + "/terminal.log", "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
subprocess.run(sys.argv[2:], env=dict(os.environ, SHELL="/bin/true"))
""" % sys.executable
# A program that logs its arguments and answers --version.
FAKE_PROGRAM = """#!/bin/sh
printf '%%s\\n' "$*" >> "$FAKE_LOGS/%s.log"
if [ "$1" = --version ]; then echo "%s"; fi
exit 0
"""
FAKE_NPM = """#!/bin/sh
printf '%s\\n' "$*" >> "$FAKE_LOGS/npm.log"
exit 1
"""


class RunningAgentsCase(WindowedCase):
    folder_prefix = "ambrel-agents-settings-"
    email = EMAIL
    colour_scheme = None

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.logs = self.folder / "logs"
        self.logs.mkdir()
        self.bin = self.folder / "bin"
        self.bin.mkdir()
        self.program.path_front = self.bin
        # The agents are probed in a login shell, whose profile sets PATH afresh.
        self.program.home.mkdir(parents=True, exist_ok=True)
        (self.program.home / ".profile").write_text('PATH="%s:$PATH"; export PATH\n' % self.bin)
        self.place("npm", FAKE_NPM)

    def place(self, name, text):
        path = self.bin / name
        path.write_text(text)
        path.chmod(0o755)

    def log_lines(self, name):
        path = self.logs / (name + ".log")
        return path.read_text().splitlines() if path.exists() else []

    def seed_host(self, config):
        self.program.data_root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.program.data_root, 0o700)
        (self.program.data_root / "host.json").write_text(json.dumps(config))

    async def open_page(self, title):
        self.add_account()
        environment = self.program.environment
        self.program.environment = lambda: dict(environment(), FAKE_LOGS=str(self.logs))
        await self.sign_in(until="auth signed-in")
        self.program.open_settings()
        self.press("list item", title)

    def find_any(self, roles, name):
        """The first object with that name in any of the roles."""
        atspi = self.desktop.atspi
        return wait_until(lambda: next(((atspi.find(role, name, self.program, deadline=0),) for role in roles
                                        if atspi.count(role, name, self.program)), None),
                          what="%r as any of %r" % (name, roles))[0]

    def command_button(self, box, button):
        """A button of the command row named "<title>: <command>"."""
        atspi = self.desktop.atspi
        found = self.find_any(("filler", "panel"), box)
        children = atspi.children(found)
        return atspi.child(found, children.index(("push button", button)))


class AgentsAndUsage(RunningAgentsCase):
    async def test_agent_commands_states_and_plan_usage(self):
        atspi = self.desktop.atspi
        self.place("x-terminal-emulator", FAKE_TERMINAL)
        self.place("codex", FAKE_PROGRAM % ("codex", "codex 1.0.0"))
        await self.open_page("Coding Agent")
        self.find("label", "Not installed \u00b7 npm install -g @google/gemini-cli")

        atspi.press(self.command_button("Sign in: codex login", "Run in Terminal"))
        arguments = wait_until(lambda: [json.loads(line) for line in self.log_lines("terminal")] or None,
                               what="the terminal's arguments")[0]
        self.assertEqual(arguments, ["-e", "/bin/sh", "-c", SCRIPT, "ambrel-run", "codex login"])
        wait_until(lambda: "login" in self.log_lines("codex"), what="codex login run by the terminal")

        atspi.press(self.command_button("Install: npm install -g @openai/codex", "Copy"))
        clipboard = lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                           env=self.desktop.base_environment).stdout
        wait_until(lambda: clipboard() == "npm install -g @openai/codex", what="the command on the clipboard")
        self.command_button("Install: npm install -g @openai/codex", "Copied")

        # A terminal that cannot start says so beneath the command.
        self.place("x-terminal-emulator", "#!/nonexistent/interpreter\n")
        atspi.press(self.command_button("Sign in: codex login", "Run in Terminal"))
        self.find("label", NO_TERMINAL)

        self.place("gemini", FAKE_PROGRAM % ("gemini", "gemini 9.9.9"))
        self.press("push button", "Check Again")
        self.find("label", "gemini 9.9.9")
        self.find_any(("image", "label"), "Gemini CLI is ready")
        self.find("label", "Run gemini in Terminal to sign in")
        self.desktop.screenshot(artifact_path("agents-settings-gemini.png"))
        self.press("push button", "Add Gemini CLI")
        self.find("push button", "Remove Gemini CLI")
        wait_until(lambda: (self.program.host_config(".enabledAgents") or [None])[-1] == "gemini",
                   what="gemini last in enabledAgents")

        # Claude Code is added by default and has no sign-in in this home.
        self.press("list item", "Usage")
        self.find("label", TURNED_OFF)
        self.press("check box", "Show Claude plan usage")
        wait_until(lambda: self.program.host_config(".showClaudePlanUsage") is True, what="the consent stored")
        self.find("label", NO_SIGN_IN)
        atspi.wait_gone("label", TURNED_OFF, self.program)
        self.desktop.screenshot(artifact_path("usage-settings.png"))


class Projects(RunningAgentsCase):
    def add_folder(self, path):
        """"Add Project Folder…", the path set in the dialog, then "Choose Project"."""
        self.press("push button", "Add Project Folder\u2026")
        self.program.choose_folder(path)

    def projects(self):
        return self.program.host_config("[.projects[]? | {name, path, defaultAgentId}]")

    async def test_folders_default_agent_and_trash(self):
        old = self.folder / "old"
        old.mkdir()
        policy = {"defaultAccess": "interact", "allowScreen": True, "allowControl": True, "allowTunnels": True,
                  "allowFiles": True}
        self.seed_host({"projects": [{"id": "p-old", "name": "old", "path": str(old),
                                      "createdAt": "2026-01-01T00:00:00Z"}],
                        "policies": {"device-a": dict(policy, projectAccess={"p-old": "interact"}),
                                     "device-b": dict(policy, projectAccess={"p-old": "full", "p-other": "hidden"})}})
        demo = self.program.home / "Documents" / "demo"
        demo.mkdir(parents=True)
        await self.open_page("Project")
        self.find("label", "old")

        self.add_folder(demo)
        wait_until(lambda: len(self.projects()) == 2 or None, what="the project in host.json")
        self.add_folder(demo)
        self.add_folder(self.program.home)
        self.find("label", REFUSAL)
        self.desktop.screenshot(artifact_path("projects-settings-refusal.png"))
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        self.assertEqual([project["name"] for project in self.projects()], ["old", "demo"])

        self.press("push button", "Remove old")
        wait_until(lambda: [project["name"] for project in self.projects()] == ["demo"], what="old removed")
        self.assertEqual(self.program.host_config("[.policies[].projectAccess]"), [{}, {"p-other": "hidden"}])

        self.desktop.atspi.wait_gone("push button", "Remove old", self.program)
        # On Linux a combo box is named by its choice; demo's is now the only one.
        picker = self.find("combo box", "Claude Code")
        x, y = self.desktop.atspi.center(picker)
        self.desktop.move_pointer(x, y)
        self.program.popup(lambda: self.desktop.xdotool("click", "1"))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        wait_until(lambda: self.projects()[-1].get("defaultAgentId") == "codex", what="demo's default agent stored")
        self.find("combo box", "Codex")
        self.desktop.screenshot(artifact_path("projects-settings.png"))


if __name__ == "__main__":
    unittest.main()
