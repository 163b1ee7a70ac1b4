"""The one fixture of the windowed cases: a desktop of the case's own, the fake account and relay
service, and the programs a case starts on them, all ended whatever the case's outcome.

Everything is ended by cleanups registered as it starts, so a set-up that fails half-way ends
what it had started too; the programs' homes stay for a look when the case failed:

    class Sidebar(WindowedCase):
        async def test_lists_the_sessions(self):
            await self.sign_in()
            self.find("tree", "Sessions")

Class attributes choose the desktop (`colour_scheme`, `screen_size`, `tray`), the main program's
role and execution mode, and the prefix of the case's folder.
"""
import os
import tempfile
import unittest
from pathlib import Path

from ui_harness import Desktop, WindowedProgram, artifact_path, end_case, wait_until

import ambrel_program


class WindowedCase(unittest.IsolatedAsyncioTestCase):
    folder_prefix = "ambrel-windowed-"
    # The desktop's appearance as the portal reports it (2: light), None for no preference.
    colour_scheme = 2
    screen_size = (1600, 1000)
    tray = False
    # The main program, `self.program`: its role, and for a Client its execution mode.
    role = "client"
    mode = "local"
    # Whether the case needs the fake service at all.
    uses_service = True
    # The account `sign_in` uses.
    email = "owner@example.com"
    password = "correct horse battery"

    async def asyncSetUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix=self.folder_prefix))
        self.desktop = Desktop(color_scheme=self.colour_scheme, size=self.screen_size, tray=self.tray).__enter__()
        # The first cleanup runs last: the desktop ends after every program on it.
        self.addCleanup(end_case, self, self.desktop, self.folder)
        self.fake = None
        if self.uses_service:
            self.fake = await self.start_service()
        self.program = self.main_program()

    def main_program(self):
        """`self.program`, the program the case is about."""
        return self.windowed_program(self.role, "home", self.mode)

    async def start_service(self):
        """A fake account and relay service of the case's own, ended with it."""
        fake = ambrel_program.FakeService()
        await fake.start()
        self.addAsyncCleanup(fake.stop)
        return fake

    def _defaults(self, role, mode):
        defaults = {"SecretStorage": "files"}
        if self.fake is not None:
            defaults["serverURL"] = self.fake.address
        if role == "client" and mode is not None:
            defaults["AmbrelClientExecutionMode"] = mode
        return defaults

    def windowed_program(self, role, home, mode=None, executable=None, **defaults):
        """A program on the case's desktop, in its own home below the case's folder, with the
        case's defaults and `defaults` over them."""
        executable = executable or os.environ["AMBREL_%s_PROGRAM" % role.upper()]
        program = WindowedProgram(self.desktop, executable, role, self.folder / home)
        program.store_defaults(dict(self._defaults(role, mode), **defaults))
        return self.ended_with_case(program)

    def headless_program(self, role, home, mode=None, **defaults):
        """A program with no window, its console on pipes, in its own home."""
        program = ambrel_program.Program(os.environ["AMBREL_%s_PROGRAM" % role.upper()], role, self.folder / home)
        program.store_defaults(dict(self._defaults(role, mode), **defaults))
        return self.ended_with_case(program)

    def ended_with_case(self, program):
        """`program` and whatever it started ended at the case's end, before the service."""
        self.addAsyncCleanup(program.kill_all)
        return program

    def closes(self, peer):
        """`peer` (a relay peer of the fixtures) closed at the case's end, before the programs."""
        self.addAsyncCleanup(peer.close)
        return peer

    def place_claude_command(self, program, version="2.0.0"):
        """Claude Code's own program, which a host looks for on its login shell's path before
        it offers the agent: a script that only answers for its version."""
        folder = self.folder / ("bin-" + program.home.name)
        folder.mkdir(exist_ok=True)
        claude = folder / "claude"
        claude.write_text("#!/bin/sh\necho '%s (Claude Code)'\n" % version)
        claude.chmod(0o755)
        program.home.mkdir(parents=True, exist_ok=True)
        (program.home / ".profile").write_text('PATH="%s:$PATH"\nexport PATH\n' % folder)

    def add_account(self, email=None, **fields):
        """The case's account (or `email`'s) at the fake service; gives its user."""
        body = dict(fields, email=email or self.email, password=self.password)
        return self.fake.control("accounts", body)["user"]

    async def sign_in(self, program=None, until="connection connected", email=None):
        """Starts `program` (the main one by default) and signs it in to the case's account by
        its console; waits for the line `until`."""
        program = program or self.program
        await program.start()
        await program.wait_line("auth signed-out")
        await program.send("sign-in " + (email or self.email))
        await program.send(self.password)
        await program.wait_line(until)

    async def sign_in_and_activate(self, title="(Ambrel|New Session)"):
        """Signs the main program in and makes its window the active one, where keys go."""
        await WindowedCase.sign_in(self, until="auth signed-in")
        self.desktop.xdotool("windowactivate", "--sync", str(self.program.window(title)))

    async def pair_by_console(self, peer, program=None, access=None):
        """Pairs the relay peer with `program` through its console: the peer scans the link, the
        program approves (with `access` when given); gives the code the peer compared."""
        program = program or self.program
        after = len(program.lines)
        await program.send("pair")
        _, link = await program.wait_line("pairing-link ambrel:", after)
        pairing, code = await peer.pair(link.split()[1])
        await program.wait_line("pairing-request " + pairing["id"])
        await peer.confirm(pairing["id"])
        await program.send("approve %s %s" % (pairing["id"], access) if access else "approve " + pairing["id"])
        await peer.wait_active(pairing["id"])
        return code

    def write_prompt(self, placeholder, text, program=None):
        """Types `text` into the editor with that placeholder and sends it with Return."""
        editor = self.find("text", placeholder, program)
        # The keys go where the focus is: a click that met a layout still moving is made again.
        wait_until(lambda: "focused" in self.desktop.atspi.states(editor) or self.click(editor),
                   what="the editor focused")
        self.desktop.xdotool("type", "--delay", "20", text)
        wait_until(lambda: self.desktop.atspi.text(editor) == text, what="the typed prompt")
        self.desktop.xdotool("key", "--clearmodifiers", "Return")

    def inside(self, window):
        """A point just inside the top left corner of the X window `window`, on its background."""
        info = self.desktop.xdotool("getwindowgeometry", str(window))
        x, y = (int(value) for value in info.split("Position: ")[1].split()[0].split(","))
        return x + 6, y + 6

    def screenshot_in(self, scheme, name, point):
        """Switches the desktop's appearance (1 dark, 2 light), waits until `point`, on a
        window's background, has followed it, and takes the screen as the artifact `name`."""
        self.desktop.set_color_scheme(scheme)
        dark = scheme == 1
        wait_until(lambda: (sum(self.desktop.pixel(*point)) < 200) == dark,
                   what="the %s appearance at %r" % ("dark" if dark else "light", point))
        return self.desktop.screenshot(artifact_path(name))

    def find(self, role, name, program=None, **options):
        return self.desktop.atspi.find(role, name, program or self.program, **options)

    def click(self, accessible, button="1"):
        self.desktop.click(accessible, button)

    def press(self, role, name, program=None):
        self.desktop.atspi.press(self.find(role, name, program))

    def type_into(self, role, name, text, program=None):
        self.desktop.atspi.set_text(self.find(role, name, program), text)

    def sensitive(self, accessible):
        return "sensitive" in self.desktop.atspi.states(accessible)
