"""The "Sync Details" and "Download Project" sheets of a Client working through a Proxy, from
outside: the Client of test_client_workspace, windowed in Proxy mode, linked to a Proxy project.

Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the
program linked in each role.
"""
import hashlib
import json
import os
import subprocess
import unittest

from test_client_workspace import ClientWorkspaceCase
from ui_harness import artifact_path, wait_until

EXISTING = "Choose a new download folder. Existing files are never overwritten."
SYNCED = "Two-way sync complete: 3 file(s). Dependencies and excluded folders stay independent."


def file_state(path):
    data = path.read_bytes()
    return {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data), "executable": False}


class SyncDetails(ClientWorkspaceCase):
    def bindings_file(self):
        return self.client.data_root / "project-sync" / "bindings.json"

    def binding_query(self, query):
        answer = subprocess.run(["jq", "-c", query, str(self.bindings_file())], capture_output=True, text=True,
                                check=True)
        return json.loads(answer.stdout)

    async def restart_with_file_sync_link(self, demo):
        """Stops the Client, makes its link a File Sync link whose baseline is the folder as it
        is, and starts it again; new links sync through Git, and only a start reads the file."""
        await self.client.kill_all()
        bindings = json.loads(self.bindings_file().read_text())
        for binding in bindings:
            binding.pop("transport", None)
            binding["baseline"] = {"README.md": file_state(demo / "README.md")}
        self.bindings_file().write_text(json.dumps(bindings))
        after = len(self.client.lines)
        await self.client.start()
        await self.client.wait_line("connection connected", after=after)

    def open_sync_details(self):
        """Chooses "demo" for a new session, which prepares it with the Proxy, then opens "Sync
        Details": a sync there selects its project in the new-session screen, which would
        prepare it again unless it is chosen already."""
        # The project menu is outside the accessible tree: the workspace, then "demo"; "Sync
        # Details…" is its last item.
        self.client.popup(lambda: self.click(self.find("push button", "Workspace")))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Return")
        self.find("label", "Sync complete \u00b7 Ready to send")
        self.click(self.find("push button", "demo"))
        self.desktop.xdotool("key", "--clearmodifiers", "Up", "Return")
        return self.find("label", "demo \u00b7 File Sync")

    async def test_syncs_both_sides_then_switches_the_link_to_git(self):
        demo, proxy_copy = await self.link_demo()
        await self.restart_with_file_sync_link(demo)
        self.assertEqual(self.binding_query("[.[].transport]"), [None])
        self.open_sync_details()
        self.desktop.screenshot(artifact_path("sync-details.png"))

        (proxy_copy / "README.md").write_text("edited on the Proxy\n")
        # New files of several stream frames go both ways over the relay.
        (demo / "assets").mkdir()
        (demo / "assets" / "model.bin").write_bytes(os.urandom(3 * 1024 * 1024 + 5))
        (proxy_copy / "scan.bin").write_bytes(os.urandom(2 * 1024 * 1024 + 3))
        self.press("push button", "Sync Both Sides")
        try:
            self.find("label", SYNCED)
        finally:
            self.desktop.screenshot(artifact_path("sync-details-synced.png"))
        for name in ("README.md", "assets/model.bin", "scan.bin"):
            compared = subprocess.run(["cmp", str(demo / name), str(proxy_copy / name)], capture_output=True,
                                      text=True)
            self.assertEqual(compared.returncode, 0, compared.stdout + compared.stderr)

        self.press("push button", "Switch to Git")
        self.find("label", "demo \u00b7 Git")
        # A hidden button stays in the accessible tree, without the showing state.
        wait_until(lambda: "showing" not in self.desktop.atspi.states(self.find("push button", "Switch to Git")),
                   what="Switch to Git to be hidden")
        wait_until(lambda: self.binding_query("[.[].transport]") == ["git"], what="the git transport on disk")
        self.desktop.screenshot(artifact_path("sync-details-git.png"))


class DownloadProject(ClientWorkspaceCase):
    def open_download(self):
        """Opens "Download Project" for the project "demo" at its root, through the remote Files
        page, whose project picker starts at the Proxy's workspace; "demo" comes after it."""
        self.press("push button", "Files")
        self.client.popup(lambda: self.click(self.find("combo box", "Workspace")))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        self.find("combo box", "demo")
        self.find("push button", "README.md")
        self.press("push button", "Download Folder\u2026")

    def open_row(self, name):
        self.click(self.find("list item", name))

    async def test_downloads_a_folder_without_its_dependencies(self):
        _, proxy_copy = await self.link_demo(
            {"README.md": "demo\n", "src/app/index.js": "console.log(1)\n", "src/app/assets/logo.txt": "logo\n"})
        (proxy_copy / "src" / "node_modules" / "left").mkdir(parents=True)
        (proxy_copy / "src" / "node_modules" / "left" / "index.js").write_text("x\n")
        (proxy_copy / "src" / ".env").mkdir()
        (proxy_copy / "src" / "app" / "node_modules").mkdir()
        (proxy_copy / "src" / "app" / "node_modules" / "pad.js").write_text("y\n")
        # A file of several stream frames comes over the relay.
        (proxy_copy / "src" / "app" / "assets" / "scan.bin").write_bytes(os.urandom(2 * 1024 * 1024 + 3))
        # The save dialog starts in the desktop's download folder.
        downloads = self.client.home / "Downloads"
        downloads.mkdir()
        self.open_download()
        self.open_row("src")
        self.find("list item", "app")
        self.assertEqual(self.desktop.atspi.count("list item", "node_modules", self.client), 0)
        self.assertEqual(self.desktop.atspi.count("list item", ".env", self.client), 0)
        self.desktop.screenshot(artifact_path("download-project.png"))
        self.open_row("app")
        self.find("label", "src/app")
        self.find("list item", "assets")
        self.press("push button", "Download This Folder\u2026")
        name = self.find("text", "File name:")
        self.assertEqual(self.desktop.atspi.text(name), "app")
        self.desktop.screenshot(artifact_path("download-project-save.png"))
        self.press("push button", "Save")
        self.find("label", "Saved to app")
        difference = subprocess.run(["diff", "-r", "-x", "node_modules", str(proxy_copy / "src" / "app"),
                                     str(downloads / "app")], capture_output=True, text=True)
        self.assertEqual(difference.returncode, 0, difference.stdout + difference.stderr)
        self.assertFalse((downloads / "app" / "node_modules").exists())

        self.desktop.atspi.wait_gone("text", "File name:", self.client)
        self.press("push button", "Download This Folder\u2026")
        # The proposed name is now a folder that exists, which turns the dialog's button into
        # "Open"; the copy gets the folder and refuses it.
        self.press("push button", "Open")
        self.find("label", EXISTING)
        self.desktop.screenshot(artifact_path("download-project-existing.png"))


if __name__ == "__main__":
    unittest.main()
