"""The create-project sheet of a signed-in local Client from outside: two folders, each chosen in
the folder dialog and accepted by saving its sync exclusions, become one project group, and the
new-session screen opens in it.

Runs the program built in this tree on a desktop of its own against the fake account service.
Run by CTest with Debian's python3; AMBREL_CLIENT_PROGRAM names the program linked in the
Client role.
"""
import unittest

from ui_harness import artifact_path, wait_until
from windowed_case import WindowedCase

EMAIL = "ada@example.com"
PASSWORD = "correct horse battery"


class CreateProject(WindowedCase):
    folder_prefix = "ambrel-create-project-"
    email = EMAIL

    async def sign_in(self):
        self.add_account()
        await self.sign_in_and_activate("New Session")

    def add_folder(self, path):
        """Chooses the folder in the dialog and saves its exclusions as they are proposed."""
        atspi = self.desktop.atspi
        atspi.press(self.find("push button", "Add a folder on this computer"))
        self.program.choose_folder(path)
        save = self.find("push button", "Save")
        wait_until(lambda: "enabled" in atspi.states(save), what="the exclusions ready to save")
        atspi.press(save)
        atspi.wait_gone("push button", "Save", self.program)

    def name_field(self):
        return self.desktop.atspi.text(self.find("text", "Project name"))

    async def test_two_folders_become_one_group_and_a_new_session_opens_in_it(self):
        atspi = self.desktop.atspi
        documents = self.program.home / "Documents"
        api, web = documents / "api", documents / "web"
        for folder in (api, web):
            folder.mkdir(parents=True)
            (folder / "README.md").write_text("# %s\n" % folder.name)
        await self.sign_in()

        # Popup menus are outside the accessible tree: the open menu is driven with the keys.
        self.program.popup(lambda: self.click(self.find("push button", "\u2026")))
        self.desktop.xdotool("key", "--clearmodifiers", "Down", "Return")
        self.find("label", "Source folders")

        self.add_folder(api)
        wait_until(lambda: self.name_field() == "api", what="the name taken from the first folder")
        self.add_folder(web)
        self.find("label", "web")
        self.assertEqual(self.name_field(), "api")
        self.desktop.screenshot(artifact_path("create-project-folders.png"))

        # The sheet's primary button follows its Cancel; the sidebar's "+" shares its name.
        x, y, width, height = atspi.extents(self.find("push button", "Cancel"))
        self.desktop.move_pointer(x + width + 40, y + height // 2)
        self.desktop.xdotool("click", "1")
        atspi.wait_gone("label", "Source folders", self.program)

        projects = wait_until(lambda: self.program.host_config("[.projects[]? | {id, name}]") or None,
                              what="the projects in host.json")
        ids = {project["name"]: project["id"] for project in projects}
        self.assertEqual(sorted(ids), ["api", "web"])
        groups = self.program.host_config(".groups")
        self.assertEqual(len(groups), 1)
        self.assertEqual(groups[0]["name"], "api")
        self.assertEqual(groups[0]["projectId"], ids["api"])
        self.assertEqual(groups[0]["sourceProjectIDs"], [ids["api"], ids["web"]])

        self.program.window("New Session \u00b7 api")
        self.find("push button", "api")
        self.desktop.screenshot(artifact_path("create-project-new-session.png"))


if __name__ == "__main__":
    unittest.main()
