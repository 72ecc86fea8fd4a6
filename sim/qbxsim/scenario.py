"""Scenario loading: defaults, validation and the effective settings of each node.

A scenario is strict: an unknown key or a non-loopback address is an error, so that a typo in
a test's setup cannot silently test the defaults instead."""

import copy
import ipaddress
import json
import re

from . import protocol

CONTROLLERS = ("QBXv1", "QBXv2", "other")

FLASH_DEFAULTS = {
    "handle_start": 0x1A2B0001,
    "max_transactions": 4,
    "fw_types": ["qbx2", "bios", "qbx1", "fpga"],
    "operations": ["primary", "backup", "both", "recovery"],
    "exclusive_types": True,
    "info": {
        "reset_required": {"qbx2": "yes", "qbx1": "yes", "default": "no"},
        "reset_delay": "45",
        "update_filename": "/upload/firmware.img",
        "upload_creds": "fwuser:fwpass:21",
    },
    "queries": {"open": 0, "upload_init": 1, "uploading": 4, "upload_completed": 1,
                "updating": 3},
    "upload_driver": "queries",
    "restart_on_activate": True,
    "restart": {"after_requests": 3, "down_requests": 4},
    "api_version": [1, 0],
    "script": [],
    "supported_types": None,
    "supported_types_refusal": None,
}
# A flash message's payload length is one byte: the supported-types answer must fit in it.
FLASH_PAYLOAD_MAX = 255
SCRIPT_KEYS = {"in", "after", "to", "last_error", "progress", "times"}

FFDC_DEFAULTS = {
    "generate_cc": 0,
    "credentials_cc": 0,
    "credential_lengths": None,
    "statuses": [2, 1],
    "sftp_user": "ffdcuser",
    "sftp_password": "ffdcpass",
}

FFDC_KEYS = set(FFDC_DEFAULTS) | {"archive_size", "http", "sftp", "credentials_cc",
                                  "credential_lengths"}
FFDC_HTTP_KEYS = {"port", "status", "stall_after"}
FFDC_SFTP_KEYS = {"port", "methods", "prompts", "archives", "listing", "user", "password",
                  "stall_after", "host_key_type"}

# What Get Device ID answers. The version text is "MAJOR.MINOR[.REV]" (major 0..127, minor
# 0..99, rev 0..255): the firmware revision bytes, and the first byte of the auxiliary revision
# when "aux" is on. The numbers stand for no real maker or product.
DEVICE_ID_DEFAULTS = {
    "version": "1.0.0",
    "device_id": 0x20,
    "device_revision": 1,
    "manufacturer_id": 32473,
    "product_id": 0x0142,
    "aux": True,
}
VERSION_RE = re.compile(r"^([0-9]{1,3})\.([0-9]{1,2})(?:\.([0-9]{1,3}))?$")


def parse_version(text):
    """(major, minor, rev) of a version text, or None when it is not one."""
    m = VERSION_RE.match(text) if isinstance(text, str) else None
    if m is None:
        return None
    major, minor = int(m.group(1)), int(m.group(2))
    rev = int(m.group(3)) if m.group(3) is not None else 0
    if major > 127 or minor > 99 or rev > 255:
        return None
    return major, minor, rev


# Keys a node may set for itself; the same keys at machine level are the nodes' defaults.
NODE_SETTING_KEYS = ("controller", "scalability", "secure_mode", "fpga", "fpga_hex", "flash",
                     "ffdc", "device_id")
MACHINE_KEYS = set(NODE_SETTING_KEYS) | {"nodes", "multinode", "complex", "faults", "upload"}
NODE_KEYS = set(NODE_SETTING_KEYS) | {"device", "qbx_ip", "local", "faults", "upload"}
LOCAL_KEYS = {"is_standalone", "logical_id", "partition_id"}
COMPLEX_KEYS = {"signature", "complex_id", "node_count", "nodes", "extra_hex", "raw_hex",
                "chunks", "chunk_size", "max_count"}
COMPLEX_NODE_KEYS = {"uuid", "uuid_checksum", "serial", "type", "power_state", "logical_id",
                     "partition_id", "partition_count", "partition_flags", "extra_hex"}
