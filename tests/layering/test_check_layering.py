"""The layering check catches what it is for: run over a temporary copy of src/ with one
planted include, and over small graphs."""

import os
import shutil
import tempfile
import unittest

import check_layering

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")


def graph(*links, shapes=None):
    """A graph in cmake's graphviz form: static libraries and the links between them."""
    shapes = shapes or {}
    names = sorted({name for link in links for name in link} | set(shapes))
    lines = ['digraph "Ambrel" {']
    for index, name in enumerate(names):
        lines.append(f'    "node{index}" [ label = "{name}", shape = {shapes.get(name, "octagon")} ];')
    for user, used in links:
        lines.append(f'    "node{names.index(user)}" -> "node{names.index(used)}"  // {user} -> {used}')
    lines.append("}")
    return "\n".join(lines)


class PlantedIncludes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.copy = os.path.join(cls.scratch.name, "src")
        shutil.copytree(SOURCE, cls.copy)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def planted(self, unit, text):
        """The check's problems with `text` added to the copy's `unit` for the test's length."""
        path = os.path.join(self.copy, unit)
        existed = os.path.exists(path)
        original = None
        if existed:
            with open(path, encoding="utf-8") as file:
                original = file.read()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write((original or "") + text)
        try:
            return check_layering.include_violations(self.copy)
        finally:
            if existed:
                with open(path, "w", encoding="utf-8") as file:
                    file.write(original)
            else:
                os.remove(path)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(check_layering.include_violations(self.copy), [])

    def test_planted_includes(self):
        cases = [
            # (unit, planted text, a piece of the expected problem; None: no problem)
            ("Foundation/UUIDText.cpp", '#include "Platform/Logger.hpp"\n', "lies above Foundation"),
            ("AmbrelClient/Service/APIClient.hpp", '#include "Ambrel/App/AppModel.hpp"\n',
             "lies above AmbrelClient/Service"),
            ("AmbrelClient/ProjectSync/ProjectSyncPaths.cpp",
             '#include "AmbrelClient/HistorySync/GitRunner.hpp"\n', "lies above AmbrelClient/ProjectSync"),
            ("Ambrel/Tunnels/TunnelManager.hpp", '  #  include "Ambrel/App/AppModel.hpp"\n', "lies above Ambrel/Tunnels"),
            ("Ambrel/Unplaced/Thing.cpp", '#include "Platform/Logger.hpp"\n', "folder Ambrel/Unplaced has no place"),
            ("Ambrel/App/AppModel.cpp", '#include "Ambrel/Unplaced/Thing.hpp"\n', "whose folder has no place"),
            ("Ambrel/App/AppModel.cpp", '#include "AmbrelClient/Peer/PeerHub.hpp"\n', None),
            ("Ambrel/Support/Shell.cpp", '#include "Ambrel/RoleSetting/Other.hpp"\n', None),
            ("Ambrel/Sync/ProjectSynchronizer.cpp", '// #include "Ambrel/App/AppModel.hpp" is not an include\n', None),
        ]
        for unit, text, expected in cases:
            with self.subTest(unit=unit, text=text):
                problems = self.planted(unit, text)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])


class Links(unittest.TestCase):
    def test_links(self):
        cases = [
            # (graph, a piece of the expected problem; None: no problem)
            (graph(("AmbrelApp", "AmbrelProxy"), ("AmbrelProxy", "AmbrelTunnels")), None),
            (graph(("AmbrelTunnels", "AmbrelApp")), "library AmbrelTunnels links AmbrelApp, which lies above it"),
            (graph(("Foundation", "Platform")), "library Foundation links Platform"),
            (graph(("AmbrelSupport", "AmbrelConfiguredRole")), None),
            (graph(("AmbrelNew", "Platform")), "library AmbrelNew has no place"),
            (graph(("AmbrelApp", "Boost::headers"), shapes={"Boost::headers": "pentagon"}), None),
            (graph(("ambrel", "AmbrelApp"), shapes={"ambrel": "egg"}), None),
        ]
        for dot, expected in cases:
            with self.subTest(dot=dot):
                problems = check_layering.link_violations(dot)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])


if __name__ == "__main__":
    unittest.main()
