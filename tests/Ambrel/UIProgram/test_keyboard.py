"""The windows by keyboard alone, from outside: where each screen and sheet starts, a Tab cycle
through each in which every stop has a name and none is a bare container, and Escape closing the
sheets. The main window's sheets open by Tab and Space, the other windows by their menu items.

Runs the program built in this tree on a desktop of its own against the fake account service,
with a stored chat of a git project and one Claude Code conversation to import. Run by CTest
with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the Client role.
"""
import json
import os
import time
import unittest
import uuid

from ui_harness import artifact_path, iso, wait_until

from test_chat_screen import ChatScreenCase, EMAIL, PASSWORD, PLACEHOLDER
from test_client_workspace import ClientWorkspaceCase, RemoteSessionSettings
from test_onboarding import CHOOSER_TITLE, OnboardingCase
from test_preview_approvals import DIALOG_TITLE, PreviewApprovalCase
from test_session_settings import PLACEHOLDER as NEW_SESSION_PLACEHOLDER, PROMPT, SessionSettingsCase

# More stops than any screen has: a cycle that does not come round by then is a trap.
MOST_STOPS = 60
CONTAINERS = ("scroll pane", "viewport", "filler", "panel")


class KeyboardSteps:
    """Keys for a case whose `program` is the windowed program under test."""

    def focused(self):
        return self.desktop.atspi.focused(self.program)

    def wait_focus(self, role, name):
        return wait_until(lambda: self.focused() == (role, name) or None,
                          what="the focus on %s %r, not %r" % (role, name, self.focused()))

    def keys(self, *keys):
        """Keys to the window with the keyboard focus, as the user's next keys go."""
        self.desktop.xdotool("key", "--clearmodifiers", *keys)

    def step(self, key="Tab"):
        """Presses `key` and gives the stop the focus moves to, once it has moved (a one-stop
        cycle stays put). No focus at all is a moment of the move itself, while Qt takes it
        from one object before giving it to the next: a stop that stays unseen for the whole
        wait gives None."""
        before = self.focused()
        self.keys(key)
        deadline = time.monotonic() + 3
        now = self.focused()
        while (now == before or now is None) and time.monotonic() < deadline:
            time.sleep(0.1)
            now = self.focused()
        return now

    def tab_cycle(self):
        """The stops that Tab goes through from the focus of the moment until it comes back to
        it, as (role, name)."""
        first = wait_until(self.focused, what="a focus in the window")
        stops = [first]
        for _ in range(MOST_STOPS):
            now = self.step()
            if now == first:
                return stops
            stops.append(now)
        self.fail("Tab did not come back to %r within %d stops: %r" % (first, MOST_STOPS, stops))

    def check_cycle(self, screen, *names):
        """Walks one Tab cycle of the focused window: every stop named, none a container, and
        each of `names` among them; gives the stops."""
        stops = self.tab_cycle()
        self.desktop.screenshot(artifact_path("keyboard-%s.png" % screen.replace(" ", "-")))
        for stop in stops:
            self.assertIsNotNone(stop, "%s: a stop that assistive tools do not see in %r" % (screen, stops))
            role, name = stop
            self.assertTrue(name and name.strip(), "%s: an unnamed %s stop in %r" % (screen, role, stops))
            self.assertNotIn(role, CONTAINERS, "%s: Tab stops on a container: %r" % (screen, stops))
        self.assertGreater(len(stops), 1, "%s: one stop only in %r" % (screen, stops))
        for name in names:
            self.assertIn(name, [stop[1] for stop in stops], "%s: %r" % (screen, stops))
        return stops

    def tab_to(self, name):
        """Tabs on until the stop named `name` has the focus."""
        seen = [self.focused()]
        while seen[-1] is None or seen[-1][1] != name:
            seen.append(self.step())
            self.assertLess(len(seen), MOST_STOPS, "no stop named %r in %r" % (name, seen))

    def activate(self, name):
        self.tab_to(name)
        self.keys("space")

    def open_menu(self, button):
        """Space on the button opens its menu, outside the accessible tree."""
        self.tab_to(button)
        self.program.popup(lambda: self.keys("space"))

    def open_menu_item(self, button, *keys):
        """Opens the button's menu; `keys` choose in it."""
        self.open_menu(button)
        self.keys(*keys, "Return")

    def escape_closes(self, role, name):
        self.keys("Escape")
        self.desktop.atspi.wait_gone(role, name, self.program)


