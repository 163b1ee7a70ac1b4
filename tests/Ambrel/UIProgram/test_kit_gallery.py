"""The kit's components in the real gallery program, read through AT-SPI on a desktop of the
test's own.

Run by CTest with Debian's python3; AMBREL_UI_GALLERY names the gallery built in this tree and
AMBREL_TEST_ARTIFACTS the folder for the screenshots.
"""
import os
import unittest

from ui_harness import Desktop, artifact_path, wait_until

GALLERY = os.environ.get("AMBREL_UI_GALLERY", "ambrel-ui-gallery")
# The rows whose pieces are pictures only: assistive technology hears their captions alone.
DECORATIVE_ROWS = ("Brand mark", "Agent tile", "Avatar", "Icon tile", "Ring", "Backdrop")


class KitComponents(unittest.TestCase):
    """The switch, the badge and the decorative pieces as a screen reader meets them."""

    def test_switch_badge_and_decorative_rows(self):
        with Desktop(color_scheme=2) as desktop:
            program = desktop.launch([GALLERY, "--appearance", "light"])
            atspi = desktop.atspi

            switch = atspi.find("check box", "Keep awake", program=program)
            self.assertNotIn("checked", atspi.states(switch))
            atspi.press(switch)
            wait_until(lambda: "toggled Keep awake true" in program.log(), what="the flip on standard output")
            wait_until(lambda: "checked" in atspi.states(switch), what="the switch to read checked")

            badge = atspi.find("label", "Waiting on you", program=program)
            self.assertEqual(atspi.text(badge), "Waiting on you")

            for caption in DECORATIVE_ROWS:
                row = atspi.find("filler", caption, program=program)
                self.assertEqual(atspi.children(row), [("label", caption)], caption)
            desktop.screenshot(artifact_path("kit-gallery-light.png"))

            program.stop()
            dark = desktop.launch([GALLERY, "--appearance", "dark"])
            atspi.find("label", "Shown: dark; desktop: light", program=dark)
            atspi.find("check box", "Keep awake", program=dark)
            desktop.screenshot(artifact_path("kit-gallery-dark.png"))
            self.assertTrue(dark.running(), dark.log())


if __name__ == "__main__":
    unittest.main()
