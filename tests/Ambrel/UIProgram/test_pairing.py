"""Pairing from the windows: the status panel's "Pair New Device", the QR code a phone scans,
the approval card with the comparison code, and the notice of the new device.

Each case runs the program built in this tree on a desktop of its own with a tray host and a
notification server, against the fake account and relay service; the other device is played by
tests/fixtures/relay_peer.py. The QR code is read back from a screenshot with zbarimg.
"""
import hashlib
import json
import stat
import subprocess
import unittest

from ui_harness import Notifier, artifact_path, wait_until
from windowed_case import WindowedCase

import relay_peer

PASSWORD = "correct horse battery"
EMAIL = "owner@example.com"
PHONE_NAME = "<b>Pixel & Co</b>"


class PairingCase(WindowedCase):
    folder_prefix = "ambrel-pairing-"
    tray = True

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.notifier = Notifier(self.desktop)

    async def sign_in_with(self, peer):
        """Signs the peer up and the started program in to the same account, both connected."""
        self.closes(peer)
        await peer.sign_up(EMAIL, PASSWORD)
        await peer.connect()
        await self.program.wait_line("auth signed-out")
        await self.program.send("sign-in " + EMAIL)
        await self.program.send(PASSWORD)
        await self.program.wait_line("connection connected")

    def open_pairing_window(self):
        """"Pair New Device" in the status panel; gives the pairing window."""
        atspi = self.desktop.atspi
        self.desktop.tray.activate(10, 10)
        button = atspi.find("push button", "Pair New Device", self.program)
        self.desktop.screenshot(artifact_path("pairing-%s-status-panel.png" % self.role))
        atspi.press(button)
        return atspi.find("frame", "Pair New Device", self.program)

    def scanned_link(self):
        """The link of the QR code on the screen, once one shows."""
        # A file of the case's own: the cases run side by side, and one read the other's code.
        shot = artifact_path("pairing-%s-%s-qr.png" % (self.role, type(self).__name__))

        def scan():
            self.desktop.screenshot(shot)
            found = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, text=True)
            links = [line for line in found.stdout.splitlines() if line.startswith("ambrel://pair?")]
            return links[0] if links else None

        return wait_until(scan, what="a readable QR code")

    def clipboard_after(self, button, unlike=None):
        """What pressing the button leaves on the desktop's clipboard, once it is not `unlike`."""
        atspi = self.desktop.atspi
        atspi.press(atspi.find("push button", button, self.program))

        def clipboard():
            # xclip asks the program, which answers from its own event loop.
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.base_environment,
                                    capture_output=True, timeout=10)
            return result.returncode == 0 and result.stdout.decode() != unlike and result.stdout.decode()

        return wait_until(clipboard, what="the clipboard after %r" % button)


class Client(PairingCase):
    async def test_a_phone_pairs_by_qr_code(self):
        program, desktop = self.program, self.desktop
        atspi = desktop.atspi
        await program.start()
        main = program.window("Ambrel")
        phone = relay_peer.RelayPeer(self.fake.address, "ios", PHONE_NAME)
        await self.sign_in_with(phone)
        # Out of the way, so that its coming back is seen.
        desktop.xdotool("windowactivate", "--sync", str(main), "key", "--clearmodifiers", "ctrl+w")
        atspi.wait_gone("frame", "New Session", program)

        self.open_pairing_window()
        pairing, code = await phone.pair(self.scanned_link())
        atspi.find("label", PHONE_NAME, program)
        atspi.find("label", "Wants to pair by QR code", program)
        atspi.find("label", "Your phone should show", program)
        self.assertEqual(atspi.text(atspi.find("filler", "Comparison code " + code, program)),
                         "Comparison code " + code)
        desktop.screenshot(artifact_path("pairing-client-card.png"))

        await phone.confirm(pairing["id"])
        atspi.press(atspi.find("push button", "They match, allow", program))
        await phone.wait_active(pairing["id"])
        # The pairing window's work is done: it closes and the main window comes back.
        wait_until(lambda: not program.shows("Pair New Device"), what="the pairing window closed")
        atspi.find("frame", "New Session", program)
        wait_until(lambda: self.notifier.calls(), what="the new-device notice")
        calls = self.notifier.calls()
        self.assertEqual([call["summary"] for call in calls], ["New iPhone connected"])
        self.assertTrue(calls[0]["body"].startswith("“&lt;b&gt;Pixel &amp; Co&lt;/b&gt;” signed in"), calls[0]["body"])
        desktop.screenshot(artifact_path("pairing-client-paired.png"))


