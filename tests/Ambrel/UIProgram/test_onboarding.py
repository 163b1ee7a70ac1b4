"""The signed-out program from outside: the sign-in form, registration, Apple in the browser,
the legal links and the first choice of the execution mode.

Each case runs the program built in this tree on a desktop of its own against the fake
account service, with no mode stored. Run by CTest with Debian's python3;
AMBREL_CLIENT_PROGRAM names the program linked in the Client role.
"""
import json
import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

from ui_harness import FIXTURES, artifact_path, recorded_lines, wait_until
from windowed_case import WindowedCase


PASSWORD = "eight888"
CHOOSER_TITLE = "How would you like to use Ambrel?"
# Keeps each address it is given, one a line, beside itself.
RECORDING_OPENER = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n"


def jq(query, document):
    """A jq query on a JSON value; gives the parsed answer."""
    answer = subprocess.run(["jq", "-c", query], input=json.dumps(document), capture_output=True, text=True,
                            check=True)
    return json.loads(answer.stdout)


class OnboardingCase(WindowedCase):
    folder_prefix = "ambrel-onboarding-"
    colour_scheme = None
    # The first start chooses the execution mode.
    mode = None

    async def start_signed_out(self, program=None):
        program = program or self.program
        await program.start()
        await program.wait_line("auth signed-out")
        return self.find("push button", "Continue with Apple", program)

    def requests(self, method, path):
        return [request for request in self.fake.control_get("requests")
                if request["method"] == method and request["path"] == path]

    def bin_folder(self, opener):
        """A folder for the front of PATH with the program as "ambrel" and `opener` as xdg-open."""
        folder = self.folder / "bin"
        folder.mkdir(exist_ok=True)
        if not (folder / "ambrel").exists():
            (folder / "ambrel").symlink_to(os.environ["AMBREL_CLIENT_PROGRAM"])
        target = folder / "xdg-open"
        if target.exists():
            target.unlink()
        if isinstance(opener, Path):
            shutil.copy(opener, target)
        else:
            target.write_text(opener)
        target.chmod(0o755)
        return folder


class SignInAndModeChoice(OnboardingCase):
    async def test_signs_in_with_the_normalised_address_and_restarts_in_the_chosen_mode(self):
        program, atspi = self.program, self.desktop.atspi
        self.fake.control("accounts", {"email": "foo@example.com", "password": PASSWORD})
        await self.start_signed_out()
        self.type_into("text", "Email", " Foo@Example.com")
        self.type_into("password text", "Password (at least 8 characters)", "eightee")
        sign_in = self.find("push button", "Sign In")
        self.assertFalse(self.sensitive(sign_in))
        self.type_into("password text", "Password (at least 8 characters)", "eighteen")
        wait_until(lambda: self.sensitive(sign_in), what="Sign In to be sensitive")
        atspi.press(sign_in)
        self.find("label", "Incorrect email or password.")
        self.desktop.screenshot(artifact_path("onboarding-wrong-password.png"))

        self.fake.control_delete("requests")
        self.type_into("password text", "Password (at least 8 characters)", PASSWORD)
        atspi.press(sign_in)
        self.find("label", CHOOSER_TITLE)
        logins = self.requests("POST", "/v1/auth/login")
        self.assertEqual(len(logins), 1)
        body = json.loads(logins[0]["body"])
        self.assertEqual(jq("{email, kind: .device.kind, role: .device.macRole}", body),
                         {"email": "foo@example.com", "kind": "mac", "role": "client"})

        continuing = self.find("push button", "Continue")
        self.assertFalse(self.sensitive(continuing))
        atspi.wait_gone("push button", "Cancel", program, deadline=1)
        local = self.find("push button", "Use Local Agents")
        self.assertEqual(atspi.description(local), "Not selected")
        atspi.press(local)
        wait_until(lambda: atspi.description(local) == "Selected", what="the local row to be selected")
        self.assertTrue(self.sensitive(continuing))
        self.desktop.screenshot(artifact_path("onboarding-mode-choice.png"))
        restarted_from = len(program.lines)
        atspi.press(continuing)

        defaults = program.config_root / "defaults.json"
        wait_until(lambda: jq(".AmbrelClientExecutionMode", json.loads(defaults.read_text())) == "local",
                   what="the stored mode")
        await program.wait_line("auth signed-in", after=restarted_from)
        # The new-session screen titles the window.
        self.find("frame", "New Session")
        atspi.wait_gone("label", CHOOSER_TITLE, program)
        holder = lock_holder(program.data_root / "app.lock")
        os.kill(holder, signal.SIGTERM)
        wait_until(lambda: lock_holder(program.data_root / "app.lock", wait=False) is None,
                   what="the restarted program to end")


