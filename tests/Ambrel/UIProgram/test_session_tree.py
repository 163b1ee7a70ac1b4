"""The sidebar's session tree of a signed-in local Client from outside: filing a session by
dragging it onto a group and taking it out again by its menu, and importing Claude Code
conversations from the sidebar's menu.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import json
import os
import subprocess
import time
import unittest
import uuid

from ui_harness import artifact_path, wait_until, iso, write_private
from windowed_case import WindowedCase


EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"


class SessionTreeCase(WindowedCase):
    folder_prefix = "ambrel-session-tree-"
    email = EMAIL

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.user_id = self.add_account()["id"]

    def tree_rows(self):
        """The names of the session tree's rows, top to bottom."""
        tree = self.find("tree", "Sessions")
        return [name for role, name in self.desktop.atspi.children(tree) if role == "table cell"]


class DragOntoGroup(SessionTreeCase):
    def store_session(self, session_id, title, updated):
        record = {"agentId": "claude", "archived": False, "createdAt": iso(updated), "id": session_id, "models": [],
                  "modes": [], "ownerUserId": self.user_id, "projectId": "workspace", "rev": 0, "status": "idle",
                  "title": title, "turns": [], "updatedAt": iso(updated)}
        write_private(self.program.data_root / "sessions" / (session_id + ".json"),
                      json.dumps({"items": [], "record": record}))

    def drag(self, row, target):
        """Presses on the row, moves until the drag has begun, then releases over the target.
        Moves that reach a busy program together are merged into one, and a drag only begins
        on a second move past the drag distance: so the pointer goes back and forth short of
        the target until the drag's window shows."""
        (x, y), (to_x, to_y) = self.desktop.atspi.center(row), self.desktop.atspi.center(target)
        self.desktop.xdotool("mousemove", "--sync", str(x), str(y), "mousedown", "1")
        steps = iter(range(1000))

        def dragging():
            offset = (to_y - y) * (3 + next(steps) % 2) // 10
            self.desktop.xdotool("mousemove", "--sync", str(x), str(y + offset))
            return self.drag_window_shown()
        wait_until(dragging, what="the drag to begin")
        self.desktop.xdotool("mousemove", "--sync", str(to_x), str(to_y + 1), "mousemove", "--sync", str(to_x),
                             str(to_y), "mouseup", "1")

    def drag_window_shown(self):
        """Whether the drag's window is up: the program's only 1x1 window, the drag carrying no
        picture."""
        def run(*arguments):
            return subprocess.run(["xdotool", *arguments], env=self.desktop.base_environment, capture_output=True,
                                  text=True).stdout
        windows = run("search", "--all", "--onlyvisible", "--pid", str(self.program.pid), "--name", "").split()
        return any("Geometry: 1x1" in run("getwindowgeometry", window) for window in windows)

    async def test_drags_a_session_onto_a_group_and_takes_it_out_by_its_menu(self):
        atspi, desktop = self.desktop.atspi, self.desktop
        alpha = str(uuid.uuid4())
        write_private(self.program.data_root / "host.json", json.dumps({"groups": [{"id": alpha, "name": "Alpha"}]}))
        first, second = str(uuid.uuid4()), str(uuid.uuid4())
        now = time.time()
        self.store_session(first, "First session", now - 60)
        self.store_session(second, "Second session", now - 600)
        await self.sign_in_and_activate()
        row = self.find("table cell", "First session")
        header = self.find("table cell", "Alpha")
        self.assertEqual(self.tree_rows(), ["Alpha", "Sessions", "First session", "Second session"])

        # Chosen first, so that the detail area has switched to it before the drag begins; clicked
        # 20 px left of where the drag presses, so that the press never makes a double click.
        x, y = atspi.center(row)
        desktop.move_pointer(x - 20, y)
        desktop.xdotool("click", "1")
        wait_until(lambda: "selected" in atspi.states(row), what="the first session selected")
        self.drag(row, header)
        desktop.screenshot(artifact_path("session-tree-dropped.png"))
        wait_until(lambda: self.program.host_config(".sessionGroups[\"%s\"]" % first) == alpha,
                   what="the session filed under Alpha in host.json")
        self.assertEqual(self.program.host_config(".sessionOrder[0]"), first)
        wait_until(lambda: self.tree_rows() == ["Alpha", "First session", "Sessions", "Second session"],
                   what="the row under Alpha")
        desktop.screenshot(artifact_path("session-tree-filed.png"))

        # Popup menus are outside the application's accessible tree: the open menu is driven
        # with the keys: "Move to Project", then its last item.
        self.click(self.find("table cell", "First session"), button="3")
        self.program.window("First session", visible=True)
        desktop.xdotool("key", "--clearmodifiers", "Down", "Right", "Down", "Return")
        wait_until(lambda: self.program.host_config(".sessionGroups[\"%s\"]" % first) is None,
                   what="the filing gone from host.json")
        wait_until(lambda: self.tree_rows() == ["Alpha", "Sessions", "First session", "Second session"],
                   what="the row back under Sessions")


