"""The settings window from outside: its pages for the role and mode, the account with the
profile editor, the service address on the Advanced page, and a Proxy's environment setup.

Each case runs the program built in this tree on a desktop of its own against the fake account
service. Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name
the program linked in each role.
"""
import json
import subprocess
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


EMAIL = "owl@example.com"
PASSWORD = "correct horse battery"
# The third of the built-in avatars.
THIRD_AVATAR = "fox"
UNREACHABLE = "Can't reach the server. Check your connection."
PACKAGE_MANAGER = "Ambrel does not update itself; update it with the system's package manager."
# Lists one running and one stopped machine, as `tart list --format json` does.
FAKE_TART = """#!/bin/sh
if [ "$1" = list ]; then
    printf '%s\\n' '[{"Name":"vm-a","Running":true},{"Name":"vm-b","Running":false}]'
    exit 0
fi
exit 1
"""


def stored_server(program):
    """The service address in the program's defaults.json, as jq reads it."""
    answer = subprocess.run(["jq", "-r", ".serverURL", str(program.config_root / "defaults.json")],
                            capture_output=True, text=True)
    return answer.stdout.strip()


class SettingsCase(WindowedCase):
    folder_prefix = "ambrel-settings-"
    colour_scheme = None
    email = EMAIL

    def find(self, role, name):
        return self.desktop.atspi.find(role, name, self.program)

    def sensitive(self, accessible):
        return "sensitive" in self.desktop.atspi.states(accessible)

    def requests(self, fake, method, path):
        return [request for request in fake.control_get("requests")
                if request["method"] == method and request["path"] == path]

    async def sign_in(self):
        self.add_account()
        await super().sign_in()

    def open_settings(self):
        """Ctrl+, in the main window; gives the navigation list."""
        return self.program.open_settings()

    def show_page(self, title):
        self.desktop.atspi.press(self.find("list item", title))
        self.find("frame", title)

    def rows(self, navigation):
        return [name for role, name in self.desktop.atspi.children(navigation) if role == "list item"]

    def names_in(self, accessible):
        """The (role, name) of every object under this one."""
        atspi = self.desktop.atspi
        found = []
        for number, child in enumerate(atspi.children(accessible)):
            found.append(child)
            found += self.names_in(atspi.child(accessible, number))
        return found

    def choices(self, combo):
        """The item names of a combo box, from its list."""
        atspi = self.desktop.atspi
        names = []
        for number, (role, name) in enumerate(atspi.children(combo)):
            if role == "list item":
                names.append(name)
            elif role in ("list", "menu"):
                names += [child for _, child in atspi.children(atspi.child(combo, number))]
        return names


class SettingsAccount(SettingsCase):
    async def test_edits_the_profile_and_keeps_the_sheet_open_when_the_service_is_unreachable(self):
        atspi = self.desktop.atspi
        await self.sign_in()
        navigation = self.open_settings()
        frame = self.find("frame", "Account")
        self.assertEqual(len(self.rows(navigation)), 10)
        # The main window shows the connection too: this is the settings window's capsule.
        self.assertIn(("label", "Online"), self.names_in(frame))
        self.desktop.screenshot(artifact_path("settings-account.png"))

        atspi.press(self.find("push button", "Edit…"))
        atspi.set_text(self.find("text", "Your name"), "  Night Owl  ")
        atspi.press(self.find("check box", "Avatar " + THIRD_AVATAR))
        self.desktop.screenshot(artifact_path("settings-profile-editor.png"))
        atspi.press(self.find("push button", "Save"))
        atspi.wait_gone("push button", "Save", self.program)
        patches = self.requests(self.fake, "PATCH", "/v1/me")
        self.assertEqual(len(patches), 1)
        body = json.loads(patches[0]["body"])
        self.assertEqual((body["displayName"], body["avatar"]), ("Night Owl", THIRD_AVATAR))
        self.find("label", "Night Owl")

        self.fake.control("script", {"method": "PATCH", "path": "/v1/me", "drop": True, "times": 100})
        atspi.press(self.find("push button", "Edit…"))
        save = self.find("push button", "Save")
        atspi.press(save)
        self.find("label", UNREACHABLE)
        wait_until(lambda: self.sensitive(save), what="Save to be sensitive again")
        self.find("text", "Your name")
        self.desktop.screenshot(artifact_path("settings-profile-unreachable.png"))