QUERY_KEYS = set(FLASH_DEFAULTS["queries"])
RESTART_KEYS = {"after_requests", "down_requests"}


class ScenarioError(ValueError):
    pass


def _check_keys(where, obj, allowed):
    if not isinstance(obj, dict):
        raise ScenarioError("%s must be an object" % where)
    unknown = sorted(set(obj) - set(allowed))
    if unknown:
        raise ScenarioError("%s: unknown key(s) %s" % (where, ", ".join(unknown)))


def _check_byte(where, value):
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 255:
        raise ScenarioError("%s must be an integer 0..255" % where)


def _check_count(where, value, allow_null=False):
    if value is None and allow_null:
        return
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ScenarioError("%s must be a non-negative integer" % where)


def _check_hex(where, value):
    if value is None:
        return b""
    if not isinstance(value, str):
        raise ScenarioError("%s must be a hex string" % where)
    try:
        return bytes.fromhex(value)
    except ValueError:
        raise ScenarioError("%s is not valid hex" % where) from None


def _check_port(where, value):
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 65535:
        raise ScenarioError("%s must be 0..65535" % where)


def _check_methods(where, cfg):
    if "methods" in cfg:
        if (not isinstance(cfg["methods"], list)
                or not set(cfg["methods"]) <= {"password", "keyboard-interactive", "publickey"}):
            raise ScenarioError("%s.methods must be a list of password, keyboard-interactive, "
                                "publickey" % where)
    if "prompts" in cfg and (not isinstance(cfg["prompts"], list)
                             or not all(isinstance(x, str) for x in cfg["prompts"])):
        raise ScenarioError("%s.prompts must be a list of texts" % where)


def check_loopback(where, address):
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        raise ScenarioError("%s: %r is not an IP address" % (where, address)) from None
    if ip.version != 4 or ip not in ipaddress.ip_network("127.0.0.0/8"):
        raise ScenarioError("%s: %s is not a loopback address (127.0.0.0/8)" % (where, address))


def deep_merge(base, override):
    out = copy.deepcopy(base)
    for key, value in override.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = deep_merge(out[key], value)
        else:
            out[key] = copy.deepcopy(value)
    return out


