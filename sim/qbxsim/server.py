"""The simulator process: device sockets, control socket, readiness and shutdown."""

import asyncio
import json
import os
import signal
import socket
import stat
import sys
import warnings

from . import complexdesc, protocol
from .eventlog import EventLog
from .faults import FaultError
from .node import Connection, Node
from .scenario import Scenario, ScenarioError, parse_version
from .ffdc_servers import NodeFfdc
from .uploads import NodeUploads

RECV_CAPACITY = 65536


# The control socket's commands, by name: (method, per_node), filled by the
# @control_command decorators of Simulator. A per-node command gets the nodes its "node"
# field names.
CONTROL_COMMANDS = {}


def control_command(name, per_node=True):
    def register(method):
        CONTROL_COMMANDS[name] = (method, per_node)
        return method
    return register


class StartError(Exception):
    pass


def _remove_stale_socket(path):
    """Removes a socket left by an earlier run; anything else at the path is an error."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISSOCK(st.st_mode):
        raise StartError("%s exists and is not a socket" % path)
    os.unlink(path)


class Simulator:
    def __init__(self, scenario, root, control_path, event_log_path, ready_path):
        self.scenario = scenario
        self.root = root
        self.control_path = control_path
        self.ready_path = ready_path
        self.events = EventLog(event_log_path)
        self.event_log_path = event_log_path
        descriptor = complexdesc.build_descriptor(scenario.complex, scenario.nodes)
        cx = scenario.complex
        self.descriptor = descriptor
        self.nodes = []
        self.next_fault_id = 1
        for settings, node_faults in zip(scenario.nodes, scenario.node_faults):
            chunks = complexdesc.ChunkServer(descriptor, cx.get("chunks"),
                                             cx.get("chunk_size", 255), cx.get("max_count", 255))
            node = Node(settings, chunks, self.events)
            for desc in scenario.faults + node_faults:
                self._arm(node, desc)
            if settings.has_servers():
                node.attach_uploads(NodeUploads(node, root, self.events))
            if settings.has_ffdc_servers():
                node.ffdc_servers = NodeFfdc(node, root, self.events)
            if node.uploads is not None or node.ffdc_servers is not None:
                node.on_restart = self._restart_hook(node)
            self.nodes.append(node)
        self.device_paths = [os.path.join(root, "dev", n.settings.device) for n in self.nodes]
        self.listeners = []
        self.started_uploads = []
        self.restart_tasks = set()   # upload servers following a restart of their node
        self.client_tasks = set()
        self.stopping = None
        self.control_server = None

    def _restart_hook(self, node):
        def hook(what):
            for side in (node.uploads, node.ffdc_servers):
                if side is not None:
                    task = asyncio.ensure_future(side.restart_changed(what))
                    self.restart_tasks.add(task)
                    task.add_done_callback(self.restart_tasks.discard)
        return hook

    def _arm(self, node, desc):
        fault = node.add_fault(desc, self.next_fault_id)
        self.next_fault_id += 1
        return fault

    # --- device sockets -----------------------------------------------------------------

    async def _serve_device(self, node, listener):
        loop = asyncio.get_running_loop()
        while True:
            try:
                sock, _ = await loop.sock_accept(listener)
            except (asyncio.CancelledError, OSError):
                return
            sock.setblocking(False)
            task = asyncio.ensure_future(self._serve_client(node, sock))
            self.client_tasks.add(task)
            task.add_done_callback(self.client_tasks.discard)

    async def _serve_client(self, node, sock):
        loop = asyncio.get_running_loop()
        conn = Connection()
        entry = (sock, conn)
        node.connections.add(entry)
        try:
            while True:
                data = await loop.sock_recv(sock, RECV_CAPACITY)
                if not data:
                    return
                for datagram in node.process(data, conn):
                    await loop.sock_sendall(sock, datagram)
        except (ConnectionError, OSError):
            return
        finally:
            node.connections.discard(entry)
            sock.close()

    async def send_event(self, node, datagram):
        loop = asyncio.get_running_loop()
        sent = 0
        for sock, _conn in list(node.connections):
            try:
                await loop.sock_sendall(sock, datagram)
                sent += 1
            except OSError:
                pass
        return sent

    # --- control socket -----------------------------------------------------------------

    async def _serve_control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                try:
                    command = json.loads(line)
                    if not isinstance(command, dict):
                        raise ValueError("a command must be a JSON object")
                    reply = await self.control(command)
                except (ValueError, KeyError, TypeError, FaultError, ScenarioError) as e:
                    reply = {"ok": False, "error": str(e)}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            return
        finally:
            writer.close()

    def _nodes_of(self, command):
        which = command.get("node", 0)
        if which == "all":
            return list(self.nodes)
        if (not isinstance(which, int) or isinstance(which, bool)
                or not 0 <= which < len(self.nodes)):
            raise ValueError("no node %r" % (which,))
        return [self.nodes[which]]

    async def control(self, command):
        reply = await self._control(command)
        # A command that restarted a node answers once its servers have followed.
        if self.restart_tasks:
            await asyncio.gather(*list(self.restart_tasks), return_exceptions=True)
        return reply

    async def _control(self, command):
        name = command.get("cmd")
        shown = dict(command)
        if "value" in shown and any(w in str(shown.get("key", ""))
                                    for w in ("creds", "password", "user")):
            shown["value"] = "redacted"    # credentials stay out of the log
        self.events.write("control", command=shown)
        entry = CONTROL_COMMANDS.get(name)
        if entry is None:
            raise ValueError("unknown command %r" % (name,))
        method, per_node = entry
        if per_node:
            return await method(self, command, self._nodes_of(command))
        return await method(self, command)

    # --- control commands: each answers with the reply object ---------------------------

    @control_command("ping", per_node=False)
    async def _ping(self, command):
        return {"ok": True}

    @control_command("shutdown", per_node=False)
    async def _shutdown(self, command):
        self.stopping.set()
        return {"ok": True}

    @control_command("fault")
    async def _fault(self, command, nodes):
        desc = {k: v for k, v in command.items() if k not in ("cmd", "node")}
        ids = [self._arm(n, desc).id for n in nodes]
        return {"ok": True, "id": ids[0] if len(ids) == 1 else ids}

    @control_command("clear_faults")
    async def _clear_faults(self, command, nodes):
        for n in nodes:
            n.faults.clear()
        return {"ok": True}

    @control_command("set_state")
    async def _set_state(self, command, nodes):
        state = protocol.state_value(command["state"])
        last_error = command.get("last_error")
        if last_error is not None:
            last_error = protocol.error_value(last_error)
        progress = command.get("progress")
        if progress is not None and (not isinstance(progress, int)
                                     or not 0 <= progress <= 255):
            raise ValueError("progress must be 0..255")
        changed = []
        for n in nodes:
            for t in list(n.flash.transactions.values()):
                if "handle" in command and t.handle != command["handle"]:
                    continue
                n.flash.force_state(t, state, last_error, progress)
                changed.append(t.handle)
        if not changed:
            raise ValueError("no transaction to change")
        return {"ok": True, "handles": changed}

    @control_command("restart")
    async def _restart(self, command, nodes):
        after = command.get("after_requests", 0)
        down = command.get("down_requests")
        for value, allow_null in ((after, False), (down, True)):
            if value is None and allow_null:
                continue
            if not isinstance(value, int) or value < 0:
                raise ValueError("request counts must be non-negative integers")
        for n in nodes:
            n.schedule_restart(after, down)
        return {"ok": True}

    @control_command("hurry")
    async def _hurry(self, command, nodes):
        return {"ok": True, "hurried": sum(n.flash.hurry() for n in nodes)}

    @control_command("revive")
    async def _revive(self, command, nodes):
        for n in nodes:
            n.revive()
        return {"ok": True}

    @control_command("down")
    async def _down(self, command, nodes):
        for n in nodes:
            n.down = True
        return {"ok": True}

    @control_command("set")
    async def _set(self, command, nodes):
        for n in nodes:
            n.settings.set_dotted(command["key"], command["value"])
            if command["key"] == "device_id.version":
                n.version = parse_version(command["value"])
        return {"ok": True}

    @control_command("upload_bytes")
    async def _upload_bytes(self, command, nodes):
        count = command["bytes"]
        if not isinstance(count, int) or count < 0:
            raise ValueError("bytes must be a non-negative integer")
        handles = []
        for n in nodes:
            t = n.flash.add_received_bytes(count)
            if t is not None:
                handles.append(t.handle)
        if not handles:
            raise ValueError("no transaction is uploading")
        return {"ok": True, "handles": handles}

    @control_command("send_event")
    async def _send_event(self, command, nodes):
        data = bytes.fromhex(command.get("data", ""))
        datagram = protocol.build_response(command.get("recv_type", 2),
                                           command.get("msgid", 0),
                                           command.get("netfn", 0x3B),
                                           command.get("cmd_value", 0xF0), data)
        sent = 0
        for n in nodes:
            n.events.write("response", node=n.index, recv_type=command.get("recv_type", 2),
                           msgid=command.get("msgid", 0), data=data.hex(),
                           unsolicited=True)
            sent += await self.send_event(n, datagram)
        return {"ok": True, "sent": sent}

    @control_command("upload_refuse")
    async def _upload_refuse(self, command, nodes):
        kind = command.get("server")
        if kind not in ("ftp", "sftp"):
            raise ValueError("server must be \"ftp\" or \"sftp\"")
        for n in nodes:
            if n.uploads is None:
                raise ValueError("node %d has no upload servers" % n.index)
            await n.uploads.set_refusing(kind, bool(command.get("on", True)))
        return {"ok": True}

    @control_command("sftp_rekey")
    async def _sftp_rekey(self, command, nodes):
        for n in nodes:
            if n.uploads is None:
                raise ValueError("node %d has no upload servers" % n.index)
            await n.uploads.rekey()
        return {"ok": True}

    @control_command("ffdc_rekey")
    async def _ffdc_rekey(self, command, nodes):
        for n in nodes:
            if n.ffdc_servers is None:
                raise ValueError("node %d has no FFDC servers" % n.index)
            await n.ffdc_servers.rekey()
        return {"ok": True}

    @control_command("status")
    async def _status(self, command, nodes):
        return {"ok": True, "node": nodes[0].status() if len(nodes) == 1
                else [n.status() for n in nodes]}

    # --- life cycle ---------------------------------------------------------------------

    async def run(self):
        loop = asyncio.get_running_loop()
        self.stopping = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, self.stopping.set)
        os.makedirs(os.path.join(self.root, "dev"), exist_ok=True)
        for path in [self.control_path, self.ready_path]:
            os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        self.events.write("start", devices=self.device_paths)
        serve_tasks = []
        try:
            for node, path in zip(self.nodes, self.device_paths):
                _remove_stale_socket(path)
                listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                listener.bind(path)
                listener.listen(16)
                listener.setblocking(False)
                self.listeners.append((listener, path))
                serve_tasks.append(asyncio.ensure_future(self._serve_device(node, listener)))
            for node in self.nodes:
                for side in (node.uploads, node.ffdc_servers):
                    if side is not None:
                        self.started_uploads.append(side)
                        await side.start()
            _remove_stale_socket(self.control_path)
            self.control_server = await asyncio.start_unix_server(self._serve_control,
                                                                  path=self.control_path)
            self._write_ready()
            self.events.write("ready", devices=self.device_paths)
            print("QBXSIM READY", flush=True)
            await self.stopping.wait()
        finally:
            if self.restart_tasks:
                await asyncio.gather(*list(self.restart_tasks), return_exceptions=True)
            for uploads in self.started_uploads:
                try:
                    await uploads.stop()
                except Exception as e:  # a server that fails to stop must not keep sockets
                    print("QBXSIM ERROR stopping upload servers: %s" % e, file=sys.stderr)
            for t in serve_tasks:
                t.cancel()
            for t in list(self.client_tasks):
                t.cancel()
            await asyncio.gather(*serve_tasks, *self.client_tasks, return_exceptions=True)
            for listener, path in self.listeners:
                listener.close()
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
            if self.control_server is not None:
                self.control_server.close()
                await self.control_server.wait_closed()
                try:
                    os.unlink(self.control_path)
                except FileNotFoundError:
                    pass
            try:
                os.unlink(self.ready_path)
            except FileNotFoundError:
                pass
            self.events.write("stop", devices=self.device_paths)
            self.events.close()

    def _write_ready(self):
        tmp = self.ready_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"pid": os.getpid(), "devices": self.device_paths,
                       "control": self.control_path, "event_log": self.event_log_path}, f)
        os.rename(tmp, self.ready_path)


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(description="QBX simulator (IPMI device sockets)")
    parser.add_argument("--root", default=os.environ.get("FWUPDATE_ROOT", ""))
    parser.add_argument("--scenario")
    parser.add_argument("--control")
    parser.add_argument("--event-log")
    parser.add_argument("--ready-file")
    args = parser.parse_args(argv)
    # The SSH library's crypto backend warns about old ciphers at import; not our concern.
    warnings.filterwarnings("ignore", module=r"asyncssh(\..*)?$")
    if not args.root:
        print("QBXSIM ERROR no root: give --root or set FWUPDATE_ROOT", file=sys.stderr)
        return 2
    root = os.path.abspath(args.root)
    own = os.path.join(root, "qbxsim")
    try:
        scenario = Scenario.load(args.scenario)
        os.makedirs(own, exist_ok=True)
        sim = Simulator(scenario, root,
                        args.control or os.path.join(own, "control.sock"),
                        args.event_log or os.path.join(own, "events.jsonl"),
                        args.ready_file or os.path.join(own, "ready"))
        asyncio.run(sim.run())
    except (ScenarioError, FaultError, StartError, OSError, ValueError) as e:
        print("QBXSIM ERROR %s" % e, file=sys.stderr, flush=True)
        return 2
    return 0
