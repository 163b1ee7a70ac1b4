"""The chat screen of a signed-in local Client from outside: a stored session of a git project
chosen in the sidebar, sent a prompt from the screen's composer, its approval answered, a hanging
turn stopped by two quick presses, a long stored session opened at its end, a turn's changes
viewed and rewound with the code, a sent message edited and sent again, the window resting with
the Changes panel beside a 3,000-line reply, the current row opened again after Home, a session
found by Ctrl+K and opened by Down and Return, and a missing adapter installed by the first
prompt, or its failed installation told.

Runs the program built in this tree on a desktop of its own against the fake account service,
with the scripted agent as Claude Code. Run by CTest with Debian's python3;
AMBREL_CLIENT_PROGRAM names the program linked in the Client role.
"""
import json
import subprocess
import time
import unittest
import uuid

from ui_harness import artifact_path, gui_thread_busy, wait_until, iso, write_private
from windowed_case import WindowedCase

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"
PROJECT_ID = "7d1c8a52-3c38-4d0b-9a43-5d8c2f1e6b10"
PLACEHOLDER = "Keep going\u2026"


class ChatScreenCase(WindowedCase):
    folder_prefix = "ambrel-chat-screen-"
    email = EMAIL

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.user_id = self.add_account()["id"]
        self.agent_log = self.folder / "agent.log"

    def place_project(self, files=None):
        """A git project with one commit of `files` (name to text), listed in host.json."""
        project = self.program.home / "demo"
        project.mkdir(parents=True)
        for name, text in (files or {"README.md": "demo\n"}).items():
            (project / name).write_text(text)
        git = ["git", "-C", str(project), "-c", "user.name=Ada", "-c", "user.email=ada@example.com"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "."], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "Start"], check=True)
        self.project = project
        write_private(self.program.data_root / "host.json", json.dumps({"projects": [
            {"id": PROJECT_ID, "name": "demo", "path": str(project), "createdAt": iso(time.time() - 3600)}]}))

    def store_session(self, title, items):
        session_id = str(uuid.uuid4())
        now = time.time()
        record = {"agentId": "claude", "archived": False, "createdAt": iso(now - 600), "id": session_id,
                  "models": [], "modes": [], "ownerUserId": self.user_id, "projectId": PROJECT_ID,
                  "rev": len(items), "status": "idle", "title": title, "turns": [], "updatedAt": iso(now - 60)}
        write_private(self.program.data_root / "sessions" / (session_id + ".json"),
                      json.dumps({"items": items, "record": record}))
        return session_id

    async def open_session(self, title):
        await self.sign_in_and_activate()
        self.click(self.find("table cell", title))
        # The list may be filled again after the sign-in: the row is looked up afresh, and
        # clicked again when the first click met the row it replaced.
        try:
            wait_until(lambda: "selected" in self.desktop.atspi.states(self.find("table cell", title)), 10,
                       "the session chosen")
        except AssertionError:
            self.click(self.find("table cell", title))
            wait_until(lambda: "selected" in self.desktop.atspi.states(self.find("table cell", title)),
                       what="the session chosen by a second click")
        self.find("label", title)

    def send(self, text):
        self.write_prompt(PLACEHOLDER, text)

    def prompt_texts(self):
        """The text of every prompt the agent was sent, from its log."""
        return self.agent_messages('select(.method == "session/prompt") | .params.prompt[] | select(.type == "text") | .text')

    def agent_messages(self, query):
        """The agent's log read with jq: one value of `query` per line."""
        if not self.agent_log.exists():
            return []
        answer = subprocess.run(["jq", "-c", query, str(self.agent_log)], capture_output=True, text=True, check=True)
        return [json.loads(line) for line in answer.stdout.splitlines()]


def grey(pixel):
    red, green, blue = pixel
    return (299 * red + 587 * green + 114 * blue) // 1000