class SettingsAdvanced(SettingsCase):
    async def test_switches_only_to_an_address_with_a_host_that_the_client_accepts(self):
        atspi, program = self.desktop.atspi, self.program
        await self.sign_in()
        self.open_settings()
        self.show_page("Advanced")
        switch = self.find("push button", "Switch server")
        self.assertFalse(self.sensitive(switch))
        address = self.find("text", "Server address")

        atspi.set_text(address, "example.test")
        wait_until(lambda: self.sensitive(switch), what="Switch server to be sensitive")
        atspi.press(switch)
        atspi.set_text(address, "http://192.0.2.1:8790")
        atspi.press(switch)
        self.find("label", "The service address must use https.")
        self.desktop.screenshot(artifact_path("settings-advanced-refused.png"))
        self.screenshot_in(1, "settings-advanced-refused-dark.png", self.inside(program.window("Advanced")))
        self.desktop.set_color_scheme(0)
        self.assertEqual(self.requests(self.fake, "POST", "/v1/auth/logout"), [])
        self.assertTrue([line for line in program.lines if line.startswith("auth ")][-1].startswith("auth signed-in"))

        second = await self.start_service()
        second.control("accounts", {"email": EMAIL, "password": PASSWORD})
        atspi.set_text(address, second.address)
        switched_from = len(program.lines)
        atspi.press(switch)
        await program.wait_line("auth signed-out", after=switched_from)
        wait_until(lambda: self.requests(self.fake, "POST", "/v1/auth/logout"), what="the logout at the first service")
        wait_until(lambda: stored_server(program) == second.address, what="the new address in the defaults")
        self.show_page("Account")
        self.find("push button", "Continue with Apple")

        signed_in_from = len(program.lines)
        await program.send("sign-in " + EMAIL)
        await program.send(PASSWORD)
        await program.wait_line("auth signed-in", after=signed_in_from)
        self.assertEqual(len(self.requests(second, "POST", "/v1/auth/login")), 1)


class SettingsProxyBuild(SettingsCase):
    role = "proxy"
    mode = None

    async def test_lists_the_proxy_pages_and_its_machines(self):
        atspi = self.desktop.atspi
        tart = self.program.home / ".local" / "bin" / "tart"
        tart.parent.mkdir(parents=True)
        tart.write_text(FAKE_TART)
        tart.chmod(0o755)
        await self.program.start()
        navigation = self.open_settings()
        rows = self.rows(navigation)
        self.assertEqual(len(rows), 9)
        self.assertNotIn("Mode", rows)
        self.assertNotIn("Proxy Connection", rows)

        self.show_page("Advanced")
        # A picker is named by its choice: the refresh picks the first machine.
        vms = self.find("combo box", "vm-a · Running")
        self.assertEqual(self.choices(vms), ["Choose an existing VM", "vm-a · Running", "vm-b · Stopped"])
        name = self.find("text", "Name for imported VM")
        importing = self.find("push button", "Import Existing VM Archive…")
        atspi.set_text(name, "   ")
        self.assertFalse(self.sensitive(importing))
        atspi.set_text(name, " vm-c ")
        wait_until(lambda: self.sensitive(importing), what="the import to be sensitive")
        self.desktop.screenshot(artifact_path("settings-proxy-advanced.png"))

        self.show_page("Updates")
        self.find("label", "Proxy channel")
        self.find("label", PACKAGE_MANAGER)
        self.desktop.screenshot(artifact_path("settings-proxy-updates.png"))


if __name__ == "__main__":
    unittest.main()