class KeyboardWalk(KeyboardSteps, ChatScreenCase):
    def place_transcript(self):
        """One Claude Code conversation an hour old, in a folder that is no project."""
        folder = self.program.home / ".claude" / "projects" / "p"
        folder.mkdir(parents=True)
        cwd = self.program.home / "notes"
        cwd.mkdir()
        session_id, then = str(uuid.uuid4()), time.time() - 3600
        lines = [{"type": "user", "uuid": str(uuid.uuid4()), "sessionId": session_id, "cwd": str(cwd),
                  "timestamp": iso(then), "message": {"role": "user", "content": "Make CI green"}},
                 {"type": "assistant", "uuid": str(uuid.uuid4()), "sessionId": session_id, "cwd": str(cwd),
                  "timestamp": iso(then + 10),
                  "message": {"role": "assistant", "content": [{"type": "text", "text": "Done."}]}}]
        transcript = folder / (session_id + ".jsonl")
        transcript.write_text("".join(json.dumps(line, separators=(",", ":")) + "\n" for line in lines))
        os.utime(transcript, (then + 10, then + 10))

    def walk_sign_in(self, window):
        self.desktop.xdotool("windowactivate", "--sync", str(window))
        self.wait_focus("text", "Email")
        self.check_cycle("sign-in", "Email", "Sign Up", "Continue with Apple")
        # Registration asks for a code, typed next.
        self.activate("Sign Up")
        self.tab_to("Email")
        self.keys("ctrl+a")
        self.desktop.xdotool("type", "--delay", "20", "new@example.com")
        self.activate("Get Code")
        self.wait_focus("text", "Email code")

    def walk_main_window_sheets(self):
        self.keys("ctrl+k")
        self.wait_focus("text", "Search conversations")
        self.check_cycle("search", "Search conversations", "Done")
        self.escape_closes("text", "Search conversations")

        self.activate("Projects")
        self.wait_focus("text", "Search projects")
        self.check_cycle("projects", "Search projects", "Done")
        self.escape_closes("text", "Search projects")

        # The sidebar's "…" menu: "Create Project…", "New Group…", then the import.
        self.open_menu_item("\u2026", "Down")
        self.wait_focus("text", "Project name")
        self.check_cycle("create project", "Project name", "Add a folder on this computer", "Cancel")
        self.escape_closes("text", "Project name")

        self.open_menu_item("\u2026", "Down", "Down")
        group = wait_until(self.focused, what="a focus in the new group sheet")
        self.assertEqual(group[0], "text")
        self.check_cycle("new group", "Cancel")
        self.escape_closes(*group)

        self.open_menu_item("\u2026", "Down", "Down", "Down")
        self.desktop.atspi.find("label", "Import Sessions from Claude Code", self.program)
        self.check_cycle("import", "Claude Code sessions", "Cancel")
        self.escape_closes("label", "Import Sessions from Claude Code")

    def walk_chat(self):
        # The session tree: its folder row, then the chat below it.
        self.tab_to("demo")
        self.keys("Down")
        self.wait_focus("table cell", "Demo chat")
        self.keys("Return")
        self.desktop.atspi.find("label", "Demo chat", self.program)
        self.tab_to(PLACEHOLDER)
        self.check_cycle("chat", PLACEHOLDER, "Demo chat")

    def walk_menu_windows(self, main):
        # The menu bar by its mnemonics: File's second item, Help's only one.
        self.desktop.xdotool("windowactivate", "--sync", str(main), "key", "--clearmodifiers", "alt+f")
        self.keys("Down", "Return")
        pairing = self.program.window("Pair New Device", visible=True)
        self.desktop.xdotool("windowactivate", "--sync", str(pairing))
        # A phone scans the QR code: the window has no control to stop on.
        self.desktop.atspi.find("label", "Scan with your iPhone", self.program)
        self.desktop.screenshot(artifact_path("keyboard-pairing.png"))
        self.keys("ctrl+w")
        self.desktop.atspi.wait_gone("frame", "Pair New Device", self.program)

        self.desktop.xdotool("windowactivate", "--sync", str(main), "key", "--clearmodifiers", "alt+h")
        self.keys("Return")
        self.program.sheet("About Ambrel")
        self.wait_focus("push button", "OK")
        self.escape_closes("dialog", "About Ambrel")

        self.program.open_settings("Ambrel")
        self.check_cycle("settings")

    async def test_every_screen_and_sheet_by_keyboard(self):
        self.place_project()
        self.store_session("Demo chat", [])
        self.place_transcript()
        program = self.program
        await program.start()
        await program.wait_line("auth signed-out")
        self.walk_sign_in(program.window("Ambrel"))

        await program.send("sign-in " + EMAIL)
        await program.send(PASSWORD)
        await program.wait_line("auth signed-in")
        main = program.window("New Session")
        self.desktop.atspi.find("push button", "Projects", program)
        self.desktop.xdotool("windowactivate", "--sync", str(main))
        self.check_cycle("workspace", "New Session", "Projects", "Settings", "More Actions")
        self.walk_main_window_sheets()
        self.walk_chat()
        self.walk_menu_windows(main)