def _check_flash(where, flash):
    _check_keys(where, flash, FLASH_DEFAULTS)
    if "handle_start" in flash:
        v = flash["handle_start"]
        if not isinstance(v, int) or not 0 <= v < 0xFFFFFFFF:
            raise ScenarioError("%s.handle_start must be a 32-bit value below 0xFFFFFFFF" % where)
    if "max_transactions" in flash:
        _check_count(where + ".max_transactions", flash["max_transactions"])
    for key in ("fw_types", "operations", "supported_types"):
        if key in flash and flash[key] is None and key == "supported_types":
            continue
        if key in flash and (not isinstance(flash[key], list)
                             or not all(isinstance(x, str) for x in flash[key])):
            raise ScenarioError("%s.%s must be a list of texts" % (where, key))
    for key in ("fw_types", "supported_types"):
        # Each name travels as one string item (at most 127 characters), and the list as the
        # answer to the supported-types query.
        names = flash.get(key) or []
        if any(len(n.encode("latin-1", "replace")) > 127 for n in names):
            raise ScenarioError("%s.%s: a name holds at most 127 characters" % (where, key))
        if sum(1 + len(n.encode("latin-1", "replace")) for n in names) > FLASH_PAYLOAD_MAX:
            raise ScenarioError("%s.%s: the list does not fit in one flash message (%d bytes)"
                                % (where, key, FLASH_PAYLOAD_MAX))
    if flash.get("supported_types_refusal") is not None:
        r = flash["supported_types_refusal"]
        if not isinstance(r, dict) or len(r) != 1 or not set(r) <= {"rc", "cc"}:
            raise ScenarioError('%s.supported_types_refusal must be {"rc": N} or {"cc": N}'
                                % where)
        for k, v in r.items():
            _check_byte("%s.supported_types_refusal.%s" % (where, k), v)
    if "info" in flash:
        if not isinstance(flash["info"], dict):
            raise ScenarioError("%s.info must be an object" % where)
        for name, value in flash["info"].items():
            if isinstance(value, dict):
                if not all(isinstance(v, str) for v in value.values()):
                    raise ScenarioError("%s.info.%s: every value must be a text" % (where, name))
            elif not isinstance(value, str):
                raise ScenarioError("%s.info.%s must be a text or a map by firmware type"
                                    % (where, name))
    if "queries" in flash:
        _check_keys(where + ".queries", flash["queries"], QUERY_KEYS)
        for k, v in flash["queries"].items():
            _check_count("%s.queries.%s" % (where, k), v)
    if "upload_driver" in flash and flash["upload_driver"] not in ("queries", "bytes"):
        raise ScenarioError("%s.upload_driver must be \"queries\" or \"bytes\"" % where)
    if "restart" in flash:
        _check_keys(where + ".restart", flash["restart"], RESTART_KEYS)
        r = flash["restart"]
        if "after_requests" in r:
            _check_count(where + ".restart.after_requests", r["after_requests"])
        if "down_requests" in r:
            _check_count(where + ".restart.down_requests", r["down_requests"], allow_null=True)
    if "script" in flash:
        if not isinstance(flash["script"], list):
            raise ScenarioError("%s.script must be a list of rules" % where)
        for i, rule in enumerate(flash["script"]):
            w = "%s.script[%d]" % (where, i)
            _check_keys(w, rule, SCRIPT_KEYS)
            for key in ("in", "to"):
                if key not in rule:
                    raise ScenarioError("%s needs %r" % (w, key))
                try:
                    protocol.state_value(rule[key])
                except ValueError as e:
                    raise ScenarioError("%s.%s: %s" % (w, key, e)) from None
            if "last_error" in rule:
                try:
                    protocol.error_value(rule["last_error"])
                except ValueError as e:
                    raise ScenarioError("%s.last_error: %s" % (w, e)) from None
            if "after" in rule:
                _check_count(w + ".after", rule["after"])
            if "progress" in rule:
                _check_byte(w + ".progress", rule["progress"])
            if "times" in rule and rule["times"] is not None:
                _check_count(w + ".times", rule["times"])
    if "api_version" in flash:
        v = flash["api_version"]
        if not isinstance(v, list) or len(v) != 2:
            raise ScenarioError("%s.api_version must be [major, minor]" % where)
        for x in v:
            _check_byte(where + ".api_version", x)


