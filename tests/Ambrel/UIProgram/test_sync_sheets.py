"""The "Sync Details" sheet of a Client working through a Proxy, from outside: the Client of
test_client_workspace, windowed in Proxy mode, with one File Sync link to a Proxy project.

Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM and AMBREL_PROXY_PROGRAM name the
program linked in each role.
"""
import hashlib
import json
import subprocess
import unittest

from test_client_workspace import ClientWorkspaceCase
from ui_harness import artifact_path, wait_until

SYNCED = "Two-way sync complete: 1 file(s). Dependencies and excluded folders stay independent."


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
        self.click(self.find("push button", "Workspace"))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Return")
        self.find("label", "Sync complete \u00b7 Ready to send")
        self.click(self.find("push button", "demo"))
        self.desktop.xdotool("key", "--clearmodifiers", "Up", "Return")
        return self.find("label", "demo \u00b7 File Sync")

    async def test_syncs_both_sides_then_switches_the_link_to_git(self):
        demo, proxy_copy = await self.link_demo_project()
        await self.restart_with_file_sync_link(demo)
        self.assertEqual(self.binding_query("[.[].transport]"), [None])
        self.open_sync_details()
        self.desktop.screenshot(artifact_path("sync-details.png"))

        (proxy_copy / "README.md").write_text("edited on the Proxy\n")
        self.press("push button", "Sync Both Sides")
        try:
            self.find("label", SYNCED)
        finally:
            self.desktop.screenshot(artifact_path("sync-details-synced.png"))
        compared = subprocess.run(["cmp", str(demo / "README.md"), str(proxy_copy / "README.md")],
                                  capture_output=True, text=True)
        self.assertEqual(compared.returncode, 0, compared.stdout + compared.stderr)

        self.press("push button", "Switch to Git")
        self.find("label", "demo \u00b7 Git")
        # A hidden button stays in the accessible tree, without the showing state.
        wait_until(lambda: "showing" not in self.desktop.atspi.states(self.find("push button", "Switch to Git")),
                   what="Switch to Git to be hidden")
        wait_until(lambda: self.binding_query("[.[].transport]") == ["git"], what="the git transport on disk")
        self.desktop.screenshot(artifact_path("sync-details-git.png"))


if __name__ == "__main__":
    unittest.main()