class RemoteKeyboardWalk(KeyboardSteps, ClientWorkspaceCase):
    """A Client in proxy mode: the join screen, the workspace with its session settings, and
    its folder-sync column with the exclusions."""

    async def asyncSetUp(self):
        await super().asyncSetUp()
        # An agent that offers a model and an effort, which the new session's menus show.
        self.proxy.place_scripted_agent(self.folder / "agent.log", setup=RemoteSessionSettings.SETUP)

    def walk_join(self):
        main = self.client.window("(Ambrel|New Session)")
        self.find("text", "Connection code or link")
        self.desktop.xdotool("windowactivate", "--sync", str(main))
        self.check_cycle("join", "Connection code or link")

    def enter_code(self, code):
        """Types the code and joins by keys; the focus stays on the screen."""
        self.wait_focus("text", "Connection code or link")
        self.desktop.xdotool("type", "--delay", "20", code)
        self.activate("Join Proxy")
        wait_until(lambda: self.focused() not in (None, ("push button", "Settings")) or None,
                   what="the focus on the connection screen, not %r" % (self.focused(),))

    def confirm_codes(self):
        # The codes to compare take the focus: the user's next step.
        self.wait_focus("push button", "Codes Match")
        self.check_cycle("compare codes", "Codes Match", "Refresh")
        self.tab_to("Codes Match")
        self.keys("space")

    def walk_exclusions(self):
        self.activate("Rules\u2026")
        self.program.sheet("Sync Exclusions")
        self.wait_focus("text", "Exclusion rules")
        self.check_cycle("exclusions", "Exclusion rules", "Preview", "Cancel")
        self.escape_closes("dialog", "Sync Exclusions")

    async def test_the_join_screen_the_workspace_and_folder_sync_by_keyboard(self):
        await self.link_demo(signed_in=self.walk_join)
        main = self.client.window("Ambrel.*")
        self.desktop.xdotool("windowactivate", "--sync", str(main))
        self.find("push button", "Model Opus, effort Low")
        self.check_cycle("remote workspace", "Folder Sync", "Refresh Proxy", "Settings", "Model Opus, effort Low")
        # The session settings' menu opens on Space, outside the accessible tree, and Escape
        # gives the focus back.
        self.open_menu("Model Opus, effort Low")
        self.keys("Escape")
        self.wait_focus("push button", "Model Opus, effort Low")
        # The opening size leaves no room for the column beside the chat: a sheet.
        self.activate("Folder Sync")
        self.program.sheet("Folder Sync")
        self.find("list item", "README.md")
        self.check_cycle("folder sync sheet", "Rules\u2026", "Done")
        self.walk_exclusions()
        self.escape_closes("dialog", "Folder Sync")

        # Beside the chat in a wide window, where the same tool, still focused, closes it.
        self.desktop.xdotool("windowsize", "--sync", str(main), "1400", "900")
        self.activate("Folder Sync")
        rules = self.find("push button", "Rules\u2026")
        self.wait_focus("push button", "Folder Sync")
        self.keys("space")
        wait_until(lambda: "showing" not in self.desktop.atspi.states(rules), what="the folder-sync column hidden")


