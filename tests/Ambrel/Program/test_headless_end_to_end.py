"""The headless program from outside, against the fake account and relay service.

Each case starts the fake service, the program built in this tree in a temporary home, and
independent peers on the relay, and drives the program through its console. Run by CTest with
Debian's python3; the environment names the programs:
  AMBREL_PROXY_PROGRAM   the program linked in the Proxy role
  AMBREL_CLIENT_PROGRAM  the program linked in the Client role
The cases wait for console lines and peer events with a deadline that only fails them, and
end every process they started.
"""
import asyncio
import hashlib
import json
import os
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

FIXTURES = Path(__file__).resolve().parents[2] / "fixtures"
sys.path.insert(0, str(FIXTURES))
import relay_peer  # noqa: E402
from ambrel_program import FakeService, Program  # noqa: E402

DEADLINE = relay_peer.DEADLINE
PASSWORD = "correct horse battery"


class HeadlessHostCase(unittest.IsolatedAsyncioTestCase):
    role = None
    program_variable = None

    async def asyncSetUp(self):
        self.folder = tempfile.mkdtemp(prefix="ambrel-end-to-end-")
        self.home = Path(self.folder)
        self.fake = FakeService()
        await self.fake.start()
        self.program = Program(os.environ[self.program_variable], self.role, self.home)
        self.peers = []

    async def asyncTearDown(self):
        for peer in self.peers:
            await peer.close()
        await self.program.kill_all()
        await self.fake.stop()
        # A failed case keeps its home, with the program's log, for a look.
        result = self._outcome.result
        if not any(case is self for case, _ in result.failures + result.errors):
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("The program's home stays in " + self.folder, file=sys.stderr)

    def peer(self, peer):
        self.peers.append(peer)
        return peer

    async def sign_in(self, email):
        await self.program.send("sign-in " + email)
        await self.program.send(PASSWORD)
        _, signed_in = await self.program.wait_line("auth signed-in ")
        await self.program.wait_line("connection connected")
        return signed_in.split()[2]

    async def pair(self, peer):
        """Pairs the peer through the console's pairing link; gives the pairing identifier."""
        asked = len(self.program.lines)
        await self.program.send("pair")
        _, link = await self.program.wait_line("pairing-link ambrel:", after=asked)
        pairing, code = await peer.pair(link.split()[1])
        _, request = await self.program.wait_line("pairing-request " + pairing["id"], after=asked)
        self.assertEqual(request, "pairing-request %s %s %s" % (pairing["id"], code, peer.name))
        await peer.confirm(pairing["id"])
        return pairing["id"]


def prompt(text):
    return {"text": text, "images": [], "references": []}


async def poll(condition, what):
    """Looks at a condition outside the peers, such as a file, until it holds."""
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, DEADLINE))
        await asyncio.sleep(0.05)