class ComposerIconsFollowTheAppearance(ChatScreenCase):
    def icon_contrast(self, name):
        """The strongest difference in grey between the button's inside and its corner, as the
        screen shows it."""
        x, y, width, height = self.desktop.atspi.extents(self.find("push button", name))
        rows = self.desktop.region(x, y, width, height)
        ground = grey(rows[1][1])
        return max(abs(grey(pixel) - ground) for row in rows[4:-4] for pixel in row[4:-4])

    async def test_the_composers_icons_show_in_dark_and_back_in_light(self):
        self.place_project()
        self.store_session("Demo chat", [])
        await self.open_session("Demo chat")
        # A draft enables Send, whose arrow then shows at full strength.
        editor = self.find("text", PLACEHOLDER)
        self.click(editor)
        self.desktop.xdotool("type", "x")
        wait_until(lambda: self.desktop.atspi.text(editor) == "x", what="the draft")
        for scheme, appearance in ((1, "dark"), (2, "light")):
            before = self.desktop.pixel(*self.desktop.atspi.center(self.find("text", PLACEHOLDER)))
            self.desktop.set_color_scheme(scheme)
            wait_until(lambda: self.desktop.pixel(*self.desktop.atspi.center(self.find("text", PLACEHOLDER))) != before,
                       what="the composer drawn %s" % appearance)
            self.desktop.screenshot(artifact_path("chat-composer-%s.png" % appearance))
            for name in ("Add files, photos or folders", "Send"):
                wait_until(lambda: self.icon_contrast(name) > 80,
                           what="the %r icon visible in %s" % (name, appearance))


class SendAnswerAndStop(ChatScreenCase):
    async def test_sends_answers_as_mac_and_stops_once(self):
        self.place_project()
        self.store_session("Demo chat", [])
        self.program.place_scripted_agent(self.agent_log)
        await self.open_session("Demo chat")

        self.send("hello")
        self.find("label", "hello")
        # The agent's "Allow" option of kind allow_once reads as the session names it.
        allow = self.find("push button", "Allow once")
        self.find("filler", "Reply: last")
        self.find("check box", "Used a tool, Collapsed")
        self.desktop.screenshot(artifact_path("chat-screen-approval.png"))
        self.desktop.atspi.press(allow)
        answers = wait_until(lambda: self.agent_messages(
            'select(.id == "perm-1" and .method == null) | .result.outcome.optionId'), what="the agent's answer")
        self.assertEqual(answers, ["yes"])
        self.find("label", "Allow once \u00b7 Mac")
        self.desktop.screenshot(artifact_path("chat-screen-answered.png"))

        # The turn ends once answered; then a turn that only a stop ends.
        self.find("push button", "Send")
        self.send("script:hang")
        stop = self.find("push button", "Stop")
        x, y = self.desktop.atspi.center(stop)
        self.desktop.move_pointer(x, y)
        self.desktop.xdotool("click", "--repeat", "2", "--delay", "40", "1")
        self.find("label", "Stopped")
        self.desktop.screenshot(artifact_path("chat-screen-stopped.png"))
        self.assertEqual(self.agent_messages('select(.method == "session/cancel") | .method'), ["session/cancel"])