def _check_settings(where, obj):
    if "controller" in obj and obj["controller"] not in CONTROLLERS:
        raise ScenarioError("%s.controller must be one of %s" % (where, ", ".join(CONTROLLERS)))
    if "scalability" in obj:
        v = obj["scalability"]
        if not isinstance(v, list) or len(v) != 2:
            raise ScenarioError("%s.scalability must be [byte1, byte2]" % where)
        for x in v:
            _check_byte(where + ".scalability", x)
    for key in ("secure_mode", "fpga"):
        if key in obj and not isinstance(obj[key], str):
            raise ScenarioError("%s.%s must be a text" % (where, key))
    if "fpga_hex" in obj:
        _check_hex(where + ".fpga_hex", obj["fpga_hex"])
    if "flash" in obj:
        _check_flash(where + ".flash", obj["flash"])
    if "device_id" in obj:
        d = obj["device_id"]
        _check_keys(where + ".device_id", d, DEVICE_ID_DEFAULTS)
        if "version" in d and parse_version(d["version"]) is None:
            raise ScenarioError("%s.device_id.version must be MAJOR.MINOR[.REV] (0..127, "
                                "0..99, 0..255)" % where)
        for key in ("device_id", "device_revision"):
            if key in d:
                _check_byte(where + ".device_id." + key, d[key])
        if "device_revision" in d and d["device_revision"] > 15:
            raise ScenarioError("%s.device_id.device_revision must be 0..15" % where)
        for key, top in (("manufacturer_id", 0xFFFFF), ("product_id", 0xFFFF)):
            v = d.get(key, 0)
            if not isinstance(v, int) or isinstance(v, bool) or not 0 <= v <= top:
                raise ScenarioError("%s.device_id.%s must be 0..%d" % (where, key, top))
        if "aux" in d and not isinstance(d["aux"], bool):
            raise ScenarioError("%s.device_id.aux must be true or false" % where)
    if "ffdc" in obj:
        _check_keys(where + ".ffdc", obj["ffdc"], FFDC_KEYS)
        f = obj["ffdc"]
        if "archive_size" in f:
            _check_count(where + ".ffdc.archive_size", f["archive_size"])
        if "http" in f:
            _check_keys(where + ".ffdc.http", f["http"], FFDC_HTTP_KEYS)
            _check_port(where + ".ffdc.http.port", f["http"].get("port", 80))
            st = f["http"].get("status", 200)
            if not isinstance(st, int) or isinstance(st, bool) or not 100 <= st <= 599:
                raise ScenarioError("%s.ffdc.http.status must be an HTTP status" % where)
            if "stall_after" in f["http"]:
                _check_count(where + ".ffdc.http.stall_after", f["http"]["stall_after"],
                             allow_null=True)
        if "sftp" in f:
            w = where + ".ffdc.sftp"
            _check_keys(w, f["sftp"], FFDC_SFTP_KEYS)
            _check_port(w + ".port", f["sftp"].get("port", 115))
            _check_methods(w, f["sftp"])
            names = f["sftp"].get("archives", [])
            if not isinstance(names, list) or not all(
                    isinstance(n, str) and n and "/" not in n and n not in (".", "..")
                    for n in names):
                raise ScenarioError("%s.archives must be plain file names" % w)
            listing = f["sftp"].get("listing")
            if listing is not None and (not isinstance(listing, list) or not all(
                    isinstance(n, str) and n and "\0" not in n for n in listing)):
                raise ScenarioError("%s.listing must be a list of names" % w)
            for key in ("user", "password", "host_key_type"):
                if key in f["sftp"] and not isinstance(f["sftp"][key], str):
                    raise ScenarioError("%s.%s must be a text" % (w, key))
            if "stall_after" in f["sftp"]:
                _check_count(w + ".stall_after", f["sftp"]["stall_after"], allow_null=True)
        for key in ("generate_cc", "credentials_cc"):
            if key in f:
                _check_byte(where + ".ffdc." + key, f[key])
        if "credential_lengths" in f and f["credential_lengths"] is not None:
            v = f["credential_lengths"]
            if not isinstance(v, list) or len(v) != 2:
                raise ScenarioError("%s.ffdc.credential_lengths must be [U, P]" % where)
            for x in v:
                _check_byte(where + ".ffdc.credential_lengths", x)
        if "statuses" in f:
            if not isinstance(f["statuses"], list) or not f["statuses"]:
                raise ScenarioError("%s.ffdc.statuses must be a non-empty list" % where)
            for x in f["statuses"]:
                _check_byte(where + ".ffdc.statuses", x)
        for key in ("sftp_user", "sftp_password"):
            if key in f and not isinstance(f[key], str):
                raise ScenarioError("%s.ffdc.%s must be a text" % (where, key))


def _check_complex(cx):
    _check_keys("complex", cx, COMPLEX_KEYS)
    if "raw_hex" in cx:
        _check_hex("complex.raw_hex", cx["raw_hex"])
    if "extra_hex" in cx:
        _check_hex("complex.extra_hex", cx["extra_hex"])
    for key, size in (("signature", 4), ("complex_id", 2)):
        if key in cx and len(_check_hex("complex." + key, cx[key])) != size:
            raise ScenarioError("complex.%s must be %d bytes of hex" % (key, size))
    if "node_count" in cx:
        _check_byte("complex.node_count", cx["node_count"])
    if "nodes" in cx:
        if not isinstance(cx["nodes"], list):
            raise ScenarioError("complex.nodes must be a list")
        for i, n in enumerate(cx["nodes"]):
            w = "complex.nodes[%d]" % i
            _check_keys(w, n, COMPLEX_NODE_KEYS)
            for key, size in (("uuid", 16), ("uuid_checksum", 2), ("serial", 8)):
                if key in n and len(_check_hex(w + "." + key, n[key])) != size:
                    raise ScenarioError("%s.%s must be %d bytes of hex" % (w, key, size))
            for key in ("type", "power_state", "logical_id", "partition_id", "partition_count",
                        "partition_flags"):
                if key in n:
                    _check_byte(w + "." + key, n[key])
            if "extra_hex" in n:
                _check_hex(w + ".extra_hex", n["extra_hex"])
    if "chunks" in cx and cx["chunks"] is not None:
        if not isinstance(cx["chunks"], list) or not cx["chunks"]:
            raise ScenarioError("complex.chunks must be a non-empty list of lengths")
        for x in cx["chunks"]:
            _check_count("complex.chunks", x)
    for key in ("chunk_size", "max_count"):
        if key in cx:
            _check_byte("complex." + key, cx[key])
            if cx[key] == 0:
                raise ScenarioError("complex.%s must be at least 1" % key)