class ProxyRoleHost(HeadlessHostCase):
    """The host in the Proxy role, driven by a Client Mac that forwards for its phone."""
    role = "proxy"
    program_variable = "AMBREL_PROXY_PROGRAM"

    async def start_with_paired_client(self):
        """The program running with the scripted agent, and a Client Mac paired with full access."""
        program, fake = self.program, self.fake
        program.store_defaults({"serverURL": fake.address, "SecretStorage": "files"})
        program.place_scripted_agent(self.home / "agent.log")
        client = self.peer(relay_peer.ClientMac(fake.address, "Client Mac"))
        await client.sign_up("owner@example.com", PASSWORD)
        await client.connect()
        await program.start()
        await program.wait_line("auth signed-out")
        await self.sign_in("owner@example.com")
        pairing_id = await self.pair(client)
        await program.send("approve %s full" % pairing_id)
        await client.wait_active(pairing_id)
        return client

    async def test_serves_a_client_mac_that_forwards_for_its_phone(self):
        program, fake = self.program, self.fake
        agent_log = self.home / "agent.log"
        # Pairing: the Proxy gives the Client a workspace of its own.
        client = await self.start_with_paired_client()
        workspace = program.data_root / "client-workspaces" / hashlib.sha256(client.device_id.encode()).hexdigest()
        self.assertTrue(workspace.is_dir())
        self.assertEqual(stat.S_IMODE(workspace.stat().st_mode), 0o700)
        policy = program.host_config(".policies[%s]" % json.dumps(client.device_id))
        self.assertEqual(policy["defaultAccess"], "full")
        self.assertEqual(policy["executionWorkspace"]["workspacePath"].rstrip("/"), str(workspace))

        # Forwarded requests for one phone of the Client.
        outer = await client.forward("phone-1", "phone-1", "host.info", {})
        self.assertEqual(outer["error"], {"code": "invalid", "message": "Invalid proxy origin identifier."})
        origin = str(uuid.uuid4())
        host = await client.forward_result(origin, "phone-1", "host.info", {})
        self.assertIn("workspace", [project["id"] for project in host["projects"]])
        self.assertEqual(await client.forward_result(origin, "phone-1", "sessions.list", {}), {"sessions": []})
        summary = await client.forward_result(origin, "phone-1", "session.create",
                                              {"projectId": "workspace", "agentId": "claude"})
        session_id = summary["id"]
        self.assertEqual((summary["projectId"], summary["agentId"]), ("workspace", "claude"))
        listed = await client.forward_result(origin, "phone-1", "sessions.list", {})
        self.assertEqual([session["id"] for session in listed["sessions"]], [session_id])
        events_before_prompt = len(client.events)
        prompt_request = await client.send_forward(origin, "phone-1", "session.prompt", {
            "sessionId": session_id, "prompt": prompt("script:reply Hello from the scripted agent"),
            "operationId": str(uuid.uuid4())})
        answer = await client.answer(prompt_request)
        self.assertEqual(answer["result"].get("result"), {}, answer)

        # The turn streams out sealed, for the origin, and ends with a push notice.
        def done(header, event):
            inner = event.get("payload") or {}
            return (event.get("e") == "proxy" and event.get("origin") == origin and inner.get("e") == "session"
                    and inner["session"]["id"] == session_id and inner["session"]["status"] == "done"
                    and "notification" in event)

        index, done_header, done_event = await client.wait_event(done, "the session's done event",
                                                                 start=events_before_prompt)
        notification = done_event["notification"]
        self.assertEqual(notification["category"], "DONE")
        self.assertEqual(notification["collapseID"], "done-" + session_id)
        self.assertEqual(notification["threadID"], session_id)
        timeline = [(place, event["payload"]) for place, (header, event) in enumerate(client.events)
                    if event.get("e") == "proxy" and event.get("origin") == origin
                    and event["payload"].get("e") == "timeline" and event["payload"]["sessionId"] == session_id]
        self.assertTrue(timeline)
        self.assertLess(timeline[-1][0], index)
        operations = [operation for _, payload in timeline for operation in payload["ops"]]
        revisions = [operation["item"]["rev"] if operation["op"] == "upsert" else operation["rev"]
                     for operation in operations]
        self.assertEqual(revisions, sorted(set(revisions)))
        # The agent's reply, whole or streamed: user messages and other items do not count.
        replies = {}
        for operation in operations:
            if operation["op"] == "upsert" and operation["item"]["body"]["type"] == "agent":
                replies[operation["item"]["id"]] = operation["item"]["body"]["text"]
            elif operation["op"] == "append" and operation["itemId"] in replies:
                replies[operation["itemId"]] += operation["text"]
        self.assertEqual(list(replies.values()), ["Hello from the scripted agent"])
        relayed = [entry for entry in fake.relay_log()["relayed"] if entry["header"]["id"] == done_header["id"]]
        self.assertEqual(len(relayed), 1)
        self.assertIs(relayed[0]["header"].get("store"), True)
        self.assertEqual(relayed[0]["header"].get("ttl"), 86400)

        # The relay hands the prompt over a second time: the Proxy does not answer it again.
        log = fake.relay_log()["relayed"]
        prompt_envelopes = [place for place, entry in enumerate(log) if entry["from"] == client.device_id]
        prompt_place = next(place for place in prompt_envelopes
                            if log[place]["header"]["id"] == client.envelope_of(prompt_request))
        self.assertTrue(fake.control("relay/redeliver", {"index": prompt_place})["delivered"])
        await client.forward_result(origin, "phone-1", "sessions.list", {})
        self.assertEqual(len(client.answers_to(prompt_request)), 1)

        # A tool call on the MCP socket with a wrong token.
        call = json.dumps({"sessionId": session_id, "tool": "ambrel_send_file", "arguments": {}, "token": "wrong"})
        socat = await asyncio.create_subprocess_exec(
            "socat", "-t", "30", "-", "UNIX-CONNECT:%s" % (program.data_root / "mcp.sock"),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        answered, _ = await asyncio.wait_for(socat.communicate((call + "\n").encode()), DEADLINE)
        self.assertIn("This session is no longer active in Ambrel.", answered.decode())

        self.assertEqual(await program.terminate(), 0)
        session_file = program.data_root / "sessions" / (session_id + ".json")
        self.assertEqual(stat.S_IMODE(session_file.stat().st_mode), 0o600)
        self.assertEqual(json.loads(session_file.read_text())["record"]["status"], "done")
        prompts = [line for line in agent_log.read_text().splitlines()
                   if json.loads(line).get("method") == "session/prompt"]
        self.assertEqual(len(prompts), 1)

    async def test_two_hundred_sequential_turns_report_prompt_to_first_event(self):
        """Prompt to the first timeline event of its turn, at the Client Mac, for 200 short turns
        of one session; prints the p50 and p99 (no timed assertion: the figures go in the README).

        Timed at the peer's socket, from handing it the sealed prompt to reading the frame of the
        event, and also as the case sees it, from before sealing until it has opened and matched
        the event. asyncio's debug mode, which the test case turns on, is off here: its checks
        cost the peer more per message than the program spends on a turn."""
        asyncio.get_running_loop().set_debug(False)
        program = self.program
        client = await self.start_with_paired_client()
        origin = str(uuid.uuid4())
        summary = await client.forward_result(origin, "phone-1", "session.create",
                                              {"projectId": "workspace", "agentId": "claude"})
        session_id = summary["id"]

        def proxied(event, kind):
            inner = event.get("payload") or {}
            return (event.get("e") == "proxy" and event.get("origin") == origin and inner.get("e") == kind,
                    inner)

        latencies = []
        seen_by_case = []
        for turn in range(200):
            text = "script:reply turn %d" % turn

            def first_event(header, event):
                matches, inner = proxied(event, "timeline")
                return matches and inner["sessionId"] == session_id and any(
                    operation["op"] == "upsert" and operation["item"]["body"].get("text") == text
                    for operation in inner["ops"])

            def turn_done(header, event):
                matches, inner = proxied(event, "session")
                return matches and inner["session"]["id"] == session_id and inner["session"]["status"] == "done"

            start = len(client.events)
            began = time.perf_counter()
            request = await client.send_forward(origin, "phone-1", "session.prompt", {
                "sessionId": session_id, "prompt": prompt(text), "operationId": str(uuid.uuid4())})

            def arrived():
                refused = [answer["result"]["error"] for answer in client.answers_to(request)
                           if answer["result"].get("error")]
                found = next((index for index in range(start, len(client.events))
                              if first_event(*client.events[index])), None)
                return refused or (found is not None and {"event": found})

            # A turn waits for the last one's snapshot of the workspace rather than being refused.
            arrival = await client.wait_for(arrived, "the first event of turn %d" % turn)
            seen_by_case.append(time.perf_counter() - began)
            self.assertIsInstance(arrival, dict, arrival)
            latencies.append(client.event_times[arrival["event"]] - client.sent_at[request])
            answer = await client.answer(request)
            self.assertEqual(answer["result"].get("result"), {}, answer)
            # From the turn's own first event on, so that a summary of the last turn cannot end it.
            await client.wait_event(turn_done, "the end of turn %d" % turn, start=arrival["event"])

        def percentiles(values):
            ordered = sorted(values)
            return ordered[len(ordered) // 2] * 1000, ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] * 1000

        p50, p99 = percentiles(latencies)
        first, last = [statistics.median(part) * 1000 for part in (latencies[:20], latencies[-20:])]
        print("prompt to first event over 200 turns, at the peer's socket: p50 %.1f ms, p99 %.1f ms; median of "
              "the first 20 %.1f ms, of the last 20 %.1f ms; as the case sees it: p50 %.1f ms, p99 %.1f ms"
              % ((p50, p99, first, last) + percentiles(seen_by_case)), file=sys.stderr)
        self.assertEqual(await program.terminate(), 0)
        record = json.loads((program.data_root / "sessions" / (session_id + ".json")).read_text())["record"]
        self.assertEqual(len(record["promptReceipts"]), 200)


    async def test_a_kill_ends_the_running_turn_and_a_replayed_create_after_the_restart_makes_nothing(self):
        program = self.program
        client = await self.start_with_paired_client()
        origin = str(uuid.uuid4())
        create_id = str(uuid.uuid4())
        # Keyed as the Client keys the creation of its kept message.
        create_params = {"projectId": "workspace", "agentId": "claude",
                         "creationId": "pending-" + str(uuid.uuid4()).upper()}
        create = {"t": "req", "req": {"id": create_id, "method": "proxy.request", "params": client.forwarded(
            origin, "phone-1", "session.create", create_params)}}
        # The bytes a relay could deliver again.
        create_bytes, create_envelope = client.sealed(create)
        await client.socket.send(create_bytes)
        created = await client.answer(create_id)
        session_id = created["result"]["result"]["id"]

        def agent_prompts():
            log = self.home / "agent.log"
            lines = log.read_text().splitlines() if log.exists() else []
            return [line for line in lines if json.loads(line).get("method") == "session/prompt"]

        answer = await client.forward(origin, "phone-1", "session.prompt", {
            "sessionId": session_id, "prompt": prompt("script:hang"), "operationId": str(uuid.uuid4())})
        self.assertEqual(answer["result"].get("result"), {}, answer)
        await poll(lambda: len(agent_prompts()) == 1, "the agent's first prompt")

        # Killed mid-turn, with everything it started.
        await program.kill_all()
        restart = len(program.lines)
        await program.start()
        await program.wait_line("connection connected", after=restart)

        await client.socket.send(create_bytes)
        listed = await client.forward_result(origin, "phone-1", "sessions.list", {})
        self.assertEqual([(session["id"], session["status"]) for session in listed["sessions"]],
                         [(session_id, "paused")])
        await poll(lambda: "Refused envelope " + create_envelope in (self.home / "program.log").read_text(),
                   "the refusal of the replayed envelope")
        self.assertEqual(len(client.answers_to(create_id)), 1)
        # A new try of the creation, as a Client that lost the first answer makes: the session
        # made before the kill, read back from its file.
        again = await client.forward_result(origin, "phone-1", "session.create", create_params)
        self.assertEqual(again["id"], session_id)
        listed = await client.forward_result(origin, "phone-1", "sessions.list", {})
        self.assertEqual([session["id"] for session in listed["sessions"]], [session_id])

        # The cut turn has ended, on the record too.
        synced = await client.forward_result(origin, "phone-1", "session.sync", {"sessionId": session_id, "afterRev": 0})
        ends = [item["body"] for item in synced["items"] if item["body"]["type"] == "turnEnd"]
        self.assertEqual(len(ends), 1, synced["items"])
        self.assertIn('"cancelled"', json.dumps(ends[0]))
        record_path = program.data_root / "sessions" / (session_id + ".json")
        await poll(lambda: json.loads(record_path.read_text())["record"]["status"] != "running",
                   "the record of the cut turn")

        # The conversation goes on with a new lease.
        start = len(client.events)
        answer = await client.forward(origin, "phone-1", "session.prompt", {
            "sessionId": session_id, "prompt": prompt("script:reply Still here"), "operationId": str(uuid.uuid4())})
        self.assertEqual(answer["result"].get("result"), {}, answer)

        def done(header, event):
            inner = event.get("payload") or {}
            return (event.get("e") == "proxy" and inner.get("e") == "session" and inner["session"]["id"] == session_id
                    and inner["session"]["status"] in ("done", "error"))

        _, _, event = await client.wait_event(done, "the end of the next turn", start=start)
        self.assertEqual(event["payload"]["session"]["status"], "done", event)
        synced = await client.forward_result(origin, "phone-1", "session.sync", {"sessionId": session_id, "afterRev": 0})
        self.assertIn("Still here", [item["body"].get("text") for item in synced["items"]])
        self.assertEqual(len(agent_prompts()), 2)

    async def test_sessions_sharing_the_workspace_all_finish_turns_prompted_at_once(self):
        # Fifty sessions on two processors: their execution components start in turn and each
        # within a limit that follows its own launch.
        if shutil.which("taskset") and len(os.sched_getaffinity(0)) > 2:
            self.program.command_prefix = ["taskset", "-c", ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0))[:2])]
        client = await self.start_with_paired_client()
        origin = str(uuid.uuid4())
        count = 50
        summaries = await asyncio.gather(*[
            client.forward_result(origin, "phone-1", "session.create", {"projectId": "workspace", "agentId": "claude"})
            for _ in range(count)])
        session_ids = [summary["id"] for summary in summaries]
        self.assertEqual(len(set(session_ids)), count)

        # Every turn snapshots the workspace while the others start theirs.
        requests = await asyncio.gather(*[
            client.send_forward(origin, "phone-1", "session.prompt", {
                "sessionId": session_id, "prompt": prompt("script:reply Done %d" % index),
                "operationId": str(uuid.uuid4())})
            for index, session_id in enumerate(session_ids)])
        for request in requests:
            answer = await client.answer(request)
            self.assertEqual(answer["result"].get("result"), {}, answer)

        def ended(session_id):
            def condition(header, event):
                inner = event.get("payload") or {}
                if not (event.get("e") == "proxy" and event.get("origin") == origin and inner.get("e") == "session"
                        and inner["session"]["id"] == session_id):
                    return False
                status = inner["session"]["status"]
                return status == "error" or (status == "done" and "notification" in event)
            return condition

        for session_id in session_ids:
            _, _, event = await client.wait_event(ended(session_id), "the end of session %s" % session_id)
            self.assertEqual(event["payload"]["session"]["status"], "done", event["payload"]["session"])
        listed = await client.forward_result(origin, "phone-1", "sessions.list", {})
        # The revision each session reached in the events that came before the listing.
        final = {}
        for _, event in client.events:
            self.assertNotIn("Project synchronization is in progress", json.dumps(event))
            inner = event.get("payload") or {}
            if event.get("e") == "proxy" and inner.get("e") == "session":
                session = inner["session"]
                final[session["id"]] = max(final.get(session["id"], 0), session["rev"])
        revisions = {session["id"]: (session["rev"], session["status"]) for session in listed["sessions"]}
        self.assertEqual(revisions, {session_id: (final[session_id], "done") for session_id in session_ids})


