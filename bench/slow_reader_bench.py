"""A slow reader: the Proxy-role program's memory while the relay stops reading its socket.

The program runs headless against the fake account and relay service, with a Client Mac paired
with view access (an independent peer on the relay). The relay stops reading the program's
socket, the Client asks for a 3 MB file of its workspace 60 times at once, and 20 s later the
relay reads again.
Prints the program's resident memory before, its peak during the stall and after every answer
arrived, and how many answers arrived. The goal: at most 64 MB of growth, and all 60 answers.

Run by hand from the build folder, after building ambrel-proxy-role:
  /usr/bin/python3 ../bench/slow_reader_bench.py proxy-role/ambrel-proxy-role
"""
import asyncio
import hashlib
import os
import shutil
import sys
import tempfile
import time
import uuid
from pathlib import Path

FIXTURES = Path(__file__).resolve().parents[1] / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))
import relay_peer  # noqa: E402
from ambrel_program import FakeService, Program  # noqa: E402

PASSWORD = "correct horse battery"
REQUESTS = 60
FILE_BYTES = 3 * 1024 * 1024
STALL_SECONDS = 20


def resident_kib(pid):
    """The process's resident set and its peak, in KiB."""
    fields = {}
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


async def main(executable):
    home = Path(tempfile.mkdtemp(prefix="ambrel-slow-reader-"))
    fake = FakeService()
    await fake.start()
    program = Program(executable, "proxy", home)
    client = relay_peer.ClientMac(fake.address, "Client Mac")
    try:
        program.store_defaults({"serverURL": fake.address, "SecretStorage": "files"})
        await client.sign_up("owner@example.com", PASSWORD)
        await client.connect()
        await program.start()
        await program.wait_line("auth signed-out")
        await program.send("sign-in owner@example.com")
        await program.send(PASSWORD)
        await program.wait_line("connection connected")
        await program.send("pair")
        _, link = await program.wait_line("pairing-link ambrel:")
        pairing, _ = await client.pair(link.split()[1])
        await program.wait_line("pairing-request " + pairing["id"])
        await client.confirm(pairing["id"])
        await program.send("approve %s" % pairing["id"])
        await client.wait_active(pairing["id"])

        # The Workspace project of the Client's own workspace on this computer.
        workspace = program.data_root / "client-workspaces" / hashlib.sha256(client.device_id.encode()).hexdigest()
        (workspace / "workspace").mkdir(exist_ok=True)
        (workspace / "workspace" / "large.bin").write_bytes(os.urandom(FILE_BYTES))
        origin = str(uuid.uuid4())
        params = {"projectId": "workspace", "path": "large.bin", "maxBytes": FILE_BYTES}
        # One read first, so that what a first read sets up is in the baseline.
        first = await client.forward_result(origin, "phone-1", "files.read", params)
        await asyncio.sleep(1)
        pid = program.process.pid
        before, _ = resident_kib(pid)

        fake.control("relay/pause", {"deviceId": client.mac_id})
        requests = [await client.send_forward(origin, "phone-1", "files.read", params) for _ in range(REQUESTS)]
        peak = before
        stall_end = time.monotonic() + STALL_SECONDS
        while time.monotonic() < stall_end:
            peak = max(peak, resident_kib(pid)[0])
            await asyncio.sleep(0.1)
        fake.control("relay/resume", {"deviceId": client.mac_id})
        deadline = time.monotonic() + relay_peer.DEADLINE
        while time.monotonic() < deadline and not all(client.answers_to(request) for request in requests):
            peak = max(peak, resident_kib(pid)[0])
            await asyncio.sleep(0.1)
        answered = 0
        for request in requests:
            answers = client.answers_to(request)
            if answers and "error" not in answers[0] and "error" not in answers[0].get("result", {}):
                answered += 1
        after, _ = resident_kib(pid)
        print("slow reader: %d of %d answers of %d bytes after a %d s stall; resident memory %.0f MB before, "
              "peak %.0f MB (+%.0f MB), %.0f MB after; first answer's keys %s"
              % (answered, REQUESTS, FILE_BYTES, STALL_SECONDS, before / 1024, peak / 1024, (peak - before) / 1024,
                 after / 1024, sorted(first.keys())))
    finally:
        await client.close()
        await program.kill_all()
        await fake.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
