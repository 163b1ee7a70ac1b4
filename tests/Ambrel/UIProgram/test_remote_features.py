"""The Proxy's web services and files seen from a Client working through it, from outside: a
port of the Proxy forwarded to this computer's loopback and opened in the browser, the forward
ending when stopped or when the Proxy goes, and the Proxy's project folders browsed with a file
previewed.

The set-up is the workspace cases' own (test_client_workspace): the Proxy headless, the Client
windowed in Proxy mode, joined and trusted. A fake xdg-open first on the Client's path writes
down the addresses the Client opens. Run by CTest with Debian's python3.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import unittest
from pathlib import Path

from test_client_workspace import ClientWorkspaceCase
from ui_harness import artifact_path, recorded_lines, wait_until

ONE_MEGABYTE = 1000 * 1000


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def curl(port, name, output):
    """curl's exit status for the file through the port: 0 when it came, 7 when refused."""
    return subprocess.run(["curl", "-s", "--max-time", "20", "-o", str(output),
                           "http://127.0.0.1:%d/%s" % (port, name)]).returncode


class RemoteFeaturesCase(ClientWorkspaceCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        tools = self.folder / "client-bin"
        tools.mkdir()
        self.opened = self.folder / "xdg-open.log"
        opener = tools / "xdg-open"
        opener.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % self.opened)
        opener.chmod(0o755)
        self.client.path_front = tools
        self.server = None
        self.addCleanup(self.stop_server)

    def stop_server(self):
        if self.server is not None:
            self.server.kill()
            self.server.wait()

    def workspace(self):
        """The Proxy folder of the Client's workspace project."""
        root = self.proxy.host_config("[.policies[]? | .executionWorkspace.workspacePath // empty][0]")
        self.assertTrue(root, "the Proxy gave the Client no workspace")
        folder = Path(root) / "workspace"
        folder.mkdir(parents=True, exist_ok=True)
        return folder

    def open_feature(self, tool):
        self.find("push button", "Refresh Proxy")
        self.press("push button", tool)

    def opened_addresses(self):
        return recorded_lines(self.opened)

    async def forward_served_file(self):
        """Serves a file from the workspace on the Proxy, opens its port in the Web Preview and
        gives (file, local port)."""
        await self.join_and_trust()
        folder = self.workspace()
        served = folder / "big.bin"
        served.write_bytes(os.urandom(ONE_MEGABYTE))
        port = free_port()
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1"], cwd=folder,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: curl(port, "big.bin", self.folder / "direct.bin") == 0, what="the Proxy's server")

        self.open_feature("Web Preview")
        self.find("label", "Proxy port %d" % port)
        self.press("push button", "Open")
        address = wait_until(lambda: [a for a in self.opened_addresses() if a.startswith("http://127.0.0.1:")],
                             what="xdg-open of the forward")[0]
        local = int(address.rsplit(":", 1)[1])
        self.assertNotEqual(local, port, "both ends share this computer, so the forward takes another port")
        self.find("label", "127.0.0.1:%d" % local)
        return served, local


class WebPreview(RemoteFeaturesCase):
    async def test_a_forwarded_port_serves_the_proxy_file_on_loopback_until_stopped(self):
        served, local = await self.forward_served_file()
        self.desktop.screenshot(artifact_path("remote-web-preview.png"))
        fetched = self.folder / "fetched.bin"
        self.assertEqual(curl(local, "big.bin", fetched), 0)
        self.assertEqual(subprocess.run(["cmp", str(served), str(fetched)]).returncode, 0)
        listening = subprocess.run(["ss", "-ltnH", "sport = :%d" % local], capture_output=True, text=True).stdout
        addresses = [line.split()[3] for line in listening.splitlines()]
        self.assertEqual(addresses, ["127.0.0.1:%d" % local])

        self.press("push button", "Stop Forwarding")
        wait_until(lambda: curl(local, "big.bin", fetched) == 7, what="the forward to refuse")


class WebPreviewProxyGone(RemoteFeaturesCase):
    async def test_the_proxy_ending_stops_the_forward_and_says_so(self):
        _, local = await self.forward_served_file()
        proxy_id = self.client.host_config(".upstreamProxyID")
        client_id = self.proxy.host_config(".policies | keys[0]")
        os.kill(self.proxy.process.pid, signal.SIGKILL)
        await self.proxy.process.wait()
        # The fake relay leaves presence to its tests: the Client hears what the real relay says.
        self.fake.control("relay/send", {"deviceId": client_id, "text": json.dumps(
            {"type": "presence", "deviceId": proxy_id, "online": False})})
        await self.client.wait_line("error Proxy disconnected. Local execution remains disabled.")
        wait_until(lambda: curl(local, "big.bin", self.folder / "after.bin") == 7, what="the forward to refuse")
        # The workspace, and the sheet with it, gives way to the connection screen while the
        # Proxy is offline, so the pane's own sentence cannot be read here.
        self.desktop.screenshot(artifact_path("remote-web-preview-proxy-gone.png"))


class RemoteFiles(RemoteFeaturesCase):
    async def test_the_first_project_lists_a_folder_and_previews_a_file(self):
        await self.join_and_trust()
        notes = self.workspace() / "docs" / "notes.txt"
        notes.parent.mkdir()
        notes.write_text("first line\nsecond line\n")

        self.open_feature("Files")
        self.press("push button", "docs")
        self.press("push button", "notes.txt")
        preview = self.find("text", "File preview")
        expected = subprocess.run(["cat", str(notes)], capture_output=True, text=True).stdout
        wait_until(lambda: self.desktop.atspi.text(preview) == expected, what="the file's text")
        self.desktop.screenshot(artifact_path("remote-files.png"))

        self.press("push button", "Up")
        self.find("label", "Project files")
        self.find("push button", "docs")
        self.desktop.screenshot(artifact_path("remote-files-root.png"))


if __name__ == "__main__":
    unittest.main()
