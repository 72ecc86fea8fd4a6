"""Helpers for tests: start the simulator and wait for it, talk to its sockets.

    with SimProcess(root, {"controller": "QBXv1"}) as sim:
        client = IpmiClient(sim.device(0))
        cc, body = client.command(0x3A, 0xC1)
        sim.control({"cmd": "fault", "action": "no_answer"})
"""

import json
import os
import signal
import socket
import subprocess
import sys
import time

from . import protocol as p
from .eventlog import read_events

PYTHON = "/usr/bin/python3"
RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run.py")


class SimError(RuntimeError):
    pass


def control(path, command, timeout=5.0):
    """One command on the control socket at `path`; the simulator's answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(command) + "\n").encode())
        buf = b""
        while not buf.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
    return json.loads(buf)


class SimProcess:
    """One simulator process for a root; a context manager that always reaps it."""

    def __init__(self, root, scenario=None, ready_timeout=15.0):
        self.root = os.path.abspath(root)
        self.scenario = scenario
        self.ready_timeout = ready_timeout
        self.own = os.path.join(self.root, "qbxsim")
        self.ready_path = os.path.join(self.own, "ready")
        self.control_path = os.path.join(self.own, "control.sock")
        self.event_log = os.path.join(self.own, "events.jsonl")
        self.output_path = os.path.join(self.own, "output.log")
        self.proc = None
        self.ready = None

    def start(self):
        os.makedirs(self.own, exist_ok=True)
        args = [PYTHON, RUN_SCRIPT, "--root", self.root]
        if self.scenario is not None:
            path = os.path.join(self.own, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self.scenario, f)
            args += ["--scenario", path]
        out = open(self.output_path, "ab")
        try:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
        finally:
            out.close()
        deadline = time.monotonic() + self.ready_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SimError("simulator exited with %d: %s" % (self.proc.returncode,
                                                                 self.output()))
            try:
                with open(self.ready_path, encoding="utf-8") as f:
                    self.ready = json.load(f)
                return self
            except (FileNotFoundError, json.JSONDecodeError):
                time.sleep(0.02)
        self.stop()
        raise SimError("simulator not ready within %.0f s: %s" % (self.ready_timeout,
                                                                 self.output()))

    def output(self):
        try:
            with open(self.output_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def device(self, index=0):
        return self.ready["devices"][index]

    def control(self, command, timeout=5.0):
        return control(self.control_path, command, timeout)

    def control_ok(self, command):
        reply = self.control(command)
        if not reply.get("ok"):
            raise SimError("control %r refused: %s" % (command, reply.get("error")))
        return reply

    def events(self, kind=None, node=None):
        return read_events(self.event_log, kind, node)

    def stop(self, timeout=5.0):
        """SIGTERM, then SIGKILL; returns the exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


class IpmiClient:
    """A client of one device socket speaking the datagram protocol."""

    def __init__(self, path, timeout=2.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.timeout = timeout
        self.next_msgid = 22444

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, netfn, cmd, data=b"", msgid=None):
        if msgid is None:
            msgid = self.next_msgid
            self.next_msgid += 1
        self.sock.send(p.build_request(msgid, netfn, cmd, data))
        return msgid

    def receive(self, timeout=None):
        """One datagram parsed, or None when nothing arrives in time."""
        self.sock.settimeout(self.timeout if timeout is None else timeout)
        try:
            datagram = self.sock.recv(65536)
        except socket.timeout:
            return None
        return p.parse_response(datagram)

    def command(self, netfn, cmd, data=b""):
        """Sends a request and checks the framing of its answer; returns (cc, rest)."""
        msgid = self.send(netfn, cmd, data)
        answer = self.receive()
        if answer is None:
            raise SimError("no answer to netfn 0x%02x cmd 0x%02x" % (netfn, cmd))
        recv_type, rmsgid, rnetfn, rcmd, rdata = answer
        if (recv_type, rmsgid, rnetfn, rcmd) != (p.RECV_TYPE_RESPONSE, msgid, netfn | 1, cmd):
            raise SimError("unexpected answer header %r" % (answer[:4],))
        return rdata[0], rdata[1:]

    def flash(self, opcode, items=()):
        """One flash-manager operation; returns (cc, accepted, rc, items)."""
        cc, rest = self.command(p.NETFN_OEM, p.CMD_FLASH, p.build_flash_request(opcode, items))
        if cc != 0:
            return cc, None, None, []
        r_opcode, flags, rc, r_items = p.parse_flash_message(rest)
        if r_opcode != opcode:
            raise SimError("opcode echo %d for %d" % (r_opcode, opcode))
        return cc, bool(flags & 1), rc, r_items

    def status(self, handle):
        cc, ok, rc, items = self.flash(9, [("dword", [handle])])
        if cc != 0 or not ok:
            return None
        body = items[0][1]
        return {"state": p.state_name(body[0]), "last_error": body[1], "progress": body[2],
                "previous_state": p.state_name(body[3])}


def main():
    """Small manual client: testing.py SOCKET NETFN CMD [HEXDATA]."""
    path, netfn, cmd = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
    data = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else b""
    with IpmiClient(path) as c:
        cc, rest = c.command(netfn, cmd, data)
        print("cc 0x%02x data %s" % (cc, rest.hex()))


if __name__ == "__main__":
    main()