class ClaudeImport(SessionTreeCase):
    def place_transcripts(self):
        """Two conversations in the folder "demo": one an hour old with its own title, one a
        minute old, so still in use."""
        demo = self.program.home / "demo"
        demo.mkdir(parents=True)
        project = self.program.home / ".claude" / "projects" / "p"
        project.mkdir(parents=True)
        now = time.time()
        conversations = [("Make CI green", "Fix the build", 3600), ("Write the release notes", None, 60)]
        for prompt, custom_title, age in conversations:
            session_id = str(uuid.uuid4())
            lines = [{"type": "user", "uuid": str(uuid.uuid4()), "sessionId": session_id, "cwd": str(demo),
                      "timestamp": iso(now - age - 30), "message": {"role": "user", "content": prompt}},
                     {"type": "assistant", "uuid": str(uuid.uuid4()), "sessionId": session_id, "cwd": str(demo),
                      "timestamp": iso(now - age - 20),
                      "message": {"role": "assistant", "content": [{"type": "text", "text": "Done."}]}}]
            if custom_title:
                lines.append({"type": "custom-title", "customTitle": custom_title, "sessionId": session_id})
            transcript = project / (session_id + ".jsonl")
            transcript.write_text("".join(json.dumps(line, separators=(",", ":")) + "\n" for line in lines))
            os.utime(transcript, (now - age, now - age))

    def open_import(self):
        self.click(self.find("push button", "…"))
        self.program.window("New group, import sessions", visible=True)
        # The import is the third item, after "Create Project…" and "New Group…".
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Down", "Down", "Return")
        self.find("label", "Import Sessions from Claude Code")

    def session_files(self):
        folder = self.program.data_root / "sessions"
        return set(folder.glob("*.json")) if folder.exists() else set()

    async def test_imports_both_conversations_of_a_folder(self):
        atspi, desktop = self.desktop.atspi, self.desktop
        self.place_transcripts()
        await self.sign_in_and_activate()
        before = self.session_files()
        self.open_import()
        in_use = self.find("check box", "Write the release notes")
        self.assertIn("is in use in Claude", atspi.description(in_use))
        select = self.find("push button", "Select All")
        atspi.press(select)
        self.find("push button", "Deselect All")
        self.find("label", "2 selected")
        desktop.screenshot(artifact_path("claude-import-selected.png"))
        atspi.press(self.find("push button", "Import 2"))
        # The sheet says what came of it until Done closes it.
        self.find("label", "Imported 2 sessions")
        desktop.screenshot(artifact_path("claude-import-summary.png"))
        self.screenshot_in(1, "claude-import-summary-dark.png", self.inside(self.program.window("(Ambrel|New Session)")))
        self.desktop.set_color_scheme(2)
        atspi.press(self.find("push button", "Done"))
        atspi.wait_gone("label", "Import Sessions from Claude Code", self.program)

        added = wait_until(lambda: len(self.session_files() - before) == 2 and self.session_files() - before,
                           what="two new session files")
        for path in added:
            mode = subprocess.run(["stat", "-c", "%a", str(path)], capture_output=True, text=True, check=True)
            self.assertEqual(mode.stdout.strip(), "600", path)
        wait_until(lambda: self.tree_rows()[:3] in (["demo", "Fix the build", "Write the release notes"],
                                                    ["demo", "Write the release notes", "Fix the build"]),
                   what="the folder demo with both rows")
        desktop.screenshot(artifact_path("claude-import-done.png"))

        self.open_import()
        self.find("label", "Nothing to import")


if __name__ == "__main__":
    unittest.main()
