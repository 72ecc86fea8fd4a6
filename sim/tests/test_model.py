"""The simulator's model without processes: wire items, descriptor chunks, flash states."""

import os
import tempfile
import unittest

from qbxsim import complexdesc
from qbxsim import protocol as p
from qbxsim.flash import FlashManager
from qbxsim.node import Connection, Node
from qbxsim.scenario import Scenario, ScenarioError


class NullLog:
    def __init__(self):
        self.records = []

    def write(self, kind, **fields):
        self.records.append(dict(fields, kind=kind))


def flash_manager(flash=None, **settings):
    scenario = Scenario(dict(settings, flash=flash or {}))
    log = NullLog()
    return FlashManager(scenario.nodes[0], lambda kind, **f: log.write(kind, **f)), log


def dword(v):
    return ("dword", [v])


def string(s):
    return ("string", s.encode())


class WireItems(unittest.TestCase):
    def test_requests_as_the_client_builds_them_decode(self):
        # The create request for "VAVADU" and the get-information request for "reset_delay".
        create = bytes([0x01, 0, 0, 0x07, 0x86]) + b"VAVADU"
        self.assertEqual(p.parse_flash_message(create), (1, 0, 0, [("string", b"VAVADU")]))
        info = (bytes([0x0A, 0, 0, 0x13, 0x44, 0, 0, 0, 1, 0x8B]) + b"reset_delay"
                + bytes([0x11, 0x00]))
        self.assertEqual(len(info), 23)
        self.assertEqual(p.parse_flash_message(info)[3],
                         [("dword", [1]), ("string", b"reset_delay"), ("bytes", b"\x00")])
        self.assertEqual(p.build_flash_request(10, [dword(1), string("reset_delay"),
                                                    ("bytes", b"\x00")]), info)

    def test_malformed_messages_are_refused(self):
        cases = {
            "short header": bytes([9, 0, 0]),
            "length too long": bytes([9, 0, 0, 6, 0x44, 0, 0, 0, 1]),
            "length too short": bytes([9, 0, 0, 4, 0x44, 0, 0, 0, 1]),
            "item past the end": bytes([9, 0, 0, 3, 0x44, 0, 0]),
            "unknown header": bytes([9, 0, 0, 1, 0x20]),
            "dword count not a multiple of 4": bytes([9, 0, 0, 4, 0x43, 0, 0, 1]),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(p.MalformedRequest):
                    p.parse_flash_message(data)


class Descriptor(unittest.TestCase):
    def setUp(self):
        self.desc = bytes(range(200))

    def chunk(self, server, offset, count):
        answer = server.answer(bytes([offset & 0xFF, offset >> 8, count]))
        cc = answer[0]
        if cc not in (0x00, 0xCA):
            return cc, None, None
        return cc, (answer[1] << 8) | answer[2], answer[3:]

    def test_chunks_join_to_the_descriptor(self):
        cases = [
            ("one chunk", {}, 255, [200]),
            ("explicit boundaries", {"chunks": [40, 100]}, 255, [40, 100, 60]),
            ("chunk size", {"chunk_size": 90}, 255, [90, 90, 20]),
            ("count smaller than the data", {}, 58, [58, 58, 58, 26]),
        ]
        for name, kwargs, count, sizes in cases:
            with self.subTest(name):
                server = complexdesc.ChunkServer(self.desc, **kwargs)
                got, offset, seen = b"", 0, []
                while True:
                    cc, nxt, data = self.chunk(server, offset, count)
                    got += data
                    seen.append(len(data))
                    if cc == 0x00:
                        break
                    self.assertEqual(cc, 0xCA)
                    self.assertEqual(nxt, offset + len(data))
                    offset = nxt
                self.assertEqual(seen, sizes)
                self.assertEqual(got, self.desc)

    def test_offset_is_low_byte_first_in_the_request_high_first_in_the_answer(self):
        server = complexdesc.ChunkServer(bytes(300), chunk_size=10)
        answer = server.answer(bytes([0x04, 0x01, 10]))     # offset 0x0104
        self.assertEqual(answer[:3], bytes([0xCA, 0x01, 0x0E]))

    def test_counts_over_the_limit_get_c9(self):
        server = complexdesc.ChunkServer(self.desc, max_count=31)
        self.assertEqual(server.answer(bytes([0, 0, 32])), bytes([0xC9]))
        self.assertEqual(server.answer(bytes([0, 0, 31]))[0], 0xCA)

    def test_built_descriptor_is_a_well_formed_tlv_sequence(self):
        scenario = Scenario({"nodes": [{}, {"local": {"logical_id": 1, "partition_id": 2}}]})
        desc = complexdesc.build_descriptor({}, scenario.nodes)
        pos, tags, packages = 0, [], []
        while pos < len(desc):
            tag, length = desc[pos], desc[pos + 1]
            value = desc[pos + 2:pos + 2 + length]
            self.assertEqual(len(value), length)
            tags.append(tag)
            if tag == complexdesc.TAG_NODE_PACKAGE:
                inner, q = {}, 0
                while q < len(value):
                    inner[value[q]] = value[q + 2:q + 2 + value[q + 1]]
                    q += 2 + value[q + 1]
                packages.append(inner)
            pos += 2 + length
        self.assertEqual(tags[:3], [1, 2, 3])
        self.assertEqual(desc[desc.index(3) + 2], 2)     # node count follows the tag
        self.assertEqual(len(packages), 2)
        self.assertEqual(packages[1][complexdesc.TAG_LOGICAL_NODE_ID], b"\x01")
        self.assertEqual(packages[1][complexdesc.TAG_PARTITION_ID], b"\x02")
        self.assertEqual(len(packages[0][complexdesc.TAG_NODE_UUID]), 16)
        self.assertEqual(len(packages[0][complexdesc.TAG_NODE_SERIAL]), 8)


class FlashStates(unittest.TestCase):
    def run_op(self, fm, opcode, *items):
        accepted, rc, answer, _extra = fm.handle(opcode, list(items))
        return accepted, rc, answer

    def create_open(self, fm, fw_type="qbx2", flag=False):
        ok, _rc, answer = self.run_op(fm, 1, string("VAVADU"))
        self.assertTrue(ok)
        h = answer[0][1][0]
        items = [dword(h), string(fw_type)] + ([dword(0x80)] if flag else [])
        ok, rc, _ = self.run_op(fm, 3, *items)
        self.assertTrue(ok, rc)
        return h

    def status(self, fm, h):
        ok, _rc, answer = self.run_op(fm, 9, dword(h))
        self.assertTrue(ok)
        s, err, progress, prev = answer[0][1]
        return p.state_name(s), progress, p.state_name(prev), err

    def test_whole_update_counts_status_queries(self):
        fm, log = flash_manager({"queries": {"open": 2, "upload_init": 1, "uploading": 2,
                                             "upload_completed": 1, "updating": 2}})
        h = self.create_open(fm, flag=True)
        seen = [self.status(fm, h)[0] for _ in range(3)]
        self.assertEqual(seen, ["inactive", "inactive", "ready"])
        self.assertTrue(self.run_op(fm, 23, dword(h), dword(4096))[0])
        seen = [self.status(fm, h)[:2] for _ in range(4)]
        self.assertEqual(seen, [("upload_initialization", 0), ("uploading", 0),
                                ("uploading", 50), ("uploading", 100)])
        self.assertTrue(self.run_op(fm, 24, dword(h))[0])
        seen = [self.status(fm, h)[:3] for _ in range(4)]
        self.assertEqual(seen, [("upload_completed", 100, "uploading"), ("updating", 0, "upload_completed"),
                                ("updating", 50, "upload_completed"),
                                ("update_completed", 100, "updating")])
        opened = [r for r in log.records if r.get("what") == "opened"]
        self.assertEqual(opened[0]["flag"], 0x80)

    def test_a_held_flash_ends_at_the_next_answer_once_hurried(self):
        fm, _ = flash_manager({"queries": {"upload_init": 0, "uploading": 0,
                                           "upload_completed": 0, "updating": 1000000}})
        h = self.create_open(fm)
        self.run_op(fm, 23, dword(h), dword(1))
        self.run_op(fm, 24, dword(h))
        self.assertEqual([self.status(fm, h)[0] for _ in range(3)], ["updating"] * 3)
        self.assertEqual(fm.hurry(), 1)
        self.assertEqual([self.status(fm, h)[0] for _ in range(2)], ["updating", "update_completed"])
        self.assertEqual(fm.hurry(), 0)

    def test_passing_states_of_no_duration_are_never_seen(self):
        fm, _ = flash_manager({"queries": {"open": 0, "upload_init": 0, "uploading": 0,
                                           "upload_completed": 0, "updating": 0}})
        h = self.create_open(fm)
        self.assertEqual(self.status(fm, h)[0], "ready")
        self.run_op(fm, 23, dword(h), dword(1))
        self.assertEqual(self.status(fm, h)[:2], ("uploading", 100))
        self.run_op(fm, 24, dword(h))
        self.assertEqual(self.status(fm, h)[:2], ("update_completed", 100))

    def test_reopen_after_completion_and_activation(self):
        fm, _ = flash_manager({"queries": {"upload_init": 0, "uploading": 0,
                                           "upload_completed": 0, "updating": 0}})
        activated = []
        fm.on_activate = activated.append
        h = self.create_open(fm)
        self.assertEqual(self.run_op(fm, 17, dword(h))[:2], (False, 6))   # nothing flashed
        self.run_op(fm, 23, dword(h), dword(1))
        self.run_op(fm, 24, dword(h))
        self.assertEqual(self.status(fm, h)[0], "update_completed")
        self.assertFalse(self.run_op(fm, 17, dword(h))[0])                # not ready
        self.assertTrue(self.run_op(fm, 3, dword(h), string("qbx2"))[0])  # the reopen
        self.assertEqual(self.status(fm, h)[0], "ready")
        self.assertTrue(self.run_op(fm, 17, dword(h))[0])
        self.assertEqual(len(activated), 1)

    def test_bytes_driver_follows_received_bytes(self):
        fm, _ = flash_manager({"upload_driver": "bytes", "queries": {"upload_init": 0}})
        h = self.create_open(fm)
        self.run_op(fm, 23, dword(h), dword(1000))
        self.assertEqual(self.status(fm, h)[:2], ("uploading", 0))
        fm.add_received_bytes(250)
        self.assertEqual(self.status(fm, h)[:2], ("uploading", 25))
        self.assertEqual(self.status(fm, h)[:2], ("uploading", 25))     # queries alone: no change
        # An end before every byte arrived is a transfer error.
        self.run_op(fm, 24, dword(h))
        state, _, _, err = self.status(fm, h)
        self.assertEqual((state, err), ("error", 12))

    def test_bytes_that_arrive_during_upload_initialization_count(self):
        fm, _ = flash_manager({"upload_driver": "bytes", "queries": {"upload_init": 1}})
        h = self.create_open(fm)
        self.run_op(fm, 23, dword(h), dword(100))
        fm.set_received_bytes(100)
        self.assertEqual(self.status(fm, h)[:2], ("upload_initialization", 0))
        self.assertEqual(self.status(fm, h)[:2], ("uploading", 100))

    def test_script_turns_a_state_at_a_chosen_answer_once(self):
        fm, log = flash_manager({
            "queries": {"upload_init": 0, "uploading": 0, "upload_completed": 0, "updating": 3},
            "script": [{"in": "updating", "after": 1, "to": "error", "last_error": "update_error"}]})

        def flash_once():
            h = self.create_open(fm)
            self.run_op(fm, 23, dword(h), dword(1))
            self.run_op(fm, 24, dword(h))
            seen = [self.status(fm, h) for _ in range(4)]
            self.run_op(fm, 2, dword(h))
            return [(s, err) for s, _progress, _prev, err in seen]

        self.assertEqual(flash_once(), [("updating", 0), ("error", 13), ("error", 13),
                                        ("error", 13)])
        # times 1: the retry goes through.
        self.assertEqual(flash_once(), [("updating", 0), ("updating", 0), ("updating", 0),
                                        ("update_completed", 0)])
        self.assertEqual(len([r for r in log.records if r["kind"] == "script"]), 1)

    def test_refusals(self):
        fm, _ = flash_manager({"max_transactions": 2, "fw_types": ["qbx2", "bios"]})
        h = self.create_open(fm)
        other = self.run_op(fm, 1, string("VAVADU"))[2][0][1][0]
        cases = [
            ("unknown handle", 9, [dword(0x12345)], 1),
            ("type not supported", 3, [dword(other), string("uefi")], 3),
            ("type in use", 3, [dword(other), string("qbx2")], 2),
            ("too many transactions", 1, [string("VAVADU")], 5),
            ("unknown information", 10, [dword(h), string("colour"), ("bytes", b"\x00")], 14),
            ("operation not offered", 20, [dword(h), string("update_operation"),
                                           string("sideways")], 1),
            ("upload end while ready", 24, [dword(h)], 1),
            ("opcode not supported", 5, [], 14),
        ]
        for name, opcode, items, rc in cases:
            with self.subTest(name):
                accepted, got_rc, answer = self.run_op(fm, opcode, *items)
                self.assertFalse(accepted)
                self.assertEqual(got_rc, rc)
                self.assertEqual(answer, [])

    def test_items_not_matching_the_opcode_are_malformed(self):
        fm, _ = flash_manager()
        for name, opcode, items in [("status without handle", 9, []),
                                    ("open with a byte flag", 3, [dword(1), string("qbx2"),
                                                                  ("bytes", b"\x80")]),
                                    ("two-value dword", 9, [("dword", [1, 2])])]:
            with self.subTest(name):
                with self.assertRaises(p.MalformedRequest):
                    fm.handle(opcode, items)

    def test_information_items_by_firmware_type(self):
        fm, _ = flash_manager()
        h = self.create_open(fm, "qbx2")
        ask = [dword(h), string("reset_required"), ("bytes", b"\x00")]
        self.assertEqual(self.run_op(fm, 10, *ask)[2], [("string", b"yes")])
        self.run_op(fm, 2, dword(h))
        h = self.create_open(fm, "bios")
        ask[0] = dword(h)
        self.assertEqual(self.run_op(fm, 10, *ask)[2], [("string", b"no")])


class NodeAnswers(unittest.TestCase):
    def node(self, scenario):
        s = Scenario(scenario)
        log = NullLog()
        desc = complexdesc.build_descriptor(s.complex, s.nodes)
        return Node(s.nodes[0], complexdesc.ChunkServer(desc), log), log

    def ask(self, node, netfn, cmd, data=b"", conn=None):
        out = node.process(p.build_request(7, netfn, cmd, data), conn or Connection())
        self.assertEqual(len(out), 1)
        recv_type, msgid, rnetfn, rcmd, rdata = p.parse_response(out[0])
        self.assertEqual((recv_type, msgid, rnetfn, rcmd), (1, 7, netfn | 1, cmd))
        return rdata

    def test_controller_type_bits(self):
        cases = [({"controller": "QBXv1"}, b"\x00\x80\x00"),
                 ({"controller": "QBXv2"}, b"\x00\x00\x01"),
                 ({"controller": "other"}, b"\x00\x00\x00"),
                 ({"controller": "QBXv1", "multinode": True}, b"\x00\xa0\x00"),
                 ({"nodes": [{}, {}]}, b"\x00\x20\x01"),
                 ({"scalability": [0x12, 0x34]}, b"\x00\x12\x34")]
        for scenario, answer in cases:
            with self.subTest(scenario):
                node, _ = self.node(scenario)
                self.assertEqual(self.ask(node, 0x3A, 0xC1), answer)

    def test_fpga_answer_layout(self):
        request = bytes([0, 0x00, 0x2B, 0xA7]) + p.FPGA_PATH
        self.assertEqual(len(request), 43)
        node, _ = self.node({"fpga": "Yes"})
        self.assertEqual(self.ask(node, 0x3A, 0xC4, request), b"\x00\x00\x00\x04\x83Yes")
        node, log = self.node({})
        self.assertEqual(self.ask(node, 0x3A, 0xC4, request[:-1]), b"\xcc")
        self.assertEqual(log.records[-2]["kind"], "malformed")

    def test_other_requests(self):
        node, _ = self.node({"ffdc": {"sftp_user": "u1", "sftp_password": "pw3"},
                             "nodes": [{"local": {"is_standalone": 1, "logical_id": 0,
                                                  "partition_id": 5}}]})
        self.assertEqual(self.ask(node, 0x06, 0x08)[0], 0)
        self.assertEqual(len(self.ask(node, 0x06, 0x08)), 17)
        self.assertEqual(self.ask(node, 0x30, 0x72), b"\x00\x01\x00\x05")
        self.assertEqual(self.ask(node, 0x3A, 0x79, b"\x01"), b"\x00\x02u1\x03pw3")
        self.assertEqual(self.ask(node, 0x3A, 0x49, b"\x01"), b"\x00")
        self.assertEqual([self.ask(node, 0x3A, 0x4D, b"\x01") for _ in range(3)],
                         [b"\x00\x02", b"\x00\x01", b"\x00\x01"])
        self.assertEqual(self.ask(node, 0x3A, 0x99), b"\xc1")

    def test_ffdc_answers(self):
        # (ffdc settings, request cmd, answers to successive requests)
        cases = {
            "generation refused": ({"generate_cc": 0xD5}, 0x49, [b"\xd5"]),
            "status that never ends": ({"statuses": [2]}, 0x4D, [b"\x00\x02"] * 4),
            "no data": ({"statuses": [0, 1]}, 0x4D, [b"\x00\x00", b"\x00\x01"]),
            "credentials refused": ({"credentials_cc": 0xC1}, 0x79, [b"\xc1"]),
            "lengths past the bytes sent": ({"sftp_user": "ab", "sftp_password": "xyz",
                                             "credential_lengths": [2, 90]}, 0x79,
                                            [b"\x00\x02ab\x5axyz"]),
            "user length past the answer": ({"sftp_user": "ab", "sftp_password": "",
                                             "credential_lengths": [200, 0]}, 0x79,
                                            [b"\x00\xc8ab\x00"]),
        }
        for name, (ffdc, cmd, answers) in cases.items():
            with self.subTest(name):
                node, _ = self.node({"ffdc": ffdc})
                self.assertEqual([self.ask(node, 0x3A, cmd, b"\x01") for _ in answers], answers)
        node, log = self.node({})
        self.assertEqual(self.ask(node, 0x3A, 0x49, b""), b"\xcc")      # data must be 01
        self.assertEqual(log.records[-2]["kind"], "malformed")

    def test_supported_types_answer(self):
        query = p.build_flash_request(22, [string("supported_fw_types")])
        ok = bytes([0, 22, 1, 0])
        cases = {
            "the types an open accepts": ({"fw_types": ["qbx2", "bios"]},
                                          ok + b"\x0a\x84qbx2\x84bios"),
            "as the scenario lists them": ({"supported_types": ["bios", "", "qbx1"]},
                                           ok + b"\x0b\x84bios\x80\x84qbx1"),
            "none": ({"supported_types": []}, ok + b"\x00"),
            "refused": ({"supported_types_refusal": {"rc": 14}}, bytes([0, 22, 0, 14, 0])),
            "completion code": ({"supported_types_refusal": {"cc": 0xC1}}, b"\xc1"),
        }
        for name, (flash, answer) in cases.items():
            with self.subTest(name):
                node, _ = self.node({"flash": flash})
                self.assertEqual(self.ask(node, 0x3A, 0xF0, query), answer)
                # The other application item is unaffected.
                secure = self.ask(node, 0x3A, 0xF0,
                                  p.build_flash_request(22, [string("secure_mode")]))
                self.assertEqual(secure, bytes([0, 22, 1, 0, 3, 0x82]) + b"no")

    def test_device_id_answer(self):
        cases = {
            "defaults": ({}, bytes([0, 0x20, 0x81, 1, 0x00, 0x02, 0x8F, 0xD9, 0x7E, 0x00,
                                    0x42, 0x01, 0, 0, 0, 0])),
            "BCD minor and the revision in the auxiliary bytes": (
                {"device_id": {"version": "12.34.5"}},
                bytes([0, 0x20, 0x81, 12, 0x34, 0x02, 0x8F, 0xD9, 0x7E, 0x00, 0x42, 0x01,
                       5, 0, 0, 0])),
            "without the auxiliary revision": (
                {"device_id": {"version": "2.7", "aux": False, "manufacturer_id": 0xABCDE,
                               "product_id": 0x1234}},
                bytes([0, 0x20, 0x81, 2, 0x07, 0x02, 0x8F, 0xDE, 0xBC, 0x0A, 0x34, 0x12])),
        }
        for name, (scenario, answer) in cases.items():
            with self.subTest(name):
                node, _ = self.node(scenario)
                self.assertEqual(self.ask(node, 0x06, 0x01), answer)
        node, _ = self.node({})
        self.assertEqual(self.ask(node, 0x06, 0x01, b"\x00"), b"\xcc")

    def test_activation_runs_the_version_of_the_received_image(self):
        class Uploads:
            last_image = None
        with tempfile.TemporaryDirectory() as d:
            image = os.path.join(d, "firmware.img")
            with open(image, "wb") as f:
                f.write(b"FWPKG\0<payload><version>3.14.1</version></payload>" + bytes(100))
            for restart, asks_before_up in ((False, 0), (True, 8)):
                with self.subTest(restart=restart):
                    node, log = self.node({"flash": {"restart_on_activate": restart}})
                    node.uploads = Uploads()
                    node.uploads.last_image = image
                    node._activated(None)
                    for _ in range(asks_before_up):
                        node.process(p.build_request(7, 0x06, 0x08), Connection())
                    self.assertEqual(self.ask(node, 0x06, 0x01)[3:5], b"\x03\x14")
                    self.assertEqual(self.ask(node, 0x06, 0x01)[12], 1)
                    self.assertIn({"kind": "version", "what": "running", "version": "3.14.1",
                                   "node": 0}, log.records)
            # An image that names no version leaves the running one.
            with open(image, "wb") as f:
                f.write(b"FWPKG\0<payload></payload>")
            node, _ = self.node({"flash": {"restart_on_activate": False},
                                 "device_id": {"version": "1.5.0"}})
            node.uploads = Uploads()
            node.uploads.last_image = image
            node._activated(None)
            self.assertEqual(self.ask(node, 0x06, 0x01)[3:5], b"\x01\x05")

    def test_generate_starts_the_status_sequence_over(self):
        node, _ = self.node({"ffdc": {"statuses": [2, 2, 1]}})
        self.ask(node, 0x3A, 0x49, b"\x01")
        seen = [self.ask(node, 0x3A, 0x4D, b"\x01")[1] for _ in range(4)]
        self.ask(node, 0x3A, 0x49, b"\x01")
        self.assertEqual(seen + [self.ask(node, 0x3A, 0x4D, b"\x01")[1]], [2, 2, 1, 1, 2])

    def test_secret_answers_are_redacted_in_the_log(self):
        node, log = self.node({})
        data = self.ask(node, 0x3A, 0xF0, p.build_flash_request(1, [string("VAVADU")]))
        h = int.from_bytes(data[6:10], "big")
        self.ask(node, 0x3A, 0xF0, p.build_flash_request(3, [dword(h), string("qbx2")]))
        answer = self.ask(node, 0x3A, 0xF0, p.build_flash_request(
            10, [dword(h), string("upload_creds"), ("bytes", b"\x00")]))
        self.assertIn(b"fwuser:fwpass:21", answer)
        responses = [r for r in log.records if r["kind"] == "response"]
        self.assertEqual(responses[-1]["data"], "redacted")
        self.assertNotIn("fwpass", repr(log.records))
        self.ask(node, 0x3A, 0x79, b"\x01")
        self.assertNotIn("ffdcpass", repr(log.records))
        # Also an answer that a fault shapes.
        node.add_fault({"action": "reply", "data": "0003616263036b6579", "netfn": 0x3A,
                        "match_cmd": 0x79}, 1)
        self.assertEqual(self.ask(node, 0x3A, 0x79, b"\x01"), b"\x00\x03abc\x03key")
        self.assertEqual([r for r in log.records if r["kind"] == "response"][-1]["data"],
                         "redacted")


class ScenarioChecks(unittest.TestCase):
    def test_refused_scenarios(self):
        cases = {
            "unknown key": {"controler": "QBXv1"},
            "unknown flash key": {"flash": {"queries": {"uploadng": 2}}},
            "public address": {"nodes": [{"qbx_ip": "192.168.1.5"}]},
            "upload server off loopback": {"upload": {"ftp_address": "10.0.0.1"}},
            "five nodes": {"nodes": [{}] * 5},
            "same device twice": {"nodes": [{"device": "ipmi0"}, {"device": "ipmi0"}]},
            "device with a slash": {"nodes": [{"device": "../ipmi0"}]},
            "bad controller": {"controller": "QBXv3"},
            "signature of 3 bytes": {"complex": {"signature": "aabbcc"}},
            "negative duration": {"flash": {"queries": {"updating": -1}}},
            "credential lengths of one": {"ffdc": {"credential_lengths": [3]}},
            "listing not a list": {"ffdc": {"sftp": {"listing": "a.tgz"}}},
            "archive with a slash": {"ffdc": {"sftp": {"archives": ["a/b.tgz"]}}},
            "unknown ffdc http key": {"ffdc": {"http": {"stall": 3}}},
            "type list past one message": {"flash": {"supported_types": ["t" * 100] * 3}},
            "type name over 127": {"flash": {"supported_types": ["t" * 128]}},
            "refusal with rc and cc": {"flash": {"supported_types_refusal": {"rc": 1,
                                                                             "cc": 2}}},
            "major past 7 bits": {"device_id": {"version": "128.0"}},
            "minor past two BCD digits": {"device_id": {"version": "1.100"}},
            "version not numbers": {"device_id": {"version": "1.x"}},
            "manufacturer past 20 bits": {"device_id": {"manufacturer_id": 0x100000}},
            "unknown device_id key": {"nodes": [{"device_id": {"firmware": "1.0"}}]},
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(ScenarioError):
                    Scenario(data)

    def test_node_settings_override_the_machine(self):
        s = Scenario({"controller": "QBXv1", "flash": {"info": {"reset_delay": "9"}},
                      "nodes": [{}, {"controller": "QBXv2",
                                     "flash": {"info": {"reset_delay": "7"}}}]})
        self.assertEqual([n.get("controller") for n in s.nodes], ["QBXv1", "QBXv2"])
        self.assertEqual([n.get("flash")["info"]["reset_delay"] for n in s.nodes], ["9", "7"])
        # Keys not overridden keep the defaults.
        self.assertEqual(s.nodes[1].get("flash")["info"]["update_filename"],
                         "/upload/firmware.img")


class ExampleScenarios(unittest.TestCase):
    def test_every_example_loads(self):
        folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "scenarios")
        names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
        self.assertTrue(names)
        for name in names:
            with self.subTest(name):
                s = Scenario.load(os.path.join(folder, name))
                self.assertTrue(all(n.qbx_ip.startswith("127.") for n in s.nodes))


if __name__ == "__main__":
    unittest.main()
