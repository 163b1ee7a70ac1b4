"""Bulk sync through the two real programs beside the web tunnel on the same relay, and the wait
that an unchanged project adds to a message.

The Proxy headless and the Client windowed, both built in this tree, against the local service,
as the two-computers windowed cases set them up (tests/Ambrel/UIProgram/test_two_computers.py).
In one run:
- bulk_down: 2 x 30 MB made on the Proxy, brought here by the sync before a message: from Return
  to the prompt at the Proxy's agent, which the sync's end lets go;
- bulk_up: 2 x 30 MB made here, carried to the Proxy the same way;
- tunnel: 30 MB fetched through a Proxy port forwarded by the Web Preview, over the same relay;
- unchanged_28MB and unchanged_400MB: from Return to the agent's prompt with nothing changed, in a
  project of 4,000 source files (28 MB) and in the same with a node_modules folder of 6,000 files
  making it 400 MB and 10,000 files (the folder excluded, as sync leaves it out); each row is
  the median of three messages and holds the relay's round trips besides the sync.
Goals: bulk_down and bulk_up at least half of tunnel; the unchanged rows at most 300 ms.

Run by hand from the source folder, after building ambrel and ambrel-proxy-role:
  AMBREL_CLIENT_PROGRAM=build/src/ambrel AMBREL_PROXY_PROGRAM=build/tests/proxy-role/ambrel-proxy-role \
      /usr/bin/python3 -B bench/two_computers_bench.py
It prints one line per figure.
"""
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

UI_PROGRAM = Path(__file__).resolve().parents[1] / "tests" / "Ambrel" / "UIProgram"
sys.path.insert(0, str(UI_PROGRAM))

from test_remote_features import curl, free_port  # noqa: E402
from test_two_computers import FOLLOW_UP, TwoComputersCase  # noqa: E402
from ui_harness import wait_until  # noqa: E402

MB = 1000 * 1000
BULK_FILES = ("bulk-one.bin", "bulk-two.bin")
BULK_BYTES = 30 * MB
# How long one measured sync may take at the slowest.
SYNC_DEADLINE = 600


class TwoComputersBench(TwoComputersCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        # The Web Preview opens its address with xdg-open: this one writes it down.
        tools = self.folder / "client-bin"
        tools.mkdir()
        self.opened = self.folder / "xdg-open.log"
        opener = tools / "xdg-open"
        opener.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % self.opened)
        opener.chmod(0o755)
        self.client.path_front = tools
        self.server = None
        self.addCleanup(self.stop_server)
        self.turns = 0

    def stop_server(self):
        if self.server is not None:
            self.server.kill()
            self.server.wait()

    def report(self, name, value, unit):
        print("%-16s %10.1f %s" % (name, value, unit), flush=True)

    def timed_message(self, placeholder=FOLLOW_UP):
        """Types a message, then gives the seconds from its Return to the prompt at the Proxy's
        agent, once the turn has ended."""
        self.turns += 1
        text = "script:reply Turn %d" % self.turns
        editor = self.find("text", placeholder)
        self.click(editor)
        self.desktop.xdotool("type", "--delay", "10", text)
        wait_until(lambda: self.desktop.atspi.text(editor) == text, what="the typed prompt")
        start = time.monotonic()
        self.desktop.xdotool("key", "--clearmodifiers", "Return")
        wait_until(lambda: text in self.agent_prompts(), deadline=SYNC_DEADLINE, what="the prompt at the agent")
        elapsed = time.monotonic() - start
        self.find("filler", "Reply: Turn %d" % self.turns)
        wait_until(lambda: self.desktop.atspi.count("push button", "Stop", self.client) == 0,
                   what="the chat screen idle")
        wait_until(lambda: self.kept_messages() == [], what="the message confirmed")
        return elapsed

    def write_files(self, folder, count, size, prefix):
        for index in range(count):
            path = folder / prefix / ("d%03d" % (index // 100)) / ("f%05d.txt" % index)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(os.urandom(size))

    def tunnel_rate(self, proxy_copy):
        """MB/s of 30 MB fetched through a Proxy port that the Web Preview forwards here, served
        from the project's folder on the Proxy, where the preview looks for servers."""
        served_folder = proxy_copy / "served"
        served_folder.mkdir()
        (served_folder / "big.bin").write_bytes(os.urandom(BULK_BYTES))
        port = free_port()
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1"], cwd=served_folder,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: curl(port, "big.bin", self.folder / "direct.bin") == 0, what="the Proxy's server")
        self.find("push button", "Refresh Proxy")
        self.press("push button", "Web Preview")
        self.find("label", "Proxy port %d" % port)
        self.press("push button", "Open")
        opened = lambda: [a for a in (self.opened.read_text().split() if self.opened.exists() else [])  # noqa: E731
                          if a.startswith("http://127.0.0.1:")]
        local = int(wait_until(opened, what="xdg-open of the forward")[0].rsplit(":", 1)[1])
        rates = []
        for _ in range(3):
            start = time.monotonic()
            self.assertEqual(curl(local, "big.bin", self.folder / "fetched.bin"), 0)
            rates.append(BULK_BYTES / MB / (time.monotonic() - start))
        return max(rates)

    async def test_bulk_beside_the_tunnel_and_the_unchanged_waits(self):
        # The project, 4,000 source files of 7 KB, linked and synced before the first turn.
        files = {"README.md": "demo\n"}
        demo, proxy_copy = await self.link_demo(files)
        self.write_prompt("How can I help you today?", "script:reply Ready.")
        wait_until(self.proxy_sessions_done, what="the first task done on the Proxy")
        self.find("text", FOLLOW_UP)
        wait_until(lambda: self.desktop.atspi.count("push button", "Stop", self.client) == 0,
                   what="the chat screen idle")

        if os.environ.get("AMBREL_BENCH_TUNNEL_ONLY"):
            self.report("tunnel", self.tunnel_rate(proxy_copy), "MB/s")
            return
        for name in BULK_FILES:
            (proxy_copy / name).write_bytes(os.urandom(BULK_BYTES))
        down = self.timed_message()
        self.report("bulk_down", 2 * BULK_BYTES / MB / down, "MB/s (%.1f s)" % down)
        for name in BULK_FILES:
            (demo / name).unlink()
            (demo / ("up-" + name)).write_bytes(os.urandom(BULK_BYTES))
        up = self.timed_message()
        self.report("bulk_up", 2 * BULK_BYTES / MB / up, "MB/s (%.1f s)" % up)
        for name in BULK_FILES:
            (demo / ("up-" + name)).unlink()
        self.timed_message()

        self.write_files(demo, 4000, 7000, "src")
        self.timed_message()
        waits = [self.timed_message() for _ in range(3)]
        self.report("unchanged_28MB", 1000 * sorted(waits)[1], "ms")
        self.write_files(demo, 6000, 62000, "node_modules")
        self.timed_message()
        waits = [self.timed_message() for _ in range(3)]
        self.report("unchanged_400MB", 1000 * sorted(waits)[1], "ms")

        self.report("tunnel", self.tunnel_rate(proxy_copy), "MB/s")


if __name__ == "__main__":
    unittest.main()
