"""The "Devices & Permissions" page from outside: a phone's row with its safety code, a capability
switch that the phone then meets, revoking the phone at the service, and on a Proxy the Client's
own workspace folder made from the execution row.

Each case runs the program built in this tree on a desktop of its own against the fake account and
relay service; the other device is tests/fixtures/relay_peer.py, paired through the console. Run
by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the program
linked in each role.
"""
import hashlib
import json
import shutil
import stat
import unittest
import uuid

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase

import relay_peer

EMAIL = "owner@example.com"
PASSWORD = "correct horse battery"
PAGE = "Devices & Permissions"
LINK_SENTENCE = "The workspace directory must not contain symbolic links."
ENABLED = ("Proxy workspace enabled. Allow the desired projects and enable Claude Code or Copilot, then refresh "
           "Client and start a new session.")


class DevicesCase(WindowedCase):
    folder_prefix = "ambrel-devices-"
    colour_scheme = None

    async def start_paired(self, peer):
        """The program signed in with `peer` paired through its console; gives the comparison code."""
        self.peer = self.closes(peer)
        await peer.sign_up(EMAIL, PASSWORD)
        await peer.connect()
        await self.sign_in()
        return await self.pair_by_console(peer)

    def show_page(self):
        """Ctrl+, in the main window, then the devices page."""
        self.program.open_settings()
        self.press("list item", PAGE)
        self.find("frame", PAGE)

    def open_page(self, device_name):
        """The devices page with the device's row open."""
        self.show_page()
        self.find("label", device_name)
        self.press("check box", "Details of " + device_name)


class DevicesPhone(DevicesCase):
    async def test_a_phones_code_switch_and_revocation(self):
        atspi = self.desktop.atspi
        phone = relay_peer.RelayPeer(self.fake.address, "ios", "Phone")
        code = await self.start_paired(phone)
        await phone.wait_event(lambda header, event: event.get("e") == "host", "the host's description")
        self.open_page("Phone")
        self.find("label", "Interact")
        # The code's accessible name carries its digits.
        self.find("label", "Safety code " + code)

        self.press("check box", "Advanced Permissions & Environment")
        self.press("check box", "View Screen")

        def stored():
            policy = self.program.host_config(".policies[%s] // null" % json.dumps(phone.device_id))
            return policy if policy and not policy["allowScreen"] else None

        policy = wait_until(stored, what="the phone's policy without the screen")
        self.assertEqual([policy[key] for key in ("allowControl", "allowTunnels", "allowFiles", "defaultAccess")],
                         [True, True, True, "interact"])
        self.desktop.screenshot(artifact_path("devices-phone-row.png"))
        answer = await phone.request("screen.start", {"target": {"display": 1}, "maxFps": 30,
                                                      "maxSize": 1280, "quality": 0.7})
        self.assertEqual(answer.get("error", {}).get("message"), "Screen viewing is turned off on this Mac", answer)

        self.press("push button", "Revoke This Device")
        path = "/v1/devices/" + phone.device_id
        wait_until(lambda: [request for request in self.fake.control_get("requests")
                            if request["method"] == "DELETE" and request["path"] == path],
                   what="the phone's removal at the service")
        atspi.wait_gone("label", "Phone", self.program)
        self.find("label", "No paired phones yet")
        self.desktop.screenshot(artifact_path("devices-phone-revoked.png"))


class DevicesProxyMode(DevicesCase):
    mode = "proxy"

    async def test_the_clients_own_pairing_with_its_proxy_is_no_row(self):
        proxy = relay_peer.RelayPeer(self.fake.address, "mac", "Proxy Mac", mac_role="proxy")
        self.peer = self.closes(proxy)
        await proxy.sign_up(EMAIL, PASSWORD)
        await self.sign_in()
        this_mac = next(device for device in proxy.call("GET", "/v1/devices", token=proxy.token)["devices"]
                        if device["id"] != proxy.device_id)
        # The service lists this computer as the peer side of an active pairing with the Proxy.
        made = await proxy.ask_service("POST", "/v1/pairings", {"macDeviceId": this_mac["id"]})
        await proxy.ask_service("DELETE", "/v1/pairings/" + made["id"])
        # Another id: the console reports each pairing once, and it saw the deleted one as a request.
        active = dict(made, id=str(uuid.uuid4()), macDeviceId=proxy.device_id, iosDeviceId=this_mac["id"], status="active",
                      macConfirmed=True, iosConfirmed=True, mac=made["ios"], ios=made["mac"])
        self.fake.control("script", {"method": "GET", "path": "/v1/pairings", "body": {"pairings": [active]},
                                     "times": 1000})

        self.show_page()
        await self.program.wait_line("proxy-code " + active["id"])
        empty = self.find("label", "No paired phones yet")
        self.assertIn("showing", self.desktop.atspi.states(empty))
        self.assertEqual(self.desktop.atspi.count("label", this_mac["name"], self.program), 0)
        self.desktop.screenshot(artifact_path("devices-proxy-mode.png"))


class DevicesProxyWorkspace(DevicesCase):
    role = "proxy"

    def workspace(self):
        return self.program.data_root / "client-workspaces" / hashlib.sha256(self.peer.device_id.encode()).hexdigest()

    def policy(self):
        return self.program.host_config(".policies[%s]" % json.dumps(self.peer.device_id))

    def enable_workspace(self):
        """Disables the bound workspace, then enables it again through the confirmation."""
        self.press("push button", "Disable Proxy Workspace")
        wait_until(lambda: "executionWorkspace" not in self.policy(), what="the workspace to be disabled")
        self.press("push button", "Use Dedicated Proxy Workspace (No VM)")
        self.find("alert", "Run project commands on this Proxy Mac?")
        self.press("push button", "Enable Current-Account Workspace")

    async def test_the_clients_workspace_is_private_and_never_made_through_a_link(self):
        client = relay_peer.ClientMac(self.fake.address, "Client Mac")
        await self.start_paired(client)
        self.open_page("Client Mac")
        self.press("check box", "Advanced Permissions & Environment")
        workspace = self.workspace()

        # Made anew, and made private again when it was opened to others.
        shutil.rmtree(workspace.parent)
        for round_ in ("made", "reopened"):
            self.enable_workspace()
            wait_until(lambda: "executionWorkspace" in self.policy(), what="the workspace binding (%s)" % round_)
            self.assertEqual(stat.S_IMODE(workspace.stat().st_mode), 0o700, round_)
            policy = self.policy()
            self.assertEqual(policy["executionWorkspace"]["workspacePath"], str(workspace))
            self.assertNotIn("executionVM", policy)
            self.find("label", ENABLED)
            workspace.chmod(0o755)
        self.desktop.screenshot(artifact_path("devices-proxy-workspace.png"))

        elsewhere = self.folder / "elsewhere"
        elsewhere.mkdir()
        shutil.rmtree(workspace.parent)
        workspace.parent.symlink_to(elsewhere)
        self.enable_workspace()
        self.find("label", LINK_SENTENCE)
        self.assertEqual(list(elsewhere.iterdir()), [])
        self.assertNotIn("executionWorkspace", self.policy())
        self.desktop.screenshot(artifact_path("devices-proxy-link-refused.png"))


if __name__ == "__main__":
    unittest.main()
