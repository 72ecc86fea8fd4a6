"""Faults armed by the scenario or the control socket, matched against requests."""

from . import protocol as p

ACTIONS = {
    "no_answer": set(),
    "cc": {"cc", "data"},
    "wrong_netfn": {"netfn_value"},
    "wrong_cmd": {"cmd_value"},
    "late": set(),
    "event": {"recv_type", "msgid", "then_answer"},
    "reply": {"data"},
    "not_accepted": {"rc"},
}
MATCH_KEYS = {"netfn", "cmd", "opcode", "state"}
COMMON_KEYS = {"cmd", "node", "action", "skip", "times", "id"} | MATCH_KEYS
# Actions that are decided before the request is run: the QBX never sees the request.
PRE_ACTIONS = {"no_answer", "cc", "reply", "not_accepted"}


class FaultError(ValueError):
    pass


def _byte(fault, key, default=None):
    value = fault.get(key, default)
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 255:
        raise FaultError("fault field %s must be 0..255" % key)
    return value


class Fault:
    def __init__(self, desc, fault_id):
        if not isinstance(desc, dict):
            raise FaultError("a fault must be an object")
        action = desc.get("action")
        if action not in ACTIONS:
            raise FaultError("unknown fault action %r (one of %s)"
                             % (action, ", ".join(sorted(ACTIONS))))
        # In a control command "cmd" names the command; the IPMI command to match is then
        # "match_cmd". In a scenario "cmd" is the IPMI command.
        unknown = set(desc) - COMMON_KEYS - ACTIONS[action] - {"match_cmd"}
        if unknown:
            raise FaultError("fault %s: unknown field(s) %s" % (action, ", ".join(sorted(unknown))))
        self.id = fault_id
        self.action = action
        self.netfn = _byte(desc, "netfn")
        self.match_cmd = _byte(desc, "match_cmd")
        if self.match_cmd is None and isinstance(desc.get("cmd"), int):
            self.match_cmd = _byte(desc, "cmd")
        self.opcode = _byte(desc, "opcode")
        # Matches only while a transaction of the node is in this flash state.
        self.state = None
        if desc.get("state") is not None:
            try:
                self.state = p.state_value(desc["state"])
            except ValueError as e:
                raise FaultError("fault field state: %s" % e) from None
        self.skip = desc.get("skip", 0)
        self.times = desc.get("times", 1)
        if not isinstance(self.skip, int) or self.skip < 0:
            raise FaultError("skip must be a non-negative integer")
        if self.times is not None and (not isinstance(self.times, int) or self.times < 1):
            raise FaultError("times must be a positive integer or null")
        self.cc = _byte(desc, "cc", 0xC0 if action == "cc" else None)
        data = desc.get("data")
        if data is not None:
            try:
                self.data = bytes.fromhex(data)
            except (TypeError, ValueError):
                raise FaultError("data must be hex") from None
        else:
            self.data = None
        if action == "reply" and self.data is None:
            raise FaultError("a reply fault needs data")
        self.netfn_value = _byte(desc, "netfn_value")
        self.cmd_value = _byte(desc, "cmd_value")
        self.recv_type = desc.get("recv_type", 2)
        if not isinstance(self.recv_type, int) or not 0 <= self.recv_type <= 0xFFFFFFFF:
            raise FaultError("recv_type must be a 32-bit value")
        self.msgid = desc.get("msgid", "same")
        if self.msgid != "same" and (not isinstance(self.msgid, int)
                                     or not 0 <= self.msgid <= 0xFFFFFFFF):
            raise FaultError("msgid must be \"same\" or a 32-bit value")
        self.then_answer = bool(desc.get("then_answer", True))
        self.rc = _byte(desc, "rc", 0)
        self.fired = 0

    def matches(self, netfn, cmd, opcode, states=()):
        if self.state is not None and self.state not in states:
            return False
        if self.netfn is not None and self.netfn != netfn:
            return False
        if self.match_cmd is not None and self.match_cmd != cmd:
            return False
        if self.opcode is not None and self.opcode != opcode:
            return False
        return True

    def exhausted(self):
        return self.times is not None and self.fired >= self.times

    def describe(self):
        return {"id": self.id, "action": self.action, "netfn": self.netfn,
                "cmd": self.match_cmd, "opcode": self.opcode,
                "state": None if self.state is None else p.state_name(self.state),
                "skip": self.skip,
                "times": self.times, "fired": self.fired}


class FaultList:
    def __init__(self):
        self.faults = []

    def add(self, fault):
        self.faults.append(fault)

    def clear(self):
        self.faults = []

    def take(self, netfn, cmd, opcode, states=()):
        """The first live fault that matches and fires for this request, or None. `states`:
        the flash states of the node's transactions."""
        for f in self.faults:
            if f.exhausted() or not f.matches(netfn, cmd, opcode, states):
                continue
            if f.skip > 0:
                f.skip -= 1
                continue
            f.fired += 1
            return f
        return None
