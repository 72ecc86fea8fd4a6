"""The simulator as a process: its sockets, control commands, faults, restarts, event log."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from qbxsim import protocol as p
from qbxsim.testing import PYTHON, RUN_SCRIPT, IpmiClient, SimProcess

SILENCE = 0.3   # how long a test listens to be sure that nothing more arrives


def dword(v):
    return ("dword", [v])


def string(s):
    return ("string", s.encode())


class SimTestCase(unittest.TestCase):
    scenario = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qbxsim-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.sim = SimProcess(self.root, self.scenario).start()
        self.addCleanup(self.sim.stop)
        self.client = IpmiClient(self.sim.device(0))
        self.addCleanup(self.client.close)

    def answered(self, msgid, limit=10.0):
        """Whether the simulator answered or dropped the request, read from its event log
        (so that a slow machine cannot turn a late answer into a missing one)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for e in self.sim.events():
                if e.get("msgid") == msgid and e["kind"] in ("response", "dropped"):
                    return e["kind"] == "response"
            time.sleep(0.01)
        self.fail("request %d neither answered nor dropped" % msgid)

    def create_open(self, client=None, fw_type="qbx2"):
        c = client or self.client
        cc, ok, _rc, items = c.flash(1, [string("VAVADU")])
        self.assertEqual((cc, ok), (0, True))
        h = items[0][1][0]
        self.assertEqual(c.flash(3, [dword(h), string(fw_type)])[:2], (0, True))
        return h


class Framing(SimTestCase):
    def test_answer_carries_type_msgid_and_odd_netfn(self):
        msgid = self.client.send(0x3A, 0xC1, msgid=0xDEADBEEF)
        self.assertEqual(self.client.receive(), (1, 0xDEADBEEF, 0x3B, 0xC1, b"\x00\x00\x01"))
        self.client.send(0x06, 0x08, msgid=5)
        recv_type, msgid, netfn, cmd, data = self.client.receive()
        self.assertEqual((recv_type, msgid, netfn, cmd, data[0], len(data)), (1, 5, 7, 8, 0, 17))

    def test_short_datagram_is_not_answered_and_logged(self):
        self.client.sock.send(b"\x01\x02\x03")
        self.assertIsNone(self.client.receive(SILENCE))
        self.assertEqual(len(self.sim.events(kind="malformed")), 1)
        self.assertEqual(self.client.command(0x3A, 0xC1)[0], 0)   # the connection still works

    def test_clients_have_their_own_connections(self):
        with IpmiClient(self.sim.device(0)) as other:
            other.send(0x3A, 0xC1, msgid=1)
            self.client.send(0x3A, 0xC1, msgid=2)
            self.assertEqual(self.client.receive()[1], 2)
            self.assertEqual(other.receive()[1], 1)