class AdapterInstall(ChatScreenCase):
    """Claude Code's adapter is missing: the first prompt has it installed by an npm first on
    the search path, and the session says so until the agent answers, or says why it failed."""

    def place_npm(self, body):
        bin_folder = self.folder / "bin"
        bin_folder.mkdir()
        npm = bin_folder / "npm"
        npm.write_text("#!/bin/sh\n" + body + "\n")
        npm.chmod(0o755)
        self.program.path_front = bin_folder
        # The agents start in a login shell, whose profile sets PATH afresh.
        self.program.home.mkdir(parents=True, exist_ok=True)
        (self.program.home / ".profile").write_text('PATH="%s:$PATH"; export PATH\n' % bin_folder)

    def session_row_status(self):
        return self.desktop.atspi.description(self.find("table cell", "Demo chat"))

    async def test_installs_the_missing_adapter_then_works(self):
        self.place_project()
        self.store_session("Demo chat", [])
        # The scripted agent, set aside for npm to install as the adapter after a while.
        self.program.place_scripted_agent(self.agent_log)
        adapters = self.program.data_root / "adapters"
        staged = self.folder / "staged-adapter"
        (adapters / "node_modules" / ".bin" / "claude-agent-acp").rename(staged)
        self.place_npm('/bin/sleep 6\n/bin/mkdir -p "$3/node_modules/.bin"\n'
                       '/bin/cp %s "$3/node_modules/.bin/claude-agent-acp"' % staged)
        await self.open_session("Demo chat")

        self.send("script:reply Hi")
        installing = "Installing the adapter for Claude Code\u2026"
        # The working line reads as its text and the time it has run.
        wait_until(lambda: any(self.desktop.atspi.count("label", "%s, %ds" % (installing, seconds), self.program)
                               for seconds in range(10)), what="the working line naming the installation")
        self.assertEqual(self.session_row_status(), installing)
        self.desktop.screenshot(artifact_path("chat-screen-installing-adapter.png"))
        self.find("filler", "Reply: Hi")
        self.assertEqual(self.prompt_texts(), ["script:reply Hi"])
        wait_until(lambda: self.session_row_status() != installing, what="the row without the installation")

    async def test_a_failed_install_says_why(self):
        self.place_project()
        self.store_session("Demo chat", [])
        self.place_npm("printf 'npm error network request to https://registry.npmjs.org failed, reason: "
                       "getaddrinfo EAI_AGAIN registry.npmjs.org' >&2\nexit 1")
        await self.open_session("Demo chat")

        self.send("hello")
        self.find("label", "Adapter install failed: npm error network request to https://registry.npmjs.org failed, "
                  "reason: getaddrinfo EAI_AGAIN registry.npmjs.org")
        self.assertEqual(self.session_row_status(), "Error")
        self.desktop.screenshot(artifact_path("chat-screen-adapter-install-failed.png"))


class LongSession(ChatScreenCase):
    async def test_opens_a_long_session_at_its_end(self):
        self.place_project()
        start = time.time() - 86400
        items = []
        for index in range(2000):
            if index % 2 == 0:
                body = {"type": "user", "text": "Question %d" % index}
            else:
                body = {"type": "agent", "text": "Answer %d, with a sentence to read." % index}
            items.append({"id": "item-%d" % index, "rev": index + 1, "createdAt": iso(start + index), "body": body})
        items[-1]["body"]["text"] = "The last reply of a long session."
        self.store_session("Long chat", items)
        await self.open_session("Long chat")

        self.find("filler", "Reply: The last reply of a long session.")
        self.desktop.screenshot(artifact_path("chat-screen-long.png"))
        # The rows are the children of the column's canvas, in its viewport.
        atspi = self.desktop.atspi
        canvas = atspi.child(atspi.child(self.find("filler", "Conversation"), 0), 0)
        rows = len(atspi.children(canvas))
        self.assertGreater(rows, 0)
        self.assertLess(rows, 100)


