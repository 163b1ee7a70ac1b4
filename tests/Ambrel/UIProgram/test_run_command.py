"""The programs started the way the run command starts them, on fresh homes: the first brings
up the local account and relay service itself, a new user signs up through the
window with the e-mail code that the service prints, and a Proxy started the same way pairs with
it through that service and runs its prompt. Another case follows the README's quick start with
the scripted agent added by its script, to a session whose turn ends once its approval is
answered.

Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the
programs linked in each role. Needs 127.0.0.1:8790
free, where the programs look for their service when none is set.
"""
import json
import os
import subprocess
import unittest
from pathlib import Path

from ui_harness import WindowedProgram, artifact_path, wait_until
from windowed_case import WindowedCase

import ambrel_program

SCRIPTS = Path(__file__).resolve().parents[3] / "scripts"
NOTE = ("No service address is set: starting the local service for trying Ambrel on this computer; it stops with "
        "Ambrel. Its e-mail codes are written to ~/state/ambrel-local-service/service.log.")
EMAIL = "new@example.com"
PASSWORD = "eight888"
PROMPT = "script:reply Hello from the Client"
CHOOSER_TITLE = "How would you like to use Ambrel?"


def listeners(port):
    lines = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    return [line.split()[3] for line in lines]


class RunCommandProgram(WindowedProgram):
    """The windowed program as the run command starts it, bringing up its own local service."""

    def __init__(self, desktop, home):
        super().__init__(desktop, os.environ["AMBREL_CLIENT_PROGRAM"], "client", home)
        self.arguments = ("--console",)
        self.local_service = True


class FreshHomeCase(WindowedCase):
    """A fresh home with no defaults, the programs bringing up the local service themselves."""
    folder_prefix = "ambrel-run-command-"
    colour_scheme = None
    uses_service = False

    async def asyncSetUp(self):
        if listeners(8790):
            self.fail("127.0.0.1:8790 is in use; this case needs it free")
        await super().asyncSetUp()
        self.proxy = self.ended_with_case(
            ambrel_program.Program(os.environ["AMBREL_PROXY_PROGRAM"], "proxy", self.folder / "proxy"))
        self.proxy.arguments = ("--headless",)
        self.proxy.local_service = True

    def main_program(self):
        (self.folder / "home").mkdir()
        return self.ended_with_case(RunCommandProgram(self.desktop, self.folder / "home"))

    async def sign_up(self, mode="Connect to Proxy"):
        program, atspi = self.program, self.desktop.atspi
        atspi.press(self.find("push button", "Sign Up"))
        self.type_into("text", "Email", EMAIL)
        self.type_into("password text", "Password (at least 8 characters)", PASSWORD)
        atspi.press(self.find("push button", "Get Code"))
        _, line = await program.wait_line('E-mail code for "%s" (register): ' % EMAIL)
        self.type_into("text", "Email code", line.rsplit(" ", 1)[1])
        self.desktop.screenshot(artifact_path("run-command-sign-up.png"))
        atspi.press(self.find("push button", "Create Account"))

        self.find("label", CHOOSER_TITLE)
        restarted_from = len(program.lines)
        atspi.press(self.find("push button", mode))
        continuing = self.find("push button", "Continue")
        wait_until(lambda: "sensitive" in atspi.states(continuing), what="Continue to be sensitive")
        atspi.press(continuing)
        await program.wait_line("auth signed-in", after=restarted_from)
        await program.wait_line("connection connected", after=restarted_from)

    async def start_proxy(self):
        """The Proxy with the scripted agent as Claude Code, whose command answers for its
        version on the PATH of the Proxy's login shell, signed in to the same account."""
        proxy = self.proxy
        proxy.store_defaults({"SecretStorage": "files"})
        proxy.place_scripted_agent(self.folder / "agent.log")
        tools = self.folder / "proxy-tools"
        tools.mkdir()
        (tools / "claude").write_text("#!/bin/sh\necho '1.0.0 (Claude Code)'\n")
        (tools / "claude").chmod(0o755)
        (proxy.home / ".profile").write_text('PATH="%s:$PATH"\nexport PATH\n' % tools)
        await proxy.start()
        await proxy.wait_line("Using the local service already running at http://127.0.0.1:8790.")
        await proxy.wait_line("auth signed-out")
        await proxy.send("sign-in " + EMAIL)
        await proxy.send(PASSWORD)
        await proxy.wait_line("auth signed-in")
        await proxy.wait_line("connection connected")

    def prompts(self):
        log = self.folder / "agent.log"
        return log.read_text() if log.exists() else ""