class FlashOverSocket(SimTestCase):
    scenario = {"flash": {"queries": {"upload_init": 1, "uploading": 2, "upload_completed": 1,
                                      "updating": 1}}}

    def test_update_life_cycle_and_event_log(self):
        c = self.client
        h = self.create_open()
        self.assertEqual(h, 0x1A2B0001)
        self.assertEqual(c.flash(20, [dword(h), string("update_operation"),
                                      string("primary")])[:2], (0, True))
        self.assertEqual(c.flash(23, [dword(h), dword(1234)])[:2], (0, True))
        states = [(s["state"], s["progress"]) for s in (c.status(h) for _ in range(3))]
        self.assertEqual(states, [("upload_initialization", 0), ("uploading", 0),
                                  ("uploading", 50)])
        self.assertEqual(c.status(h)["progress"], 100)
        c.flash(24, [dword(h)])
        states = [c.status(h)["state"] for _ in range(3)]
        self.assertEqual(states, ["upload_completed", "updating", "update_completed"])
        for opcode in (14, 4, 2):
            self.assertEqual(c.flash(opcode, [dword(h)])[:2], (0, True))
        self.assertIsNone(c.status(h))                     # destroyed: refused

        requests = self.sim.events(kind="request")
        create = requests[0]
        self.assertEqual(create["data"], "01000007865641564144" + "55")
        self.assertEqual(create["op"], "create_transaction")
        self.assertEqual(requests[1]["handle"], h)
        self.assertEqual(requests[1]["items"][1], {"string": "qbx2"})
        whats = [e["what"] for e in self.sim.events(kind="transaction")]
        self.assertEqual(whats, ["created", "opened", "attribute", "upload_begin", "upload_end",
                                 "cancelled", "closed", "destroyed", "refused"])
        changes = [(e["from"], e["to"]) for e in self.sim.events(kind="state")]
        self.assertIn(("uploading", "upload_completed"), changes)
        self.assertIn(("updating", "update_completed"), changes)
        self.assertEqual(self.sim.events(kind="malformed"), [])

    def test_bad_flash_requests_get_cc_cc(self):
        cases = {
            "length disagrees": bytes([9, 0, 0, 9, 0x44, 0, 0, 0, 1]),
            "flags set": bytes([9, 1, 0, 5, 0x44, 0, 0, 0, 1]),
            "over 128 bytes": bytes([1, 0, 0, 125]) + bytes([0x10 | 15] + [0] * 15) * 7
                              + bytes([0x13, 0, 0, 0]),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.assertEqual(self.client.command(0x3A, 0xF0, data), (0xCC, b""))
        self.assertEqual(len(self.sim.events(kind="malformed")), len(cases))

    def test_set_state_and_set_setting(self):
        h = self.create_open()
        self.sim.control_ok({"cmd": "set_state", "state": "error", "last_error": 13})
        self.assertEqual((self.client.status(h)["state"], self.client.status(h)["last_error"]),
                         ("error", 13))
        self.sim.control_ok({"cmd": "set_state", "handle": h, "state": 255})
        self.assertEqual(self.client.status(h)["state"], "dead")
        self.sim.control_ok({"cmd": "set", "key": "secure_mode", "value": "YES"})
        self.assertEqual(self.client.flash(22, [string("secure_mode")])[3],
                         [("string", b"YES")])
        self.sim.control_ok({"cmd": "set", "key": "flash.info.upload_creds",
                             "value": "u:topsecret9:21"})
        with open(self.sim.event_log) as f:
            self.assertNotIn("topsecret9", f.read())
        self.sim.control_ok({"cmd": "set", "key": "flash.info.reset_delay", "value": "0"})
        self.assertEqual(self.client.flash(10, [dword(h), string("reset_delay"),
                                                ("bytes", b"\x00")])[3], [("string", b"0")])
        for bad in ({"cmd": "set", "key": "no.such", "value": 1},
                    {"cmd": "set", "key": "controller", "value": "QBXv9"},
                    {"cmd": "set_state", "state": "sleepy"},
                    {"cmd": "frobnicate"},
                    {"cmd": "fault", "action": "explode"}):
            with self.subTest(bad):
                self.assertFalse(self.sim.control(bad)["ok"])

    def test_upload_bytes_drive_progress_in_bytes_mode(self):
        self.sim.control_ok({"cmd": "set", "key": "flash.upload_driver", "value": "bytes"})
        h = self.create_open()
        self.client.flash(23, [dword(h), dword(400)])
        self.assertFalse(self.sim.control({"cmd": "upload_bytes", "node": 0,
                                           "bytes": -1})["ok"])
        self.client.status(h)                               # upload_initialization
        self.sim.control_ok({"cmd": "upload_bytes", "bytes": 100})
        self.assertEqual(self.client.status(h)["progress"], 25)
        self.sim.control_ok({"cmd": "upload_bytes", "bytes": 300})
        self.assertEqual(self.client.status(h)["progress"], 100)


class Faults(SimTestCase):
    def test_fault_actions(self):
        c = self.client
        cases = [
            # (fault, expected datagrams: list of (recv_type, msgid same?, netfn, cmd, data))
            ({"action": "no_answer"}, []),
            ({"action": "cc", "cc": 0xC0}, [(1, True, 0x3B, 0xC1, b"\xc0")]),
            ({"action": "wrong_netfn"}, [(1, True, 0x3A, 0xC1, b"\x00\x00\x01")]),
            ({"action": "wrong_netfn", "netfn_value": 0x07}, [(1, True, 0x07, 0xC1,
                                                               b"\x00\x00\x01")]),
            ({"action": "wrong_cmd"}, [(1, True, 0x3B, 0xC2, b"\x00\x00\x01")]),
            ({"action": "reply", "data": "00ff"}, [(1, True, 0x3B, 0xC1, b"\x00\xff")]),
            ({"action": "event"}, [(2, True, 0x3B, 0xC1, b"\x00\x00\x01"),
                                   (1, True, 0x3B, 0xC1, b"\x00\x00\x01")]),
            ({"action": "event", "recv_type": 3, "msgid": 0, "then_answer": False},
             [(3, False, 0x3B, 0xC1, b"\x00\x00\x01")]),
        ]
        for fault, expected in cases:
            with self.subTest(fault):
                self.sim.control_ok(dict(fault, cmd="fault", netfn=0x3A, match_cmd=0xC1))
                msgid = c.send(0x3A, 0xC1)
                got = []
                for _ in expected:
                    d = c.receive()
                    got.append((d[0], d[1] == msgid, d[2], d[3], d[4]))
                self.assertEqual(got, expected)
                self.assertIsNone(c.receive(SILENCE))
                # A fault of one time is spent: the next request is answered normally.
                self.assertEqual(c.command(0x3A, 0xC1), (0, b"\x00\x01"))

    def test_late_answer_comes_before_the_next_answer(self):
        c = self.client
        self.sim.control_ok({"cmd": "fault", "action": "late", "netfn": 0x06})
        first = c.send(0x06, 0x08)
        self.assertTrue(self.answered(first))      # answered, but held back
        self.assertIsNone(c.receive(SILENCE))
        second = c.send(0x3A, 0xC1)
        late, current = c.receive(), c.receive()
        self.assertEqual((late[1], late[2], late[3]), (first, 0x07, 0x08))
        self.assertEqual((current[1], current[2], current[3]), (second, 0x3B, 0xC1))

    def test_match_skip_and_times(self):
        c = self.client
        h = self.create_open()
        # Only status queries (opcode 9) are hit, from the second one on, twice.
        reply = self.sim.control_ok({"cmd": "fault", "action": "cc", "cc": 0xC1,
                                     "netfn": 0x3A, "match_cmd": 0xF0, "opcode": 9,
                                     "skip": 1, "times": 2})
        results = []
        for _ in range(4):
            results.append(c.flash(9, [dword(h)])[0])
            results.append(c.command(0x3A, 0xC1)[0])
        self.assertEqual(results, [0, 0, 0xC1, 0, 0xC1, 0, 0, 0])
        fired = [e for e in self.sim.events(kind="fault") if e["id"] == reply["id"]]
        self.assertEqual(len(fired), 2)

    def test_state_matches_only_while_a_transaction_is_in_it(self):
        c = self.client
        h = self.create_open()
        reply = self.sim.control_ok({"cmd": "fault", "action": "cc", "cc": 0xC0, "opcode": 9,
                                     "state": "uploading", "times": 1})
        states = [c.status(h)["state"] for _ in range(3)]   # not uploading: answered
        self.assertNotIn("uploading", states)
        self.sim.control_ok({"cmd": "set_state", "state": "uploading", "progress": 30})
        self.assertEqual(c.flash(9, [dword(h)])[0], 0xC0)
        # The busy answer left the state alone; the fault is spent.
        self.assertEqual(c.status(h)["state"], "uploading")
        fired = [e for e in self.sim.events(kind="fault") if e["id"] == reply["id"]]
        self.assertEqual(len(fired), 1)
        self.assertFalse(self.sim.control({"cmd": "fault", "action": "cc",
                                           "state": "sleepy"})["ok"])

    def test_not_accepted_and_scenario_faults(self):
        self.sim.control_ok({"cmd": "fault", "action": "not_accepted", "opcode": 1, "rc": 5,
                             "times": None})
        for _ in range(2):
            self.assertEqual(self.client.flash(1, [string("VAVADU")]), (0, False, 5, []))
        self.sim.control_ok({"cmd": "clear_faults"})
        self.assertTrue(self.client.flash(1, [string("VAVADU")])[1])

    def test_unsolicited_event(self):
        reply = self.sim.control_ok({"cmd": "send_event", "recv_type": 2, "msgid": 9,
                                     "data": "0102"})
        self.assertEqual(reply["sent"], 1)
        self.assertEqual(self.client.receive(), (2, 9, 0x3B, 0xF0, b"\x01\x02"))


class ScenarioFaults(SimTestCase):
    scenario = {"faults": [{"action": "no_answer", "netfn": 0x06, "cmd": 0x08, "times": 2}]}

    def test_faults_armed_at_start(self):
        for _ in range(2):
            self.assertFalse(self.answered(self.client.send(0x06, 0x08)))
        self.assertEqual(self.client.command(0x06, 0x08)[0], 0)


class Restart(SimTestCase):
    scenario = {"flash": {"queries": {"upload_init": 0, "uploading": 0, "upload_completed": 0,
                                      "updating": 0},
                          "restart": {"after_requests": 2, "down_requests": 3}}}

    def ping(self):
        msgid = self.client.send(0x06, 0x08)
        if not self.answered(msgid):
            return False
        return self.client.receive() is not None

    def test_activation_restarts_after_and_for_counted_requests(self):
        c = self.client
        h = self.create_open()
        c.flash(23, [dword(h), dword(10)])
        c.flash(24, [dword(h)])
        self.assertEqual(c.status(h)["state"], "update_completed")
        c.flash(3, [dword(h), string("qbx2")])
        self.assertEqual(c.flash(17, [dword(h)])[:2], (0, True))
        self.assertEqual([self.ping() for _ in range(7)],
                         [True, True, False, False, False, True, True])
        self.assertIsNone(c.status(h))     # the transactions are gone after the restart
        whats = [e["what"] for e in self.sim.events(kind="restart")]
        self.assertEqual(whats, ["scheduled", "down", "up"])
        reasons = [e["reason"] for e in self.sim.events(kind="dropped")]
        self.assertEqual(reasons, ["restarting"] * 3)

    def test_restart_that_never_ends_until_revived(self):
        self.sim.control_ok({"cmd": "restart", "down_requests": None})
        self.assertEqual([self.ping() for _ in range(5)], [False] * 5)
        self.assertTrue(self.sim.control_ok({"cmd": "status"})["node"]["restarting"])
        self.sim.control_ok({"cmd": "revive"})
        self.assertTrue(self.ping())
        self.sim.control_ok({"cmd": "down"})
        self.assertFalse(self.ping())
        self.sim.control_ok({"cmd": "revive"})
        self.assertTrue(self.ping())


class MultiNode(SimTestCase):
    scenario = {
        "controller": "QBXv2",
        "nodes": [{"local": {"is_standalone": 0, "logical_id": 0, "partition_id": 1}},
                  {"local": {"is_standalone": 0, "logical_id": 1, "partition_id": 1},
                   "controller": "QBXv1"}],
        "complex": {"node_count": 4, "chunks": [30, 30],
                    "nodes": [{"logical_id": i, "partition_id": 1 if i < 2 else 2}
                              for i in range(4)]},
        "faults": [{"action": "cc", "cc": 0xC9, "netfn": 0x30, "cmd": 0x50, "skip": 1,
                    "times": 3}],
    }

    def read_descriptor(self, client):
        data, offset, count, counts = b"", 0, 255, []
        while True:
            counts.append(count)
            cc, rest = client.command(0x30, 0x50, bytes([offset & 0xFF, offset >> 8, count]))
            if cc == 0xC9:
                count //= 2
                continue
            data += rest[2:]
            if cc == 0:
                return data, counts
            self.assertEqual(cc, 0xCA)
            offset = (rest[0] << 8) | rest[1]

    def test_two_devices_one_complex(self):
        with IpmiClient(self.sim.device(1)) as second:
            self.assertEqual(self.client.command(0x30, 0x72), (0, b"\x00\x00\x01"))
            self.assertEqual(second.command(0x30, 0x72), (0, b"\x00\x01\x01"))
            self.assertEqual(self.client.command(0x3A, 0xC1), (0, b"\x20\x01"))
            self.assertEqual(second.command(0x3A, 0xC1), (0, b"\xa0\x00"))
            first_desc, counts = self.read_descriptor(self.client)
            self.assertEqual(counts, [255, 255, 127, 63] + [31] * 7)
            # Node 0 spent the scenario's 0xC9 faults; node 1 has its own copy of them.
            second_desc, _ = self.read_descriptor(second)
            self.assertEqual(first_desc, second_desc)
            self.assertEqual(first_desc[:8], bytes([1, 4]) + b"ZYLC" + bytes([2, 2]))
            self.assertEqual(first_desc.count(bytes([240])), 4)
        self.assertTrue(os.path.exists(os.path.join(self.root, "dev", "ipmi1")))


class LifeCycle(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qbxsim-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_sigterm_removes_sockets_and_ready_file(self):
        sim = SimProcess(self.root, {"nodes": [{}, {}, {"device": "ipmi7"}]}).start()
        try:
            names = sorted(os.listdir(os.path.join(self.root, "dev")))
            self.assertEqual(names, ["ipmi0", "ipmi1", "ipmi7"])
            self.assertEqual(sim.ready["pid"], sim.proc.pid)
        finally:
            self.assertEqual(sim.stop(), 0)
        self.assertEqual(os.listdir(os.path.join(self.root, "dev")), [])
        self.assertFalse(os.path.exists(sim.ready_path))
        self.assertFalse(os.path.exists(sim.control_path))
        self.assertIn("QBXSIM READY", sim.output())
        self.assertEqual(sim.events()[-1]["kind"], "stop")

    def test_shutdown_command_and_stale_socket(self):
        os.makedirs(os.path.join(self.root, "dev"))
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        stale.bind(os.path.join(self.root, "dev", "ipmi0"))
        stale.close()
        sim = SimProcess(self.root).start()
        try:
            sim.control_ok({"cmd": "shutdown"})
            self.assertEqual(sim.proc.wait(10), 0)
        finally:
            sim.stop()

    def test_bad_scenarios_exit_2_before_listening(self):
        cases = {"not loopback": {"nodes": [{"qbx_ip": "8.8.8.8"}]},
                 "bad fault": {"faults": [{"action": "explode"}]}}
        for name, scenario in cases.items():
            with self.subTest(name):
                path = os.path.join(self.root, "bad.json")
                with open(path, "w") as f:
                    json.dump(scenario, f)
                r = subprocess.run([PYTHON, RUN_SCRIPT, "--root", self.root, "--scenario", path],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2)
                self.assertIn("QBXSIM ERROR", r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.root, "dev", "ipmi0")))
        # A plain file where a socket should go is not removed.
        os.makedirs(os.path.join(self.root, "dev"), exist_ok=True)
        with open(os.path.join(self.root, "dev", "ipmi0"), "w") as f:
            f.write("x")
        r = subprocess.run([PYTHON, RUN_SCRIPT, "--root", self.root], capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "dev", "ipmi0")))


if __name__ == "__main__":
    unittest.main()
