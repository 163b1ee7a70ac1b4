"""The composer in the real gallery program (--composer ROOT), on a desktop of the test's own.

Run by CTest with Debian's python3; AMBREL_UI_GALLERY names the gallery built in this tree and
AMBREL_TEST_ARTIFACTS the folder for the screenshots. The gallery prints each prompt it sends
as one line of JSON.
"""
import base64
import json
import os
import stat
import subprocess
import unittest
from pathlib import Path

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase

GALLERY = os.environ.get("AMBREL_UI_GALLERY", "ambrel-ui-gallery")


def make_project(folder):
    """A git work tree with src/, srv.txt and an ignored dist/."""
    (folder / "src").mkdir()
    (folder / "src" / "a.ts").write_text("export {}\n")
    (folder / "srv.txt").write_text("server\n")
    (folder / "dist").mkdir()
    (folder / "dist" / "src-bundle.js").write_text("bundle\n")
    (folder / ".gitignore").write_text("dist/\n")
    subprocess.run(["git", "init", "-q", str(folder)], check=True)


def sent_prompts(program):
    """The prompts printed so far."""
    return [json.loads(line) for line in program.log().splitlines() if line.startswith("{")]


class ComposerCase(WindowedCase):
    """The gallery's composer over a project of the case's own as the case's program; no service."""
    folder_prefix = "ambrel-composer-"
    uses_service = False

    def main_program(self):
        self.root = self.folder / "project"
        self.root.mkdir()
        make_project(self.root)
        return self.desktop.launch([GALLERY, "--composer", self.root])

    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.editor = self.find("text", "Prompt")
        self.click(self.editor)

    def type(self, text):
        self.desktop.xdotool("type", "--delay", "40", text)

    def key(self, *keys):
        self.desktop.xdotool("key", *keys)


class ComposerMentions(ComposerCase):
    """"@" lists the project's files that git does not ignore; Return makes a chip that is sent
    as a mention; Shift+Return only adds a line."""

    def test_mention_chip_is_sent(self):
        self.type("@sr")
        atspi = self.desktop.atspi
        atspi.find("push button", "srv.txt", program=self.program)
        atspi.find("push button", "src", program=self.program)
        # The list is complete once it shows; the ignored file would rank above a.ts.
        atspi.find("push button", "a.ts", program=self.program)
        atspi.wait_gone("push button", "src-bundle.js", program=self.program, deadline=0)
        self.desktop.screenshot(artifact_path("composer-mentions.png"))

        self.key("Return")
        atspi.wait_gone("push button", "srv.txt", program=self.program)
        self.type("hi")
        wait_until(lambda: atspi.text(self.editor).endswith(" hi"), what="the typed text after the chip")
        self.desktop.screenshot(artifact_path("composer-chip.png"))
        self.key("Return")
        prompts = wait_until(lambda: sent_prompts(self.program), what="the sent prompt")
        self.assertEqual([prompts[0]["text"], prompts[0]["files"][0]["isDirectory"]], ["@src hi", True])
        self.assertEqual(prompts[0]["files"][0]["path"], str(self.root / "src"))

        self.type("one")
        self.key("shift+Return")
        self.type("two")
        wait_until(lambda: atspi.text(self.editor) == "one\ntwo", what="two lines in the editor")
        self.assertEqual(len(sent_prompts(self.program)), 1, "Shift+Return sends nothing")
        self.desktop.screenshot(artifact_path("composer-two-lines.png"))


class ComposerPastedImages(ComposerCase):
    """A pasted picture is shrunk, kept in a private file and sent as exactly that file."""

    def paste(self, path, mime_type):
        clipboard = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", mime_type, "-i", str(path)],
                                     env=self.desktop.base_environment)
        clipboard.wait(timeout=10)
        self.key("ctrl+v")

    def test_pasted_images_are_private_and_sent_whole(self):
        see_through = self.folder / "see-through.png"
        subprocess.run(["convert", "-size", "4000x3000", "xc:rgba(255,0,0,0.5)", str(see_through)], check=True)
        photo = self.folder / "photo.jpg"
        subprocess.run(["convert", "-size", "4000x3000", "gradient:gray-white", str(photo)], check=True)
        attachments = Path(self.desktop.base_environment["XDG_RUNTIME_DIR"]) / "ambrel" / "attachments"

        self.paste(see_through, "image/png")
        self.desktop.atspi.find("filler", "Pasted image", program=self.program)
        png = wait_until(lambda: sorted(attachments.glob("ambrel-paste-*.png")), what="the pasted PNG")
        self.assertEqual(len(png), 1)
        self.assertEqual(stat.S_IMODE(png[0].stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(attachments.stat().st_mode), 0o700)
        identified = subprocess.run(["identify", "-format", "%m %wx%h", str(png[0])], check=True,
                                    capture_output=True, text=True).stdout
        self.assertEqual(identified, "PNG 1600x1200")

        self.paste(photo, "image/jpeg")
        jpg = wait_until(lambda: sorted(attachments.glob("ambrel-paste-*.jpg")), what="the pasted JPEG")
        self.desktop.screenshot(artifact_path("composer-pasted-images.png"))

        self.type("look")
        self.key("Return")
        prompts = wait_until(lambda: sent_prompts(self.program), what="the sent prompt")
        images = prompts[0]["images"]
        self.assertEqual([image["mimeType"] for image in images], ["image/png", "image/jpeg"])
        self.assertEqual([image["name"] for image in images], ["Pasted image", "Pasted image"])
        for image, kept in zip(images, [png[0], jpg[0]]):
            sent = self.folder / ("sent" + kept.suffix)
            sent.write_bytes(base64.b64decode(image["data"]))
            subprocess.run(["cmp", str(sent), str(kept)], check=True)


class ComposerAttachesChosenFiles(ComposerCase):
    """Ctrl+U asks for files in the kit's chooser, a sheet over the window where the portal has
    no file chooser, listing the project's folders and files; the file typed into its field is
    sent with the prompt."""

    def open_chooser(self, program):
        self.key("ctrl+u")
        self.desktop.atspi.find("dialog", "Choose files or photos (you can pick several)", program=program,
                                showing=True)
        self.desktop.atspi.find("list item", "srv.txt", program=program)
        self.desktop.atspi.find("list item", "src", program=program)

    def test_a_chosen_file_is_sent(self):
        atspi = self.desktop.atspi
        self.open_chooser(self.program)
        self.desktop.screenshot(artifact_path("composer-file-chooser-light.png"))
        atspi.set_text(atspi.find("text", "File path", program=self.program, showing=True), str(self.root / "srv.txt"))
        atspi.press(atspi.find("push button", "Open", program=self.program, showing=True))
        atspi.wait_gone("text", "File path", program=self.program)
        self.type("hi")
        self.key("Return")
        prompts = wait_until(lambda: sent_prompts(self.program), what="the sent prompt")
        self.assertEqual([file["path"] for file in prompts[0]["files"]], [str(self.root / "srv.txt")])

        dark = self.desktop.launch([GALLERY, "--appearance", "dark", "--composer", self.root])
        x, y = atspi.center(atspi.find("text", "Prompt", program=dark))
        self.desktop.xdotool("mousemove", x, y, "click", "1")
        self.open_chooser(dark)
        self.desktop.screenshot(artifact_path("composer-file-chooser-dark.png"))

if __name__ == "__main__":
    unittest.main()
