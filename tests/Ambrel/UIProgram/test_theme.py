"""The theme in the real gallery program, on a desktop of the test's own.

Run by CTest with Debian's python3; AMBREL_UI_GALLERY names the gallery built in this tree and
AMBREL_TEST_ARTIFACTS the folder for the screenshots.
"""
import os
import unittest

from ui_harness import Desktop, artifact_path, wait_until

GALLERY = os.environ.get("AMBREL_UI_GALLERY", "ambrel-ui-gallery")
DANGER_LIGHT = (217, 59, 59)
DANGER_DARK = (255, 107, 107)


class FollowsDesktopAppearance(unittest.TestCase):
    """The palette follows the portal's colour scheme while the program runs."""

    def test_danger_turns_dark_when_the_desktop_does(self):
        with Desktop(color_scheme=2) as desktop:
            program = desktop.launch([GALLERY])
            # Once the note shows the desktop's setting, the program has subscribed to its changes.
            desktop.atspi.find("label", "Shown: light; desktop: light")
            danger = desktop.atspi.center(desktop.atspi.find("filler", "danger"))
            wait_until(lambda: desktop.pixel(*danger) == DANGER_LIGHT, what="the light danger colour")
            desktop.screenshot(artifact_path("gallery-light.png"))

            desktop.set_color_scheme(1)

            wait_until(lambda: desktop.pixel(*danger) == DANGER_DARK, what="the dark danger colour")
            desktop.screenshot(artifact_path("gallery-dark.png"))
            self.assertTrue(program.running(), program.log())


class StoredChoiceHolds(unittest.TestCase):
    """A stored appearance beats the desktop's when it changes."""

    def test_light_choice_ignores_the_portal(self):
        with Desktop(color_scheme=2) as desktop:
            program = desktop.launch([GALLERY], defaults={"AmbrelAppearance": "light"})
            atspi = desktop.atspi
            atspi.find("label", "Shown: light; desktop: light", program=program)
            danger = atspi.center(atspi.find("filler", "danger", program=program))

            desktop.set_color_scheme(1)

            # The note and the theme hear the same signal: once the note shows it, the theme has it.
            atspi.find("label", "Shown: light; desktop: dark", program=program)
            self.assertEqual(desktop.pixel(*danger), DANGER_LIGHT)
            self.assertTrue(program.running(), program.log())


class PlainOutsideText(unittest.TestCase):
    """Markup in outside text is shown and read out as it is."""

    def test_markup_reads_back_unchanged(self):
        with Desktop() as desktop:
            desktop.launch([GALLERY, "--text", "<b>x</b>"])
            label = desktop.atspi.find("label", "<b>x</b>")
            self.assertEqual(desktop.atspi.text(label), "<b>x</b>")
            self.assertEqual(desktop.atspi.description(label), "Outside text")


if __name__ == "__main__":
    unittest.main()
