"""Signs up through the window of the installed program, against the local service that the
program brings up itself, as a user who chose Ambrel in the menu would; scripts/package-check.sh
runs it on a clean Debian root. Not a CTest case.

    sign_up_installed.py PROGRAM SCREENSHOT

Prints what it saw, one line a step, and ends with status 0 when the account was made, the
program signed in with it, and the service stopped with the program.
"""
import asyncio
import subprocess
import sys
import tempfile
from pathlib import Path

from ui_harness import Desktop, WindowedProgram, wait_until

EMAIL = "tester@example.com"
PASSWORD = "eight888"


def listening():
    return subprocess.run(["ss", "-ltnH", "sport = :8790"], capture_output=True, text=True,
                          check=True).stdout.strip() != ""


async def main(executable, screenshot):
    home = Path(tempfile.mkdtemp(prefix="ambrel-installed-"))
    with Desktop(size=(1600, 1000)) as desktop:
        program = WindowedProgram(desktop, executable, "client", home)
        program.local_service = True
        atspi = desktop.atspi

        def find(role, name):
            return atspi.find(role, name, program)

        await program.start()
        try:
            print((await program.wait_line("No service address is set"))[1])
            await program.wait_line("Ambrel's local service is listening on http://127.0.0.1:8790 ")
            await program.wait_line("auth signed-out")
            # The home's state folder is its "state", as in the tests' homes.
            note = ("No service address is set: starting the local service for trying Ambrel on this computer; it "
                    "stops with Ambrel. Its e-mail codes are written to ~/state/ambrel-local-service/service.log.")
            find("label", note)
            print("the sign-in form says: " + note)
            atspi.press(find("push button", "Sign Up"))
            atspi.set_text(find("text", "Email"), EMAIL)
            atspi.set_text(find("password text", "Password (at least 8 characters)"), PASSWORD)
            atspi.press(find("push button", "Get Code"))
            _, line = await program.wait_line('E-mail code for "%s" (register): ' % EMAIL)
            print("the program's console: " + line)
            atspi.set_text(find("text", "Email code"), line.rsplit(" ", 1)[1])
            desktop.screenshot(screenshot)
            atspi.press(find("push button", "Create Account"))
            find("label", "How would you like to use Ambrel?")
            print("signed up %s through the window; the account is in the local service" % EMAIL)
            await program.send("quit")
            await asyncio.wait_for(program.process.wait(), 30)
            wait_until(lambda: not listening(), what="the local service to stop")
            print("the program quit and the local service stopped with it")
        finally:
            await program.kill_all()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