class LongReplyBesideChanges(ChatScreenCase):
    """The Changes panel narrows the column of a 3,000-line reply: the reply is laid out again
    for the new width, and then the window rests."""

    async def test_the_window_rests_with_the_changes_panel_open(self):
        self.place_project({"a.txt": "old\n"})
        self.store_session("Long reply", [])
        self.program.place_scripted_agent(self.agent_log)
        await self.open_session("Long reply")
        atspi = self.desktop.atspi
        row = self.find("table cell", "Long reply")
        self.send("script:edit a.txt new")
        self.find("label", "Changes \u00b7 1 files")
        wait_until(lambda: atspi.description(row) == "Done", what="the edit's turn done")
        # Found while the tree is small: a search through every row of the long reply is slow.
        changes = self.find("push button", "Changes")
        atspi.press(changes)
        close = self.find("push button", "Close")
        atspi.press(close)
        wait_until(lambda: "showing" not in atspi.states(close), what="the panel closed")

        began = time.monotonic()
        self.send("script:long 3000")
        self.find("filler", "Reply: Line 0 of a long reply, with enough word\u2026", deadline=60)
        wait_until(lambda: atspi.description(row) == "Done", deadline=60, what="the long reply's turn done")
        print("3,000 lines streamed and shown in %.1f s" % (time.monotonic() - began))
        window = self.program.window("Ambrel")
        for width, height in ((920, 600), (1180, 760)):
            self.desktop.xdotool("windowsize", "--sync", str(window), str(width), str(height))
            atspi.press(changes)
            wait_until(lambda: "showing" in atspi.states(close), what="the panel shown")
            shown = time.monotonic()
            # The second that begins a second after the panel showed, measured once and left
            # alone: the reply has been laid out for the narrower column by then.
            time.sleep(max(0.0, shown + 1.0 - time.monotonic()))
            busy = gui_thread_busy(self.program.pid)
            print("main thread busy %.1f ms in the second after the panel opened at %dx%d" % (busy, width, height))
            self.assertLess(busy, 16, "the window was still busy a second after the panel opened at %dx%d"
                            % (width, height))
            self.desktop.screenshot(artifact_path("chat-screen-long-reply-beside-changes-%d.png" % width))
            atspi.press(close)
            wait_until(lambda: "showing" not in atspi.states(close), what="the panel closed")
            wait_until(lambda: gui_thread_busy(self.program.pid) < 16, deadline=20,
                       what="a second in which the window rested after the panel closed")

        atspi.press(changes)
        wait_until(lambda: "showing" in atspi.states(close), what="the panel shown")
        panel = atspi.center(close)
        before = self.desktop.pixel(*panel)
        self.desktop.set_color_scheme(1)
        wait_until(lambda: self.desktop.pixel(*panel) != before, what="the panel drawn dark")
        wait_until(lambda: gui_thread_busy(self.program.pid) < 16, deadline=20, what="the dark window at rest")
        self.desktop.screenshot(artifact_path("chat-screen-long-reply-beside-changes-dark.png"))


class ReopenCurrentRow(ChatScreenCase):
    """Home clears the sidebar's selection but leaves its row current: a click, Return or Space
    on that row opens the session again."""

    def chat_showing(self):
        # A chat screen left may stay in the tree, hidden, until it is deleted.
        return self.desktop.atspi.showing("push button", "Changes", self.program)

    def go_home(self):
        self.desktop.atspi.press(self.find("push button", "Home"))
        wait_until(lambda: not self.chat_showing(), what="the chat gone for Home")

    async def test_reopens_the_current_row_by_click_return_and_space(self):
        self.place_project()
        self.store_session("Demo chat", [])
        await self.open_session("Demo chat")
        atspi = self.desktop.atspi
        row = self.find("table cell", "Demo chat")
        wait_until(self.chat_showing, what="the chat open")

        self.go_home()
        self.click(row)
        wait_until(self.chat_showing, what="the chat open again by a click")

        for key in ("Return", "space"):
            self.go_home()
            # The keyboard goes from Home to the list of sessions by Tab.
            wait_until(lambda: (self.desktop.xdotool("key", "--clearmodifiers", "Tab") or True)
                       and (atspi.focused(self.program) or [None])[0] in ("table cell", "tree table"),
                       what="the session list focused")
            self.assertEqual(list(atspi.focused(self.program)), ["table cell", "Demo chat"])
            self.desktop.xdotool("key", "--clearmodifiers", key)
            wait_until(self.chat_showing, what="the chat open again by %s" % key)
        self.desktop.screenshot(artifact_path("chat-screen-reopened-row.png"))


class SearchByKeyboard(ChatScreenCase):
    """Ctrl+K's search lists the sessions at once; Down moves through them from the field and
    Return opens the one reached."""

    async def test_opens_the_session_reached_by_down_and_return(self):
        self.place_project()
        for title in ("Alpha notes", "Beta plan", "Gamma plan"):
            self.store_session(title, [])
        await self.open_session("Alpha notes")
        atspi = self.desktop.atspi
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+k")
        field = self.find("text", "Search conversations")
        self.desktop.xdotool("type", "--delay", "20", "plan")
        wait_until(lambda: atspi.text(field) == "plan", what="the typed query")
        results = self.find("list", "Sessions")
        found = wait_until(lambda: (lambda names: len(names) == 2 and names)(
            [name for role, name in atspi.children(results)]), what="the two plans found")
        self.assertEqual(sorted(found), ["Beta plan", "Gamma plan"])
        self.desktop.screenshot(artifact_path("main-window-search-results.png"))
        inside = atspi.center(results)
        before = self.desktop.pixel(*inside)
        self.desktop.set_color_scheme(1)
        wait_until(lambda: self.desktop.pixel(*inside) != before, what="the results drawn dark")
        self.desktop.screenshot(artifact_path("main-window-search-results-dark.png"))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        atspi.wait_gone("text", "Search conversations", self.program)
        row = self.find("table cell", found[1])
        wait_until(lambda: "selected" in atspi.states(row), what="the session reached opened")


