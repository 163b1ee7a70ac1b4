"""Agents' replies in the real gallery program, on a desktop of the test's own.

Run by CTest with Debian's python3; AMBREL_UI_GALLERY names the gallery built in this tree and
AMBREL_TEST_ARTIFACTS the folder for the screenshots.
"""
import os
import subprocess
import unittest

from ui_harness import Desktop, artifact_path, wait_until

GALLERY = os.environ.get("AMBREL_UI_GALLERY", "ambrel-ui-gallery")
CODE = "printf 'a|b'\necho done"


class CopyCode(unittest.TestCase):
    """The code box's button puts exactly the code on the desktop's clipboard."""

    def test_copy_code_gives_the_two_lines(self):
        with Desktop() as desktop:
            program = desktop.launch([GALLERY])
            button = desktop.atspi.find("push button", "Copy code", program=program)
            desktop.atspi.press(button)

            def clipboard():
                # xclip asks the program, which answers from its own event loop.
                result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=desktop.base_environment,
                                        capture_output=True, timeout=10)
                return result.returncode == 0 and result.stdout.decode()
            self.assertEqual(wait_until(clipboard, what="the copied code"), CODE)
            desktop.screenshot(artifact_path("gallery-copy-code.png"))
            self.assertTrue(program.running(), program.log())


if __name__ == "__main__":
    unittest.main()