class RequestWhileClosed(PairingCase):
    async def test_a_request_made_while_the_pairing_window_is_closed_shows_in_the_main_window(self):
        program, desktop = self.program, self.desktop
        atspi = desktop.atspi
        await program.start()
        phone = relay_peer.RelayPeer(self.fake.address, "ios", PHONE_NAME)
        await self.sign_in_with(phone)
        self.open_pairing_window()
        link = self.scanned_link()
        # Closed before the phone asks: the request meets the main window.
        desktop.xdotool("windowactivate", "--sync", str(program.window("Pair New Device")), "key", "--clearmodifiers",
                        "Escape")
        wait_until(lambda: not program.shows("Pair New Device"), what="the pairing window closed")
        pairing, _ = await phone.pair(link)
        told = "\u201c%s\u201d asks to pair with this Mac" % PHONE_NAME
        banner = atspi.find("label", told, program)
        atspi.find("label", "Compare the codes in the pairing window, then allow or deny the request.", program)
        desktop.screenshot(artifact_path("pairing-request-banner-light.png"))
        x, y, _, _ = atspi.extents(banner)
        desktop.set_color_scheme(1)
        # Beside the title, on the card.
        wait_until(lambda: sum(desktop.pixel(x - 6, y - 3)) < 200, what="the banner in the dark appearance")
        desktop.screenshot(artifact_path("pairing-request-banner-dark.png"))

        atspi.press(atspi.find("push button", "Review Request\u2026", program))
        atspi.find("frame", "Pair New Device", program)
        atspi.find("label", "Wants to pair by QR code", program)
        await phone.confirm(pairing["id"])
        atspi.press(atspi.find("push button", "They match, allow", program))
        await phone.wait_active(pairing["id"])
        wait_until(lambda: not atspi.showing("label", told, program), what="the banner gone with the request")


class Proxy(PairingCase):
    role = "proxy"

    async def join_with_code(self, client, code):
        """The Client Mac asks to pair through the connection code, as the Client program does."""
        mac = await client.ask_service("POST", "/v1/pairing-codes/resolve", {"code": code})
        client.mac_id, client.mac_key = mac["macDeviceId"], mac["macAgreementKey"]
        return await client.ask_service("POST", "/v1/pairings", {"macDeviceId": client.mac_id, "offerToken": code})

    async def test_a_client_mac_joins_with_the_code_and_another_is_denied(self):
        program, desktop = self.program, self.desktop
        atspi = desktop.atspi
        await program.start()
        client = relay_peer.ClientMac(self.fake.address, "Client Mac")
        await self.sign_in_with(client)

        self.open_pairing_window()
        link = self.scanned_link()
        first_code = code = self.clipboard_after("Copy Code")
        self.assertRegex(code, r"^[A-Z0-9]{3}-[A-Z0-9]{3}$")
        self.assertEqual(self.clipboard_after("Copy Connection Invitation", unlike=code), link)

        pairing = await self.join_with_code(client, code)
        atspi.find("label", "The code on the Client Mac should be", program)
        self.assertIn("checked", atspi.states(atspi.find("check box", "Full access", program)))
        desktop.screenshot(artifact_path("pairing-proxy-card.png"))
        await client.confirm(pairing["id"])
        atspi.press(atspi.find("push button", "Allow & Connect", program))
        await client.wait_active(pairing["id"])
        wait_until(lambda: not program.shows("Pair New Device"), what="the pairing window closed")

        policy = program.host_config(".policies[%s]" % json.dumps(client.device_id))
        self.assertEqual((policy["defaultAccess"], policy["allowControl"]), ("full", True))
        workspace = program.data_root / "client-workspaces" / hashlib.sha256(client.device_id.encode()).hexdigest()
        self.assertEqual(policy["executionWorkspace"]["workspacePath"].rstrip("/"), str(workspace))
        self.assertEqual(stat.S_IMODE(workspace.stat().st_mode), 0o700)

        # A second Mac asks with the code shown next; denying deletes its request at the service.
        self.open_pairing_window()
        first_link, link = link, self.scanned_link()
        code = self.clipboard_after("Copy Code", unlike=first_link)
        self.assertNotEqual(code, first_code)
        second = relay_peer.ClientMac(self.fake.address, "Second Mac")
        self.closes(second)
        await second.sign_in(EMAIL, PASSWORD)
        request = await self.join_with_code(second, code)
        atspi.find("label", "Second Mac", program)
        atspi.press(atspi.find("push button", "Deny", program))

        def deleted():
            listed = second.call("GET", "/v1/pairings")["pairings"]
            return request["id"] not in [pairing["id"] for pairing in listed]

        wait_until(deleted, what="the denied request to go")
        atspi.wait_gone("label", "Second Mac", program)
        # The used-up offer gives way to a fresh one, which the next Mac can use.
        fresh = wait_until(lambda: (lambda seen: seen != link and seen)(self.scanned_link()), what="a fresh QR code")
        self.assertTrue(fresh.startswith("ambrel://pair?"))
        fresh_code = self.clipboard_after("Copy Code", unlike=code)
        desktop.screenshot(artifact_path("pairing-proxy-after-deny.png"))
        pairing_window = program.window("Pair New Device")
        self.screenshot_in(1, "pairing-proxy-after-deny-dark.png", self.inside(pairing_window))
        self.desktop.set_color_scheme(2)
        third = relay_peer.ClientMac(self.fake.address, "Third Mac")
        self.closes(third)
        await third.sign_in(EMAIL, PASSWORD)
        await self.join_with_code(third, fresh_code)
        atspi.find("label", "Third Mac", program)

        # Escape closes the window.
        desktop.xdotool("windowactivate", "--sync", str(program.window("Pair New Device")), "key", "--clearmodifiers",
                        "Escape")
        wait_until(lambda: not program.shows("Pair New Device"), what="the pairing window closed")


if __name__ == "__main__":
    unittest.main()