class RewindWithCode(ChatScreenCase):
    async def test_views_the_changes_and_rewinds_them_with_a_backup(self):
        self.place_project({"a.txt": "old\n"})
        self.store_session("Edit chat", [])
        self.program.place_scripted_agent(self.agent_log)
        await self.open_session("Edit chat")
        atspi = self.desktop.atspi

        self.send("script:edit a.txt new")
        self.find("label", "Changes \u00b7 1 files")
        self.find("push button", "Send")
        before = {name: atspi.count("label", name, self.program) for name in ("a.txt", "+1", "\u22121")}
        atspi.press(self.find("push button", "View Diff"))
        # The panel's file header adds one of each to the turn-end card's row.
        wait_until(lambda: all(atspi.count("label", name, self.program) == count + 1 for name, count in before.items()),
                   what="a.txt, +1 and \u22121 in the diff panel")
        self.desktop.screenshot(artifact_path("chat-screen-view-diff.png"))

        atspi.press(self.find("push button", "Rewind to before this message"))
        atspi.press(self.find("push button", "Rewind conversation and code"))
        notice = self.find("alert", "Current code backed up")
        message = wait_until(lambda: [name for role, name in atspi.children(notice)
                                      if role == "label" and name.startswith("Code was restored.")],
                             what="the backup notice's message")[0]
        first, reference = message.split("\n")
        self.assertEqual(first, "Code was restored. Your previous files are saved in the Git backup:")
        self.assertIn("refs/ambrel/backups/", reference)
        self.desktop.screenshot(artifact_path("chat-screen-backed-up.png"))
        status = subprocess.run(["git", "-C", str(self.project), "status", "--porcelain"], capture_output=True,
                                text=True, check=True).stdout
        self.assertEqual(status, "")
        self.assertEqual((self.project / "a.txt").read_text(), "old\n")
        editor = self.find("text", PLACEHOLDER)
        wait_until(lambda: atspi.text(editor) == "script:edit a.txt new", what="the message back in the composer")

        atspi.press(self.find("push button", "Copy Backup Location"))
        atspi.wait_gone("alert", "Current code backed up", self.program)
        pasted = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.base_environment,
                                capture_output=True, text=True, check=True, timeout=20).stdout
        self.assertEqual(pasted, reference)


class EditAndSendAgain(ChatScreenCase):
    async def test_sends_the_edited_message_once_in_place_of_the_old_one(self):
        self.place_project()
        self.store_session("Edit again", [])
        self.program.place_scripted_agent(self.agent_log)
        await self.open_session("Edit again")
        atspi = self.desktop.atspi

        self.send("script:reply first answer")
        self.find("label", "script:reply first answer")
        self.find("push button", "Send")
        atspi.press(self.find("push button", "Edit and send again"))
        editor = self.find("text", "Edit message")
        atspi.set_text(editor, "script:reply edited")
        self.desktop.screenshot(artifact_path("chat-screen-edit-sheet.png"))
        atspi.press(self.find("push button", "Save & Send"))

        self.find("label", "script:reply edited")
        atspi.wait_gone("label", "script:reply first answer", self.program)
        self.find("push button", "Send")
        self.desktop.screenshot(artifact_path("chat-screen-edited.png"))
        self.assertEqual(self.prompt_texts().count("script:reply edited"), 1)


if __name__ == "__main__":
    unittest.main()
