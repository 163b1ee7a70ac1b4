"""The headless program's console on a terminal, against the fake account and relay service.

The program runs on a pseudo-terminal, as a user runs it: standard input, output and error are
the terminal. Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked
in the Client role. Builds on the cases of test_headless_end_to_end.
"""
import asyncio
import json
import os
import pty
import termios
import unittest
from pathlib import Path

from test_headless_end_to_end import DEADLINE, PASSWORD, HeadlessHostCase, Program
from ambrel_program import ends_with_this_process


class TerminalProgram(Program):
    """The program with its standard streams on a pseudo-terminal whose other side is ours."""

    async def start(self):
        self.master, terminal = pty.openpty()
        self.terminal = os.ttyname(terminal)
        self.log = open(self.home / "program.log", "wb")
        try:
            self.process = await asyncio.create_subprocess_exec(
                self.executable, "--headless", env=self.environment(), start_new_session=True,
                preexec_fn=ends_with_this_process, stdin=terminal, stdout=terminal, stderr=terminal)
        finally:
            os.close(terminal)
        self.reader = asyncio.create_task(self.read())

    async def read(self):
        loop = asyncio.get_running_loop()
        pending = b""
        while True:
            ready = loop.create_future()
            loop.add_reader(self.master, lambda: ready.done() or ready.set_result(None))
            try:
                await ready
            finally:
                loop.remove_reader(self.master)
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # EIO: every process has let go of the terminal.
                chunk = b""
            async with self.changed:
                pending += chunk
                *whole, pending = pending.split(b"\n")
                self.lines.extend(line.decode(errors="replace").rstrip("\r") for line in whole)
                self.changed.notify_all()
            if not chunk:
                return

    async def send(self, line):
        os.write(self.master, (line + "\n").encode())

    async def until_echo_is_off(self):
        """Waits until the program has turned the terminal's echo off."""
        async def poll():
            while termios.tcgetattr(self.master)[3] & termios.ECHO:
                await asyncio.sleep(0.01)
        await asyncio.wait_for(poll(), DEADLINE)

    def parent_and_terminal(self):
        """The process's parent process id and the terminal of its standard input."""
        stat = Path("/proc/%d/stat" % self.process.pid).read_text()
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        return parent, os.readlink("/proc/%d/fd/0" % self.process.pid)

    async def kill_all(self):
        await super().kill_all()
        if hasattr(self, "master"):
            os.close(self.master)


def programs_of_home(executable, home):
    """The running processes of the program whose HOME is `home`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe") != executable:
                continue
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if ("HOME=%s" % home).encode() in environment:
            found.append(int(entry.name))
    return found


class ConsoleOnATerminal(HeadlessHostCase):
    role = "client"
    program_variable = "AMBREL_CLIENT_PROGRAM"

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.program = TerminalProgram(self.program.executable, self.role, self.home)

    async def start_and_sign_in(self, secret_storage):
        """Starts the program with that secret store chosen and signs in on its terminal; the
        sign-in's line."""
        program, fake = self.program, self.fake
        program.store_defaults({"serverURL": fake.address, "SecretStorage": secret_storage,
                                "AmbrelClientExecutionMode": "local"})
        fake.control("accounts", {"email": "owner@example.com", "password": PASSWORD})
        await program.start()
        await program.wait_line("auth signed-out")
        await program.send("sign-in owner@example.com")
        await program.until_echo_is_off()
        await program.send(PASSWORD)
        _, signed_in = await program.wait_line("auth signed-in ")
        await program.wait_line("ok sign-in")
        return signed_in

    async def test_a_mode_switch_restarts_the_program_in_place(self):
        program = self.program
        signed_in = await self.start_and_sign_in("files")
        self.assertNotIn(PASSWORD, "\n".join(program.lines))
        before = program.parent_and_terminal()
        self.assertEqual(before, (os.getpid(), program.terminal))

        await program.send("mode proxy")
        restarting, _ = await program.wait_line("mode proxy restarting")
        # The restarted run restores the sign-in, on the same terminal and under the same parent.
        _, restored = await program.wait_line("auth signed-in ", after=restarting + 1)
        self.assertEqual(restored, signed_in)
        self.assertIsNone(program.process.returncode)
        self.assertEqual(program.parent_and_terminal(), before)
        defaults = json.loads((program.config_root / "defaults.json").read_text())
        self.assertEqual(defaults["AmbrelClientExecutionMode"], "proxy")
        mode_answer = len(program.lines)
        await program.send("mode proxy")
        await program.wait_line("ok mode", after=mode_answer)

        await program.send("quit")
        self.assertEqual(await asyncio.wait_for(program.process.wait(), DEADLINE), 0)
        self.assertEqual(programs_of_home(program.executable, program.home), [])

    async def test_without_a_session_bus_signs_in_with_the_private_files_and_says_so(self):
        # A windowed run chose the desktop's keyring; this terminal has no session bus at all.
        program = self.program
        self.assertNotIn("DBUS_SESSION_BUS_ADDRESS", program.environment())
        self.assertNotIn("DISPLAY", program.environment())
        await self.start_and_sign_in("secret-service")
        said = [line for line in program.lines if "secrets" in line]
        self.assertEqual(len(said), 1, program.lines)
        self.assertIn("No session bus, so no desktop keyring: this run keeps its secrets in Ambrel's private files.",
                      said[0])
        await program.send("quit")
        self.assertEqual(await asyncio.wait_for(program.process.wait(), DEADLINE), 0)


if __name__ == "__main__":
    unittest.main()