class Registration(OnboardingCase):
    async def test_keeps_the_typed_fields_requests_a_code_and_registers_without_a_name(self):
        atspi = self.desktop.atspi
        await self.start_signed_out()
        self.type_into("text", "Email", " Foo@Example.com")
        self.type_into("password text", "Password (at least 8 characters)", "wrong-one")
        atspi.press(self.find("push button", "Sign In"))
        self.find("label", "Incorrect email or password.")

        atspi.press(self.find("push button", "Sign Up"))
        atspi.wait_gone("label", "Incorrect email or password.", self.program)
        self.find("push button", "Create Account")
        self.assertEqual(atspi.text(self.find("text", "Email")), " Foo@Example.com")
        self.type_into("password text", "Password (at least 8 characters)", PASSWORD)

        atspi.press(self.find("push button", "Get Code"))
        def cooling_down():
            for name in ("Resend in 60 s", "Resend in 59 s", "Resend in 58 s"):
                found = atspi._call("search", "push button", name, self.program.pid)
                if found is not None:
                    return found
            return None
        code_button = wait_until(cooling_down, what="the code button to count down")
        self.assertFalse(self.sensitive(code_button))
        codes = self.requests("POST", "/v1/auth/email/code")
        self.assertEqual([json.loads(request["body"]) for request in codes],
                         [{"email": "foo@example.com", "purpose": "register"}])
        self.desktop.screenshot(artifact_path("onboarding-registration.png"))

        self.type_into("text", "Email code", "123456 ")
        atspi.press(self.find("push button", "Create Account"))
        self.find("label", CHOOSER_TITLE)
        registered = json.loads(self.requests("POST", "/v1/auth/register")[0]["body"])
        self.assertEqual(jq("{email, code, named: has(\"displayName\")}", registered),
                         {"email": "foo@example.com", "code": "123456", "named": False})


class AppleAndLegalLinks(OnboardingCase):
    async def test_apple_signs_in_through_the_browser_cancels_and_links_open_only_web_pages(self):
        atspi = self.desktop.atspi
        opened = self.folder / "bin" / "opened"
        self.program.path_front = self.bin_folder(RECORDING_OPENER)
        apple = await self.start_signed_out()
        atspi.press(self.find("push button", "Terms of Use"))
        self.assertEqual(wait_until(lambda: recorded_lines(opened), what="the terms page to be opened"),
                         [self.fake.address + "/terms"])

        atspi.press(apple)
        self.find("push button", "Waiting for the browser…")
        cancel = self.find("push button", "Cancel")
        self.desktop.screenshot(artifact_path("onboarding-apple-waiting.png"))
        atspi.press(cancel)
        self.find("push button", "Continue with Apple")
        wait_until(lambda: "showing" not in atspi.states(cancel), what="Cancel to be hidden")
        self.assertEqual(self.requests("POST", "/v1/auth/apple"), [])
        self.assertNotIn("error ", "\n".join(self.program.lines))

        self.bin_folder(FIXTURES / "browser" / "xdg-open")
        atspi.press(self.find("push button", "Continue with Apple"))
        self.find("label", CHOOSER_TITLE)
        self.assertEqual(len(self.requests("POST", "/v1/auth/apple")), 1)

        # A service address that is no web page opens nothing.
        opened.unlink()
        other = self.windowed_program("client", "file-home", serverURL="file:///x")
        other.path_front = self.program.path_front
        await self.program.kill_all()
        self.bin_folder(RECORDING_OPENER)
        await other.start()
        self.find("push button", "Continue with Apple", other)
        atspi.press(self.find("push button", "Terms of Use", other))
        atspi.press(self.find("push button", "Privacy Policy", other))
        # Apple's page is opened after the links were pressed; the links opened nothing before it.
        atspi.press(self.find("push button", "Continue with Apple", other))
        pages = wait_until(lambda: recorded_lines(opened), what="Apple's page to be opened")
        self.assertTrue(all(line.startswith("https://appleid.apple.com/") for line in pages), pages)


def lock_holder(lock, wait=True):
    """The process that has the lock file open, waited for; None when none has it."""
    def search():
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                for descriptor in (entry / "fd").iterdir():
                    if os.readlink(descriptor) == str(lock):
                        return int(entry.name)
            except OSError:
                continue
        return None
    return wait_until(search, what="the holder of %s" % lock) if wait else search()


if __name__ == "__main__":
    unittest.main()