class NodeSettings:
    """The effective settings of one node (machine defaults merged with its own)."""

    def __init__(self, index, node_count, machine, node):
        self.index = index
        self.device = node.get("device", "ipmi%d" % index)
        self.qbx_ip = node.get("qbx_ip")
        merged = {
            "controller": "QBXv2",
            "scalability": None,
            "secure_mode": "no",
            "fpga": "no",
            "fpga_hex": None,
            "flash": copy.deepcopy(FLASH_DEFAULTS),
            "ffdc": copy.deepcopy(FFDC_DEFAULTS),
            "device_id": copy.deepcopy(DEVICE_ID_DEFAULTS),
        }
        for source in (machine, node):
            for key in NODE_SETTING_KEYS:
                if key in source:
                    if isinstance(merged[key], dict):
                        merged[key] = deep_merge(merged[key], source[key])
                    else:
                        merged[key] = copy.deepcopy(source[key])
        self.values = merged
        ffdc = merged["ffdc"]
        if "http" in ffdc:
            ffdc["http"] = dict({"port": 80, "status": 200, "stall_after": None},
                                **ffdc["http"])
        if "sftp" in ffdc:
            ffdc["sftp"] = dict({"port": 115}, **ffdc["sftp"])
        # Settings the scenario gave itself, which derived values must not override.
        self.explicit_info = set()
        self.explicit_upload_driver = False
        for source in (machine, node):
            flash = source.get("flash", {})
            self.explicit_info |= set(flash.get("info", {}))
            self.explicit_upload_driver |= "upload_driver" in flash
        local = {"is_standalone": 1 if node_count == 1 else 0, "logical_id": index,
                 "partition_id": 0}
        local.update(node.get("local", {}))
        self.local = local
        self.multinode = machine.get("multinode", node_count > 1)
        self.upload = copy.deepcopy(node.get("upload", machine.get("upload", {})))
        if self.has_servers() and not self.explicit_upload_driver:
            self.values["flash"]["upload_driver"] = "bytes"

    def has_servers(self):
        return "ftp" in self.upload or "sftp" in self.upload

    def has_ffdc_servers(self):
        f = self.values["ffdc"]
        return "http" in f or "sftp" in f

    def get(self, key):
        return self.values[key]

    def set_dotted(self, dotted, value):
        """Changes one setting at run time; the key must already exist."""
        parts = dotted.split(".")
        if parts[0] == "multinode":
            self.multinode = bool(value)
            return
        if parts[0] == "local" and len(parts) == 2 and parts[1] in LOCAL_KEYS:
            _check_byte("local." + parts[1], value)
            self.local[parts[1]] = value
            return
        if parts[0] not in self.values:
            raise ScenarioError("unknown setting %r" % dotted)
        if len(parts) == 1:
            candidate = {parts[0]: value}
        else:
            candidate = {parts[0]: {}}
            cursor = candidate[parts[0]]
            for p in parts[1:-1]:
                cursor[p] = {}
                cursor = cursor[p]
            cursor[parts[-1]] = value
        # info items may be new names; everything else must exist already.
        if not (len(parts) >= 3 and parts[:2] == ["flash", "info"]):
            cursor = self.values
            for p in parts:
                if not isinstance(cursor, dict) or p not in cursor:
                    raise ScenarioError("unknown setting %r" % dotted)
                cursor = cursor[p]
        _check_settings("set", candidate)
        cursor = self.values
        for p in parts[:-1]:
            cursor = cursor[p]
        cursor[parts[-1]] = copy.deepcopy(value)
        if len(parts) >= 3 and parts[:2] == ["flash", "info"]:
            self.explicit_info.add(parts[2])