class RunCommandOnAFreshHome(FreshHomeCase):
    async def test_signs_up_with_the_printed_code_pairs_a_proxy_and_prompts_its_agent(self):
        program, proxy, atspi = self.program, self.proxy, self.desktop.atspi
        await program.start()
        await program.wait_line("No service address is set: starting the local service")
        await program.wait_line("Ambrel's local service is listening on http://127.0.0.1:8790 ")
        await program.wait_line("auth signed-out")
        self.assertEqual(listeners(8790), ["127.0.0.1:8790"])
        self.find("label", NOTE)
        await self.sign_up()
        self.find("label", "Connect to your Proxy Mac")
        self.desktop.screenshot(artifact_path("run-command-main-window.png"))
        # The service keeps the account in the state folder of this home.
        self.assertIn(EMAIL, (program.home / "state" / "ambrel-local-service" / "state.json").read_text())

        await self.start_proxy()
        await proxy.send("pair")
        _, code = await proxy.wait_line("pairing-code ")
        self.type_into("text", "Connection code or link", code.split()[1])
        atspi.press(self.find("push button", "Join Proxy"))
        _, request = await proxy.wait_line("pairing-request ")
        await proxy.send("approve %s full" % request.split()[1])
        await proxy.wait_line("ok approve")
        atspi.press(self.find("push button", "Codes Match"))
        self.find("push button", "Refresh Proxy")

        editor = self.find("text", "How can I help you today?")
        x, y = atspi.center(editor)
        self.desktop.move_pointer(x, y)
        self.desktop.xdotool("click", "1")
        self.desktop.xdotool("type", "--delay", "20", PROMPT)
        wait_until(lambda: atspi.text(editor) == PROMPT, what="the typed prompt")
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        wait_until(lambda: PROMPT in self.prompts(), what="the prompt at the Proxy's agent")
        self.desktop.screenshot(artifact_path("run-command-remote-session.png"))


class QuickStartOnAFreshHome(FreshHomeCase):
    async def test_follows_the_quick_start_with_the_scripted_agent(self):
        program, atspi = self.program, self.desktop.atspi
        added = subprocess.run(["bash", str(SCRIPTS / "add-scripted-agent.sh")], env=program.environment(),
                               capture_output=True, text=True)
        self.assertEqual(added.returncode, 0, added.stderr)
        log = program.home / "state" / "ambrel-scripted-agent.log"

        await program.start()
        await program.wait_line("auth signed-out")
        await self.sign_up("Use Local Agents")
        self.find("frame", "New Session")
        editor = self.find("text", "How can I help you today?")
        self.desktop.click(editor)
        self.desktop.xdotool("type", "--delay", "20", "hello")
        wait_until(lambda: atspi.text(editor) == "hello", what="the typed prompt")
        self.desktop.xdotool("key", "--clearmodifiers", "Return")

        # The scripted agent's turn: its reply, a tool call with a diff, a plan, and a question
        # whose answer ends the turn.
        self.find("label", "hello")
        allow = self.find("push button", "Allow once")
        self.find("filler", "Reply: last")
        self.find("check box", "Used a tool, Collapsed")
        self.desktop.screenshot(artifact_path("run-command-scripted-agent.png"))
        atspi.press(allow)
        self.find("label", "Allow once \u00b7 Mac")
        self.find("push button", "Send")
        answers = [json.loads(line) for line in log.read_text().splitlines()]
        self.assertEqual([answer["result"]["outcome"]["optionId"] for answer in answers
                          if answer.get("id") == "perm-1" and "method" not in answer], ["yes"])


if __name__ == "__main__":
    unittest.main()
