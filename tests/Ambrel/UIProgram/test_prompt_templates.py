"""The Prompt Templates page of the settings window from outside: the five tags, and the
"Write code" template in defaults.json as it is typed, cleared, restored and put back.

Runs the program built in this tree, signed out, on a desktop of its own against the fake
account service. Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program
linked in the Client role.
"""
import subprocess
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase


TAGS = ["//Write code", "//Summarize", "//Brainstorm", "//Analyze", "//Test iOS App"]
EMPTY_FOOTNOTE = "Empty instructions use the default template."


class PromptTemplates(WindowedCase):
    folder_prefix = "ambrel-prompt-templates-"

    def stored_code_template(self):
        answer = subprocess.run(["jq", "-r", '."QuickStartPrompt.custom.code"',
                                 str(self.program.config_root / "defaults.json")],
                                capture_output=True, text=True, check=True)
        # jq ends the raw text with a line feed of its own.
        return answer.stdout[:-1]

    def wait_stored(self, text):
        wait_until(lambda: self.stored_code_template() == text, what="%r in defaults.json" % text)

    def showing(self, role, name):
        return "showing" in self.desktop.atspi.states(self.find(role, name))

    async def test_edits_restores_and_undoes_the_write_code_template(self):
        program, desktop, atspi = self.program, self.desktop, self.desktop.atspi
        await program.start()
        await program.wait_line("auth signed-out")
        program.open_settings("Ambrel")
        atspi.press(self.find("list item", "Prompt Templates"))
        self.find("frame", "Prompt Templates")

        tags = [self.find("push button", name) for name in TAGS]
        self.assertIn("selected", atspi.states(tags[0]))
        for other in tags[1:]:
            self.assertNotIn("selected", atspi.states(other))
        editor = self.find("text", "Write code instructions")
        self.assertEqual(self.stored_code_template(), "null", "showing the default stores nothing")
        desktop.screenshot(artifact_path("prompt-templates.png"))

        self.click(editor)
        desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        desktop.xdotool("type", "--delay", "20", "Plan")
        self.wait_stored("Plan")
        desktop.xdotool("type", "--delay", "20", " it")
        self.wait_stored("Plan it")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        self.wait_stored("")
        wait_until(lambda: self.showing("label", EMPTY_FOOTNOTE), what="the empty-text footnote")

        restore = self.find("push button", "Restore Default")
        atspi.press(restore)
        wait_until(lambda: self.stored_code_template().endswith(
            "\n\nMy task, context, constraints, and source material:\n"), what="the default in defaults.json")
        self.assertTrue(self.stored_code_template().startswith(
            "Help me implement the software task below as an experienced software engineer."))
        wait_until(lambda: "sensitive" not in atspi.states(restore), what="Restore Default to be disabled")
        wait_until(lambda: self.showing("push button", "Undo Reset"), what="Undo Reset")
        desktop.screenshot(artifact_path("prompt-templates-restored.png"))

        atspi.press(self.find("push button", "Undo Reset"))
        self.wait_stored("")
        wait_until(lambda: not self.showing("push button", "Undo Reset"), what="Undo Reset to hide")
        self.assertTrue(self.showing("label", EMPTY_FOOTNOTE))


if __name__ == "__main__":
    unittest.main()