class ClientRoleHost(HeadlessHostCase):
    """The host in the Client role running agents itself, with a phone paired directly."""
    role = "client"
    program_variable = "AMBREL_CLIENT_PROGRAM"

    async def test_serves_a_directly_paired_phone_the_sessions_it_creates_without_listing_them(self):
        program, fake = self.program, self.fake
        program.store_defaults({"serverURL": fake.address, "SecretStorage": "files",
                                "AmbrelClientExecutionMode": "local"})
        program.place_scripted_agent(self.home / "agent.log")
        phone = self.peer(relay_peer.RelayPeer(fake.address, "ios", "Phone"))
        await phone.sign_up("owner@example.com", PASSWORD)
        await phone.connect()
        await program.start()
        await program.wait_line("auth signed-out")
        await self.sign_in("owner@example.com")

        pairing_id = await self.pair(phone)
        await program.send("approve " + pairing_id)
        await phone.wait_active(pairing_id)
        await phone.wait_event(lambda header, event: event.get("e") == "host", "the host's description")
        policy = program.host_config(".policies[%s]" % json.dumps(phone.device_id))
        self.assertEqual(policy, {"defaultAccess": "interact", "projectAccess": {}, "allowScreen": True,
                                  "allowControl": True, "allowTunnels": True, "allowFiles": True})

        self.assertEqual((await phone.request("sessions.list", {}))["result"], {"sessions": []})
        created = await phone.request("session.create", {"projectId": "workspace", "agentId": "claude"})
        self.assertNotIn("error", created)
        session_id = created["result"]["id"]
        listed = await phone.request("sessions.list", {})
        self.assertEqual(listed["result"], {"sessions": []})

        # The phone drives the session it created and reads its timeline; a session no gateway
        # opened sends it no events, so it asks until the turn has ended.
        answer = await phone.request("session.prompt", {
            "sessionId": session_id, "prompt": prompt("script:reply Hello, phone"), "operationId": str(uuid.uuid4())})
        self.assertEqual(answer.get("result"), {}, answer)
        deadline = time.monotonic() + DEADLINE
        while True:
            synced = await phone.request("session.sync", {"sessionId": session_id, "afterRev": 0})
            self.assertNotIn("error", synced)
            bodies = [item["body"] for item in synced["result"]["items"]]
            if any(body["type"] == "turnEnd" for body in bodies):
                break
            self.assertLess(time.monotonic(), deadline, "no end of the phone's turn")
            await asyncio.sleep(0.05)
        self.assertEqual([body["text"] for body in bodies if body["type"] == "agent"], ["Hello, phone"])
        self.assertEqual(synced["result"]["session"]["status"], "done", synced["result"]["session"])
        self.assertEqual(await program.terminate(), 0)
        record = json.loads((program.data_root / "sessions" / (session_id + ".json")).read_text())["record"]
        self.assertEqual((record["id"], record["projectId"], record["agentId"]), (session_id, "workspace", "claude"))

    async def test_an_agent_gets_no_descriptor_of_ours_and_what_it_starts_ends_with_the_program(self):
        program, fake = self.program, self.fake
        program.store_defaults({"serverURL": fake.address, "SecretStorage": "files",
                                "AmbrelClientExecutionMode": "local"})
        program.place_scripted_agent(self.home / "agent.log")
        # The adapter lists what it holds and leaves a program behind that only SIGKILL ends.
        adapter = program.data_root / "adapters" / "node_modules" / ".bin" / "claude-agent-acp"
        scripted = adapter.with_name("scripted-agent")
        adapter.rename(scripted)
        report = self.home / "agent-report.json"
        adapter.write_text(ADAPTER_WITH_GRANDCHILD.replace("REPORT", json.dumps(str(report)))
                           .replace("SCRIPTED", json.dumps(str(scripted))))
        adapter.chmod(0o755)
        phone = self.peer(relay_peer.RelayPeer(fake.address, "ios", "Phone"))
        await phone.sign_up("owner@example.com", PASSWORD)
        await phone.connect()
        await program.start()
        await program.wait_line("auth signed-out")
        await self.sign_in("owner@example.com")
        pairing_id = await self.pair(phone)
        await program.send("approve " + pairing_id)
        await phone.wait_active(pairing_id)

        created = await phone.request("session.create", {"projectId": "workspace", "agentId": "claude"})
        session_id = created["result"]["id"]
        await phone.request("session.prompt", {"sessionId": session_id, "prompt": prompt("script:reply Hi"),
                                               "operationId": str(uuid.uuid4())})
        await poll(report.exists, "the adapter's report")
        held = json.loads(report.read_text())
        self.assertEqual(held["descriptors"], [0, 1, 2])
        self.assertTrue(runs(held["grandchild"]))
        self.assertEqual(await program.terminate(), 0)
        await poll(lambda: not runs(held["grandchild"]), "the end of the program the agent started")


# Lists its descriptors, starts a program that ignores SIGINT and SIGTERM, names both in the
# report, then becomes the scripted agent.
ADAPTER_WITH_GRANDCHILD = """#!/usr/bin/python3
import json, os, signal, sys, time
descriptors = []
for name in os.listdir("/proc/self/fd"):
    try:
        os.fstat(int(name))
        descriptors.append(int(name))
    except OSError:
        pass
grandchild = os.fork()
if grandchild == 0:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    null = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(null, stream)
    while True:
        time.sleep(60)
with open(REPORT + ".tmp", "w") as report:
    json.dump({"descriptors": sorted(descriptors), "grandchild": grandchild}, report)
os.rename(REPORT + ".tmp", REPORT)
os.execv(SCRIPTED, [SCRIPTED])
"""


def runs(pid):
    """Whether the process runs: a zombie not yet reaped runs no more."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


if __name__ == "__main__":
    unittest.main()
