"""The QBX's flash manager: transactions and their state machine.

States advance per status query on the transaction, never by wall-clock time, so a run is the
same at any time scale."""

from . import protocol as p

INACTIVE = p.STATE_BY_NAME["inactive"]
ERROR = p.STATE_BY_NAME["error"]
UPDATE_COMPLETED = p.STATE_BY_NAME["update_completed"]
TRANSFER_COMPLETED = p.STATE_BY_NAME["transfer_completed"]
READY = p.STATE_BY_NAME["ready"]
UPDATING = p.STATE_BY_NAME["updating"]
UPLOAD_INITIALIZATION = p.STATE_BY_NAME["upload_initialization"]
UPLOADING = p.STATE_BY_NAME["uploading"]
UPLOAD_COMPLETED = p.STATE_BY_NAME["upload_completed"]

E_PROTOCOL = p.ERROR_BY_NAME["protocol_error"]
E_TYPE_IN_USE = p.ERROR_BY_NAME["type_in_use"]
E_TYPE_NOT_SUPPORTED = p.ERROR_BY_NAME["type_not_supported"]
E_IMAGE_NOT_FOUND = p.ERROR_BY_NAME["image_not_found"]
E_TRANSFER = p.ERROR_BY_NAME["transfer_error"]
E_NOT_SUPPORTED = p.ERROR_BY_NAME["operation_not_supported"]
E_SPACE = p.ERROR_BY_NAME["space_not_available"]

# The application information item that lists the firmware types the manager can update.
SUPPORTED_TYPES_ITEM = "supported_fw_types"

# The operations the manager performs, by opcode: (request layouts, handle required, method),
# filled by the @operation decorators below. An opcode not listed is refused as not supported.
OPERATIONS = {}


def operation(opcode, *layouts, transaction=True):
    """Registers a FlashManager method for `opcode`. `layouts` are the item kinds the request
    may have; with `transaction` the first item's handle must name a live transaction, which
    the method receives."""
    def register(method):
        OPERATIONS[opcode] = (list(layouts), transaction, method)
        return method
    return register


class Refused(Exception):
    """The manager declines an operation: flags bit 0 clear, rc = the error code."""

    def __init__(self, rc, reason):
        super().__init__(reason)
        self.rc = rc
        self.reason = reason


class Transaction:
    def __init__(self, handle, client):
        self.handle = handle
        self.client = client
        self.fw_type = None
        self.flag = None
        self.state = INACTIVE
        self.previous_state = INACTIVE
        self.last_error = 0
        self.progress = 0
        self.remaining = None      # status answers left in the current passing state
        self.after = None          # the state that follows the passing one
        self.attributes = {}
        self.answers_in_state = 0  # status answers given since the state last changed
        self.size = None
        self.received = 0
        self.flashed = False       # an image went through update_completed in this transaction
        self.activated = False

    def snapshot(self):
        return {"handle": self.handle, "client": self.client, "fw_type": self.fw_type,
                "flag": self.flag, "state": p.state_name(self.state),
                "previous_state": p.state_name(self.previous_state),
                "last_error": self.last_error, "progress": self.progress,
                "attributes": dict(self.attributes), "size": self.size,
                "received": self.received, "flashed": self.flashed,
                "activated": self.activated}


