"""One simulated QBX: turns request datagrams into answers. No I/O happens here."""

import re
import uuid as uuidlib

from . import protocol as p
from .faults import PRE_ACTIONS, Fault, FaultList
from .flash import FlashManager
from .scenario import parse_version

# Where an image names its version: our payload's <version> element (tools/demo-payload),
# looked for in the image's first bytes, where its description lies.
PAYLOAD_VERSION_RE = re.compile(rb"<version>([^<]{1,32})</version>")
PAYLOAD_SCAN_BYTES = 64 * 1024


# The IPMI requests a node answers, by (netfn, cmd): filled by the @request decorators of
# Node. Anything else gets "invalid command".
REQUESTS = {}
# Requests whose answers hold a credential: never written to the event log, also when a
# fault shapes them.
SECRET_REQUESTS = {(p.NETFN_OEM, p.CMD_FFDC_SFTP_CREDS)}


def request(netfn, cmd):
    """Registers a Node method as the answer to netfn/cmd."""
    def register(method):
        REQUESTS[(netfn, cmd)] = method
        return method
    return register


class Connection:
    """Per-client state of a device socket: answers held back for a late delivery."""

    def __init__(self):
        self.held = []


class Node:
    def __init__(self, settings, chunk_server, events):
        self.settings = settings
        self.index = settings.index
        self.chunks = chunk_server
        self.events = events
        self.flash = FlashManager(settings, self._log)
        self.flash.on_activate = self._activated
        self.faults = FaultList()
        self.connections = set()
        self.down = False              # answers nothing until revived
        self.restart_after = None      # answers left before a scheduled restart goes down
        self.restart_down = None       # requests the restart still swallows; None = for ever
        self.restarting = False
        self.restarts = 0
        self.ffdc_status_index = 0
        self.uploads = None            # NodeUploads when the node runs upload servers
        self.ffdc_servers = None       # NodeFfdc when the node offers an FFDC archive
        self.on_restart = None         # called with "down" / "up"
        self.guid = uuidlib.UUID(int=0x5A594C430000000000000000 + self.index).bytes
        self.version = parse_version(settings.get("device_id")["version"])
        self.pending_version = None    # taken from an activated image, runs after the restart

    def _log(self, kind, **fields):
        self.events.write(kind, node=self.index, **fields)

    # --- restarts -----------------------------------------------------------------------

    def _activated(self, transaction):
        self.pending_version = self._image_version()
        cfg = self.settings.get("flash")
        if cfg["restart_on_activate"]:
            r = cfg["restart"]
            self.schedule_restart(r.get("after_requests", 3), r.get("down_requests", 4))
        else:
            self._run_pending_version()

    def _image_version(self):
        """The version the last uploaded image names, or None (no image, none named)."""
        path = self.uploads.last_image if self.uploads is not None else None
        found = None
        if path is not None:
            try:
                with open(path, "rb") as f:
                    m = PAYLOAD_VERSION_RE.search(f.read(PAYLOAD_SCAN_BYTES))
                found = parse_version(m.group(1).decode("latin-1")) if m else None
            except OSError:
                found = None
        self._log("version", what="activated", image=path,
                  version=None if found is None else "%d.%d.%d" % found)
        return found

    def _run_pending_version(self):
        if self.pending_version is not None:
            self.version = self.pending_version
            self._log("version", what="running", version="%d.%d.%d" % self.version)
        self.pending_version = None

    def schedule_restart(self, after_requests, down_requests):
        self.restart_after = after_requests
        self.restart_down = down_requests
        self._log("restart", what="scheduled", after_requests=after_requests,
                  down_requests=down_requests)
        if after_requests == 0:
            self._go_down()

    def _go_down(self):
        self.restart_after = None
        self.restarting = True
        self.flash.reset()
        self._log("restart", what="down", down_requests=self.restart_down)
        if self.on_restart is not None:
            self.on_restart("down")
        if self.restart_down == 0:
            self._come_up()

    def _come_up(self):
        self.restarting = False
        self.restart_down = None
        self.restarts += 1
        self.ffdc_status_index = 0
        self._run_pending_version()
        self._log("restart", what="up", restarts=self.restarts)
        if self.on_restart is not None:
            self.on_restart("up")

    def revive(self):
        self.down = False
        if self.restarting:
            self._come_up()
        self.restart_after = None

    def attach_uploads(self, uploads):
        self.uploads = uploads

        def derive(t, name):
            if name == "upload_creds":
                return uploads.creds_for(t)
            return None
        self.flash.derive_info = derive

    def add_fault(self, desc, fault_id):
        fault = Fault(desc, fault_id)
        self.faults.add(fault)
        return fault

    # --- requests -----------------------------------------------------------------------

    def process(self, datagram, conn):
        """Answers one request datagram; returns the datagrams to send on `conn`."""
        try:
            msgid, netfn, cmd, data = p.parse_request(datagram)
        except p.MalformedRequest as e:
            self._log("malformed", reason=str(e), data=bytes(datagram).hex())
            return []
        opcode = data[0] if netfn == p.NETFN_OEM and cmd == p.CMD_FLASH and data else None
        self._log_request(msgid, netfn, cmd, data)

        out = conn.held
        conn.held = []

        if self.down:
            self._log("dropped", msgid=msgid, reason="down")
            return out
        if self.restart_after is not None:
            if self.restart_after == 0:
                self._go_down()
            else:
                self.restart_after -= 1
        if self.restarting:
            self._log("dropped", msgid=msgid, reason="restarting")
            if self.restart_down is not None:
                self.restart_down -= 1
                if self.restart_down <= 0:
                    self._come_up()
            return out

        states = {t.state for t in self.flash.transactions.values()}
        fault = self.faults.take(netfn, cmd, opcode, states)
        if fault is not None:
            self._log("fault", id=fault.id, action=fault.action, msgid=msgid)
        if fault is not None and fault.action in PRE_ACTIONS:
            if fault.action == "no_answer":
                self._log("dropped", msgid=msgid, reason="fault", fault=fault.id)
                return out
            if fault.action == "cc":
                answer = bytes([fault.cc]) + (fault.data or b"")
            elif fault.action == "reply":
                answer = fault.data
            else:  # not_accepted
                answer = bytes([p.CC_OK, opcode if opcode is not None else 0, 0, fault.rc, 0])
            out.append(self._response(p.RECV_TYPE_RESPONSE, msgid, netfn | 1, cmd, answer,
                                      fault=fault.id, secret=(netfn, cmd) in SECRET_REQUESTS))
            return out

        answer, secret = self._answer(netfn, cmd, data)
        resp_netfn, resp_cmd = netfn | 1, cmd
        if fault is not None:
            if fault.action == "wrong_netfn":
                resp_netfn = fault.netfn_value if fault.netfn_value is not None else netfn & 0xFE
            elif fault.action == "wrong_cmd":
                resp_cmd = fault.cmd_value if fault.cmd_value is not None else (cmd + 1) & 0xFF
            elif fault.action == "event":
                ev_id = msgid if fault.msgid == "same" else fault.msgid
                out.append(self._response(fault.recv_type, ev_id, resp_netfn, resp_cmd, answer,
                                          fault=fault.id, secret=secret))
                if not fault.then_answer:
                    return out
            elif fault.action == "late":
                conn.held.append(self._response(p.RECV_TYPE_RESPONSE, msgid, resp_netfn,
                                                resp_cmd, answer, fault=fault.id,
                                                secret=secret, held=True))
                return out
        out.append(self._response(p.RECV_TYPE_RESPONSE, msgid, resp_netfn, resp_cmd, answer,
                                  fault=fault.id if fault else None, secret=secret))
        return out

    def _log_request(self, msgid, netfn, cmd, data):
        fields = {"msgid": msgid, "netfn": netfn, "cmd": cmd, "data": data.hex()}
        if netfn == p.NETFN_OEM and cmd == p.CMD_FLASH:
            try:
                opcode, _flags, _rc, items = p.parse_flash_message(data)
                fields["op"] = p.OPCODES.get(opcode, str(opcode))
                fields["items"] = p.items_for_log(items)
                if items and items[0][0] == "dword" and items[0][1]:
                    fields["handle"] = items[0][1][0]
            except p.MalformedRequest:
                pass
        self._log("request", **fields)

    def _response(self, recv_type, msgid, netfn, cmd, data, fault=None, secret=False,
                  held=False):
        fields = {"msgid": msgid, "recv_type": recv_type, "netfn": netfn, "cmd": cmd,
                  "data": "redacted" if secret else data.hex()}
        if fault is not None:
            fields["fault"] = fault
        if held:
            fields["held"] = True
        self._log("response", **fields)
        return p.build_response(recv_type, msgid, netfn, cmd, data)

    def _malformed(self, reason, data):
        self._log("malformed", reason=reason, data=data.hex())
        return bytes([p.CC_INVALID_DATA])

    def _answer(self, netfn, cmd, data):
        """Response data (completion code first) and whether it holds a credential."""
        handler = REQUESTS.get((netfn, cmd))
        if handler is None:
            return bytes([p.CC_INVALID_COMMAND]), False
        try:
            return handler(self, data)
        except p.MalformedRequest as e:
            return self._malformed(str(e), data), False
        except p.CompletionCode as e:
            return bytes([e.cc]), False

    # --- requests: each takes the request data and returns (answer, holds a credential) ----

    @request(p.NETFN_APP, p.CMD_GET_DEVICE_GUID)
    def _device_guid(self, data):
        if data:
            raise p.MalformedRequest("Get Device GUID takes no data")
        return bytes([p.CC_OK]) + self.guid, False

    @request(p.NETFN_APP, p.CMD_GET_DEVICE_ID)
    def _device_id(self, data):
        if data:
            raise p.MalformedRequest("Get Device ID takes no data")
        d = self.settings.get("device_id")
        major, minor, rev = self.version
        answer = bytes([p.CC_OK, d["device_id"], 0x80 | d["device_revision"], major & 0x7F,
                        (minor // 10) << 4 | minor % 10, 0x02, 0x8F])
        answer += d["manufacturer_id"].to_bytes(3, "little") + d["product_id"].to_bytes(2, "little")
        if d["aux"]:
            answer += bytes([rev, 0, 0, 0])
        return answer, False

    @request(p.NETFN_OEM, p.CMD_BMC_TYPE)
    def _controller_type(self, data):
        if data:
            raise p.MalformedRequest("controller-type query takes no data")
        return bytes([p.CC_OK]) + self._scalability(), False

    @request(p.NETFN_MULTINODE, p.CMD_LOCAL_NODE)
    def _local_node(self, data):
        if data:
            raise p.MalformedRequest("local node query takes no data")
        loc = self.settings.local
        return bytes([p.CC_OK, loc["is_standalone"], loc["logical_id"],
                      loc["partition_id"]]), False

    @request(p.NETFN_MULTINODE, p.CMD_COMPLEX_CHUNK)
    def _complex_chunk(self, data):
        return self.chunks.answer(data), False

    @request(p.NETFN_OEM, p.CMD_FFDC_GENERATE)
    def _ffdc_generate(self, data):
        self._ffdc_data(data)
        self.ffdc_status_index = 0
        return bytes([self.settings.get("ffdc")["generate_cc"]]), False

    @request(p.NETFN_OEM, p.CMD_FFDC_STATUS)
    def _ffdc_status(self, data):
        self._ffdc_data(data)
        statuses = self.settings.get("ffdc")["statuses"]
        value = statuses[min(self.ffdc_status_index, len(statuses) - 1)]
        self.ffdc_status_index += 1
        return bytes([p.CC_OK, value]), False

    @request(p.NETFN_OEM, p.CMD_FFDC_SFTP_CREDS)
    def _ffdc_credentials(self, data):
        self._ffdc_data(data)
        f = self.settings.get("ffdc")
        if f["credentials_cc"] != p.CC_OK:
            return bytes([f["credentials_cc"]]), False
        user = f["sftp_user"].encode("latin-1")[:255]
        password = f["sftp_password"].encode("latin-1")[:255]
        # Length bytes that disagree with the text sent, for a client's bounds checks.
        u_len, p_len = f["credential_lengths"] or (len(user), len(password))
        return bytes([p.CC_OK, u_len]) + user + bytes([p_len]) + password, True

    @staticmethod
    def _ffdc_data(data):
        if data != b"\x01":
            raise p.MalformedRequest("FFDC request data %s, expected 01" % data.hex())

    def _scalability(self):
        raw = self.settings.get("scalability")
        if raw is not None:
            return bytes(raw)
        controller = self.settings.get("controller")
        b1 = 0x80 if controller == "QBXv1" else 0x00
        b2 = 0x01 if controller == "QBXv2" else 0x00
        if self.settings.multinode:
            b1 |= 0x20
        return bytes([b1, b2])

    @request(p.NETFN_OEM, p.CMD_FPGA)
    def _fpga(self, data):
        expected = (bytes([0x00]) + (len(p.FPGA_PATH) + 4).to_bytes(2, "big")
                    + bytes([0x80 | len(p.FPGA_PATH)]) + p.FPGA_PATH)
        if data != expected:
            raise p.MalformedRequest("FPGA query %s, expected %s" % (data.hex(), expected.hex()))
        raw = self.settings.get("fpga_hex")
        if raw is not None:
            return bytes([p.CC_OK]) + bytes.fromhex(raw), False
        text = self.settings.get("fpga").encode("latin-1")[:127]
        size = len(text) + 1
        return (bytes([p.CC_OK, 0x00]) + size.to_bytes(2, "big") + bytes([0x80 | len(text)])
                + text, False)

    @request(p.NETFN_OEM, p.CMD_FLASH)
    def _flash(self, data):
        if len(data) > p.FLASH_REQUEST_MAX:
            raise p.MalformedRequest("flash request of %d bytes, over 128" % len(data))
        opcode, flags, rc, items = p.parse_flash_message(data)
        if flags != 0 or rc != 0:
            raise p.MalformedRequest("request flags 0x%02x rc 0x%02x, expected 0" % (flags, rc))
        accepted, rc, answer_items, extra = self.flash.handle(opcode, items)
        return (p.build_flash_response(opcode, accepted, rc, answer_items),
                bool(extra.get("secret")))

    def status(self):
        return {
            "index": self.index, "device": self.settings.device, "down": self.down,
            "restarting": self.restarting, "restart_after": self.restart_after,
            "version": "%d.%d.%d" % self.version,
            "restart_down": self.restart_down, "restarts": self.restarts,
            "transactions": [t.snapshot() for t in self.flash.transactions.values()],
            "faults": [f.describe() for f in self.faults.faults],
            "connections": len(self.connections),
        }