class LocalSessionSettingsKeyboardWalk(KeyboardSteps, SessionSettingsCase):
    """A local chat's model and effort, chosen by keys."""

    async def test_a_local_chats_session_settings_by_keyboard(self):
        await self.open_new_session()
        # The new session starts in its composer.
        self.wait_focus("text", NEW_SESSION_PLACEHOLDER)
        self.desktop.xdotool("type", "--delay", "20", PROMPT)
        self.keys("Return")
        self.find("push button", "Model Opus, effort Medium")
        wait_until(lambda: self.agent_methods().count("session/prompt") == 1, what="the agent's session/prompt")
        before = self.config_changes()
        self.check_cycle("local chat", PLACEHOLDER, "Model Opus, effort Medium")
        # The menu's first row, the checked model, has the keys; "Sonnet" is the next one.
        self.open_menu("Model Opus, effort Medium")
        self.program.window("Model and effort", visible=True)
        self.keys("Tab")
        self.keys("space")
        changes = wait_until(lambda: self.config_changes()[len(before):] or None, what="the model change")
        self.assertEqual([(change["configId"], change["value"]) for change in changes], [("model", "sonnet")])
        self.find("label", "Sonnet")
        # Escape closes the menu where a choice left it open; the focus goes back to its button.
        self.keys("Escape")
        self.wait_focus("push button", "Model Sonnet, effort Medium")


class ModeChoiceKeyboardWalk(KeyboardSteps, OnboardingCase):
    """The first sign-in with no mode stored: the choice of the execution mode."""

    async def test_the_mode_choice_by_keyboard(self):
        self.fake.control("accounts", {"email": EMAIL, "password": PASSWORD})
        program = self.program
        await self.start_signed_out()
        await program.send("sign-in " + EMAIL)
        await program.send(PASSWORD)
        self.find("label", CHOOSER_TITLE)
        self.desktop.xdotool("windowactivate", "--sync", str(program.window("Ambrel")))
        self.wait_focus("push button", "Use Local Agents")
        # "Continue" takes the focus once a mode is chosen.
        self.keys("space")
        self.check_cycle("mode choice", "Use Local Agents", "Continue")


class StatusPanelKeyboardWalk(KeyboardSteps, PreviewApprovalCase):
    """The tray's status panel with a preview approval waiting, and its review dialog. The tray
    icon opens the panel by a click: a tray has no keyboard way in."""

    async def test_the_status_panel_and_the_preview_approval_by_keyboard(self):
        await self.start_with_paired_phone()
        await self.assert_refused()
        self.wait_for_card("keyboard-status-panel-card.png")
        self.desktop.xdotool("windowactivate", "--sync", str(self.program.window("Ambrel Status", visible=True)))
        self.check_cycle("status panel", "Review\u2026", "Pair New Device")
        self.activate("Review\u2026")
        self.desktop.atspi.find("dialog", DIALOG_TITLE, self.program)
        # Neither answer is the default: focus starts on the one that runs nothing.
        self.wait_focus("push button", "Decline")
        self.check_cycle("preview approval", "Approve", "Decline")
        self.escape_closes("dialog", DIALOG_TITLE)
        self.assertEqual(self.approvals(), [])


if __name__ == "__main__":
    unittest.main()