class Scenario:
    def __init__(self, data):
        if data is None:
            data = {}
        _check_keys("scenario", data, MACHINE_KEYS)
        _check_settings("scenario", data)
        nodes = data.get("nodes", [{}])
        if not isinstance(nodes, list) or not 1 <= len(nodes) <= 4:
            raise ScenarioError("nodes must be a list of 1 to 4 nodes")
        devices = set()
        for i, node in enumerate(nodes):
            where = "nodes[%d]" % i
            _check_keys(where, node, NODE_KEYS)
            _check_settings(where, node)
            if "device" in node:
                d = node["device"]
                if not isinstance(d, str) or not d or "/" in d or d in (".", ".."):
                    raise ScenarioError("%s.device must be a plain file name" % where)
            if "qbx_ip" in node:
                check_loopback(where + ".qbx_ip", node["qbx_ip"])
            if "local" in node:
                _check_keys(where + ".local", node["local"], LOCAL_KEYS)
                for k, v in node["local"].items():
                    _check_byte("%s.local.%s" % (where, k), v)
            if "upload" in node:
                _check_upload(where + ".upload", node["upload"])
            upload = node.get("upload", data.get("upload", {}))
            if ("ftp" in upload or "sftp" in upload) and "qbx_ip" not in node:
                raise ScenarioError("%s: upload servers need the node's qbx_ip" % where)
            ffdc = deep_merge(data.get("ffdc", {}), node.get("ffdc", {}))
            if ("http" in ffdc or "sftp" in ffdc) and "qbx_ip" not in node:
                raise ScenarioError("%s: FFDC servers need the node's qbx_ip" % where)
            dev = node.get("device", "ipmi%d" % i)
            if dev in devices:
                raise ScenarioError("%s: device %s used twice" % (where, dev))
            devices.add(dev)
        if "upload" in data:
            _check_upload("upload", data["upload"])
        if "multinode" in data and not isinstance(data["multinode"], bool):
            raise ScenarioError("multinode must be true or false")
        if "complex" in data:
            _check_complex(data["complex"])
        self.faults = list(data.get("faults", []))
        if not isinstance(data.get("faults", []), list):
            raise ScenarioError("faults must be a list")
        self.node_faults = [list(n.get("faults", [])) for n in nodes]
        self.nodes = [NodeSettings(i, len(nodes), data, n) for i, n in enumerate(nodes)]
        self.complex = copy.deepcopy(data.get("complex", {}))
        self.raw = data

    @classmethod
    def load(cls, path):
        if path is None:
            return cls({})
        with open(path, encoding="utf-8") as f:
            try:
                data = json.load(f)
            except json.JSONDecodeError as e:
                raise ScenarioError("scenario is not valid JSON: %s" % e) from None
        return cls(data)


UPLOAD_KEYS = {"ftp", "sftp", "rekey_on_restart"}
FTP_KEYS = {"port", "user", "password", "stall_after", "refuse"}
SFTP_KEYS = {"port", "user", "password", "methods", "prompts", "stall_after", "silent",
             "host_key_type", "refuse"}


def _check_upload(where, upload):
    # The servers listen on the node's QBX address, which must be on loopback.
    _check_keys(where, upload, UPLOAD_KEYS)
    for kind, keys in (("ftp", FTP_KEYS), ("sftp", SFTP_KEYS)):
        if kind not in upload:
            continue
        w = "%s.%s" % (where, kind)
        cfg = upload[kind]
        _check_keys(w, cfg, keys)
        if "port" in cfg:
            _check_port(w + ".port", cfg["port"])
        for key in ("user", "password", "host_key_type"):
            if key in cfg and not isinstance(cfg[key], str):
                raise ScenarioError("%s.%s must be a text" % (w, key))
        if "stall_after" in cfg:
            _check_count(w + ".stall_after", cfg["stall_after"], allow_null=True)
        _check_methods(w, cfg)