class FlashManager:
    def __init__(self, settings, log):
        self.settings = settings    # NodeSettings; read at each request, so `set` takes effect
        self.log = log              # log(kind, **fields)
        self.transactions = {}
        self.script_fired = {}      # index of a script rule -> times it fired on this node
        self.next_handle = self.cfg()["handle_start"]
        self.on_activate = None     # called with the transaction after an accepted activation
        self.derive_info = None     # (transaction, name) -> value or None, for derived items

    def cfg(self):
        return self.settings.get("flash")

    def reset(self):
        """The QBX restarted: every transaction is gone."""
        self.transactions.clear()

    # --- state changes ------------------------------------------------------------------

    def _set_state(self, t, state, progress=None, why=None):
        if progress is not None:
            t.progress = progress
        if state != t.state:
            t.previous_state = t.state
            old = t.state
            t.state = state
            t.answers_in_state = 0
            if state == UPDATE_COMPLETED:
                t.flashed = True
            self.log("state", handle=t.handle, **{"from": p.state_name(old)},
                     to=p.state_name(state), progress=t.progress, last_error=t.last_error,
                     reason=why)

    def _enter(self, t, state, progress=0):
        """Enters `state`; passing states get their duration in status answers."""
        q = self.cfg()["queries"]
        self._set_state(t, state, progress)
        t.remaining = None
        t.after = None
        if state == UPLOAD_INITIALIZATION:
            t.remaining, t.after = q["upload_init"], UPLOADING
        elif state == UPLOAD_COMPLETED:
            t.remaining, t.after = q["upload_completed"], UPDATING
        elif state == UPDATING:
            t.remaining, t.after = q["updating"], UPDATE_COMPLETED
        elif state == UPLOADING and self.cfg()["upload_driver"] == "queries":
            t.remaining = q["uploading"]
            if t.remaining == 0:
                t.progress = 100
        elif state == UPLOADING:
            # Bytes may already have arrived while the upload was being set up.
            self._progress_from_bytes(t)
        self._skip_empty(t)

    def _open_pending(self, t):
        # A fresh open passes through inactive for queries.open status answers.
        n = self.cfg()["queries"]["open"]
        self._set_state(t, INACTIVE, 0)
        if n == 0:
            self._enter(t, READY, 0)
        else:
            t.remaining, t.after = n, READY

    def _skip_empty(self, t):
        # A passing state of duration 0 is never seen; _enter recurses through a chain of them.
        if t.remaining == 0 and t.after is not None:
            nxt = t.after
            self._enter(t, nxt, 100 if nxt == UPDATE_COMPLETED else 0)

    def hurry(self):
        """Every flash in progress ends after its next status answer (a test holds a flash with a
        long flash.queries.updating, then lets it go); the number of flashes hurried."""
        hurried = 0
        for t in self.transactions.values():
            if t.state == UPDATING and t.remaining and t.remaining > 1:
                t.remaining = 1
                hurried += 1
        return hurried

    def force_state(self, t, state, last_error=None, progress=None):
        if last_error is not None:
            t.last_error = last_error
        t.remaining = None
        t.after = None
        self._set_state(t, state, progress, why="forced")

    def _run_script(self, t):
        """Scripted turns: a rule fires on the status query that finds the transaction in
        state `in` after `after` earlier answers in it, and changes the state before the
        answer, so a failure shows up at a chosen, repeatable point."""
        for i, rule in enumerate(self.cfg().get("script", [])):
            if p.state_value(rule["in"]) != t.state or t.answers_in_state != rule.get("after", 0):
                continue
            times = rule.get("times", 1)
            if times is not None and self.script_fired.get(i, 0) >= times:
                continue
            self.script_fired[i] = self.script_fired.get(i, 0) + 1
            last_error = rule.get("last_error")
            self.force_state(t, p.state_value(rule["to"]),
                             None if last_error is None else p.error_value(last_error),
                             rule.get("progress"))
            self.log("script", handle=t.handle, rule=i, to=p.state_name(t.state))
            return

    def _advance_after_status(self, t):
        """Counts one status answer against the current state's duration."""
        if t.state == UPLOADING and self.cfg()["upload_driver"] == "queries":
            total = self.cfg()["queries"]["uploading"]
            if t.remaining:
                t.remaining -= 1
                done = total - t.remaining
                t.progress = min(100, (100 * done) // total) if total else 100
            return
        if t.state == UPDATING and t.remaining:
            total = self.cfg()["queries"]["updating"]
            t.remaining -= 1
            t.progress = min(99, (100 * (total - t.remaining)) // total)
            if t.remaining == 0:
                self._enter(t, UPDATE_COMPLETED, 100)
            return
        if t.remaining is None or t.after is None:
            return
        t.remaining -= 1
        if t.remaining <= 0:
            nxt = t.after
            self._enter(t, nxt, 100 if nxt == UPDATE_COMPLETED else 0)

    # --- upload side: bytes stored by the upload servers or announced on the control socket --

    def uploading_transaction(self):
        for t in self.transactions.values():
            if t.state in (UPLOAD_INITIALIZATION, UPLOADING):
                return t
        return None

    def set_received_bytes(self, total):
        """The upload server's count of bytes stored so far for the file in flight."""
        t = self.uploading_transaction()
        if t is None:
            return None
        return self.add_received_bytes(max(0, total - t.received))

    def add_received_bytes(self, count):
        t = self.uploading_transaction()
        if t is None:
            return None
        t.received += count
        if t.state == UPLOADING and self.cfg()["upload_driver"] == "bytes":
            self._progress_from_bytes(t)
        return t

    @staticmethod
    def _progress_from_bytes(t):
        size = t.size or 0
        t.progress = 100 if size == 0 else min(100, (100 * t.received) // size)

    # --- requests ----------------------------------------------------------------------

    def _transaction(self, handle):
        t = self.transactions.get(handle)
        if t is None:
            raise Refused(E_PROTOCOL, "unknown handle 0x%08x" % handle)
        return t

    def _info_value(self, t, name):
        if self.derive_info is not None and name not in self.settings.explicit_info:
            value = self.derive_info(t, name)
            if value is not None:
                return value
        info = self.cfg()["info"]
        if name not in info:
            raise Refused(E_NOT_SUPPORTED, "unknown information item %r" % name)
        value = info[name]
        if isinstance(value, dict):
            key = t.fw_type if t.fw_type in value else "default"
            if key not in value:
                raise Refused(E_NOT_SUPPORTED, "no value of %r for type %r" % (name, t.fw_type))
            value = value[key]
        return value

    def handle(self, opcode, items):
        """Runs one operation; returns (accepted, rc, answer items, extra log fields)."""
        kinds = [k for k, _ in items]
        if opcode not in OPERATIONS:
            return False, E_NOT_SUPPORTED, [], {"reason": "opcode not supported"}
        layouts, needs_transaction, method = OPERATIONS[opcode]
        if kinds not in layouts:
            raise p.MalformedRequest("%s: items %s, expected %s"
                                     % (p.OPCODES.get(opcode, opcode), kinds, layouts))
        for kind, value in items:
            if kind == "dword" and len(value) != 1:
                raise p.MalformedRequest("dword list of %d values" % len(value))
        handle = items[0][1][0] if items and items[0][0] == "dword" else None
        try:
            if needs_transaction:
                return method(self, self._transaction(handle), items)
            return method(self, items)
        except Refused as r:
            self.log("transaction", handle=handle, what="refused",
                     op=p.OPCODES.get(opcode, str(opcode)), reason=r.reason, rc=r.rc)
            return False, r.rc, [], {"reason": r.reason}

    # --- operations: each returns (accepted, rc, answer items, extra log fields) -----------

    @operation(0, [], transaction=False)
    def _get_api_version(self, items):
        major, minor = self.cfg()["api_version"]
        return True, 0, [("bytes", bytes([major, minor]))], {}

    @operation(1, ["string"], transaction=False)
    def _create(self, items):
        if len(self.transactions) >= self.cfg()["max_transactions"]:
            raise Refused(E_SPACE, "too many transactions")
        h = self.next_handle
        while h in self.transactions or h == 0xFFFFFFFF:
            h = (h + 1) & 0xFFFFFFFF
        self.next_handle = (h + 1) & 0xFFFFFFFF
        t = Transaction(h, items[0][1].decode("latin-1"))
        self.transactions[h] = t
        self.log("transaction", handle=h, what="created", client=t.client)
        return True, 0, [("dword", [h])], {}

    @operation(22, ["string"], transaction=False)
    def _get_application_information(self, items):
        name = items[0][1].decode("latin-1")
        if name == "secure_mode":
            return True, 0, [("string", self.settings.get("secure_mode").encode()[:127])], {}
        if name == SUPPORTED_TYPES_ITEM:
            return self._supported_types()
        raise Refused(E_NOT_SUPPORTED, "unknown application information %r" % name)

    def _supported_types(self):
        """The firmware types this manager can update: one string item per type, in the
        scenario's order (by default the types an open accepts)."""
        cfg = self.cfg()
        refusal = cfg["supported_types_refusal"]
        if refusal is not None and "cc" in refusal:
            raise p.CompletionCode(refusal["cc"])
        if refusal is not None:
            raise Refused(refusal["rc"], "supported types refused by the scenario")
        names = cfg["supported_types"]
        if names is None:
            names = cfg["fw_types"]
        return True, 0, [("string", n.encode("latin-1")) for n in names], {}

    @operation(2, ["dword"])
    def _destroy(self, t, items):
        del self.transactions[t.handle]
        self.log("transaction", handle=t.handle, what="destroyed")
        return True, 0, [], {}

    @operation(3, ["dword", "string"], ["dword", "string", "dword"])
    def _open(self, t, items):
        cfg = self.cfg()
        fw_type = items[1][1].decode("latin-1")
        flag = items[2][1][0] if len(items) == 3 else None
        if flag is not None and flag != 0x80:
            raise p.MalformedRequest("open flag 0x%x, expected 0x80" % flag)
        if fw_type not in cfg["fw_types"]:
            raise Refused(E_TYPE_NOT_SUPPORTED, "type %r not supported" % fw_type)
        if cfg["exclusive_types"]:
            for other in self.transactions.values():
                if (other is not t and other.fw_type == fw_type
                        and other.state != INACTIVE):
                    raise Refused(E_TYPE_IN_USE, "type %r held by 0x%08x"
                                  % (fw_type, other.handle))
        if t.fw_type is not None and t.fw_type != fw_type and t.state != INACTIVE:
            raise Refused(p.ERROR_BY_NAME["type_mismatch"], "transaction holds %r"
                          % t.fw_type)
        reopen = t.state in (UPDATE_COMPLETED, TRANSFER_COMPLETED, READY)
        t.fw_type = fw_type
        t.flag = flag
        t.last_error = 0
        self.log("transaction", handle=t.handle, what="opened", fw_type=fw_type,
                 flag=flag, reopen=reopen)
        if reopen:
            self._enter(t, READY, t.progress)
        else:
            self._open_pending(t)
        return True, 0, [], {}

    @operation(4, ["dword"])
    def _close(self, t, items):
        self.log("transaction", handle=t.handle, what="closed")
        self._enter(t, INACTIVE, 0)
        return True, 0, [], {}

    @operation(9, ["dword"])
    def _get_status(self, t, items):
        self._run_script(t)
        answer = [("bytes", bytes([t.state, t.last_error, t.progress & 0xFF,
                                   t.previous_state]))]
        shown = {"state": p.state_name(t.state), "progress": t.progress}
        t.answers_in_state += 1
        self._advance_after_status(t)
        return True, 0, answer, shown

    @operation(10, ["dword", "string", "bytes"])
    def _get_information(self, t, items):
        name = items[1][1].decode("latin-1")
        if items[2][1] != b"\x00":
            raise p.MalformedRequest("get_information byte list %s, expected 00"
                                     % items[2][1].hex())
        value = self._info_value(t, name).encode("latin-1")[:127]
        return True, 0, [("string", value)], {"secret": name == "upload_creds"}

    @operation(14, ["dword"])
    def _cancel(self, t, items):
        self.log("transaction", handle=t.handle, what="cancelled")
        self._enter(t, INACTIVE, 0)
        return True, 0, [], {}

    @operation(17, ["dword"])
    def _activate(self, t, items):
        if t.state != READY:
            raise Refused(E_PROTOCOL, "activate in state %s" % p.state_name(t.state))
        if not t.flashed:
            raise Refused(E_IMAGE_NOT_FOUND, "nothing flashed to activate")
        t.activated = True
        self.log("transaction", handle=t.handle, what="activated", fw_type=t.fw_type)
        if self.on_activate is not None:
            self.on_activate(t)
        return True, 0, [], {}

    @operation(20, ["dword", "string", "string"])
    def _set_attribute(self, t, items):
        name = items[1][1].decode("latin-1")
        value = items[2][1].decode("latin-1")
        if name != "update_operation":
            raise Refused(E_NOT_SUPPORTED, "unknown attribute %r" % name)
        if value not in self.cfg()["operations"]:
            raise Refused(E_PROTOCOL, "operation %r not offered" % value)
        if t.state != READY:
            raise Refused(E_PROTOCOL, "attribute in state %s" % p.state_name(t.state))
        t.attributes[name] = value
        self.log("transaction", handle=t.handle, what="attribute", name=name, value=value)
        return True, 0, [], {}

    @operation(23, ["dword", "dword"])
    def _upload_begin(self, t, items):
        if t.state != READY:
            raise Refused(E_PROTOCOL, "upload begin in state %s" % p.state_name(t.state))
        t.size = items[1][1][0]
        t.received = 0
        self.log("transaction", handle=t.handle, what="upload_begin", size=t.size)
        self._enter(t, UPLOAD_INITIALIZATION, 0)
        return True, 0, [], {}

    @operation(24, ["dword"])
    def _upload_end(self, t, items):
        if t.state not in (UPLOADING, UPLOAD_INITIALIZATION):
            raise Refused(E_PROTOCOL, "upload end in state %s" % p.state_name(t.state))
        self.log("transaction", handle=t.handle, what="upload_end", received=t.received,
                 size=t.size)
        if self.cfg()["upload_driver"] == "bytes" and t.received < (t.size or 0):
            t.last_error = E_TRANSFER
            self.force_state(t, ERROR)
            return True, 0, [], {}
        self._enter(t, UPLOAD_COMPLETED, 100)
        return True, 0, [], {}
