"""What systemd would run for a service: the Exec lines of its unit file.

Only the forms our unit uses are read (ExecStartPre=, ExecStart=, Environment=,
LimitNOFILE= as one number, one command
per line, words split as a shell splits them, no specifier expansion); anything else that
would change what runs is refused rather than ignored.
"""

import shlex

_RUN_KEYS = ("ExecStartPre", "ExecStart")
_IGNORED_SERVICE_KEYS = {"Type", "TimeoutStopSec", "Restart", "RestartSec", "ExecReload"}


class UnitError(ValueError):
    pass


def read_unit(path):
    """{"ExecStartPre": [argv, ...], "ExecStart": [argv], "Environment": {...},
    "LimitNOFILE": n or None}"""
    unit = {"ExecStartPre": [], "ExecStart": [], "Environment": {}, "LimitNOFILE": None}
    section = None
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line
                continue
            key, sep, value = line.partition("=")
            if not sep:
                raise UnitError("%s:%d: not a key=value line" % (path, no))
            if section != "[Service]":
                continue
            if key in _RUN_KEYS:
                if "%" in value or value[:1] in "@-+!:":
                    raise UnitError("%s:%d: prefixes and specifiers are not read here" % (path, no))
                unit[key].append(shlex.split(value))
            elif key == "Environment":
                for item in shlex.split(value):
                    name, _, val = item.partition("=")
                    unit["Environment"][name] = val
            elif key == "LimitNOFILE":
                if not value.isdigit():
                    raise UnitError("%s:%d: LimitNOFILE is read as one number here" % (path, no))
                unit["LimitNOFILE"] = int(value)
            elif key not in _IGNORED_SERVICE_KEYS:
                raise UnitError("%s:%d: %s is not read here" % (path, no, key))
    if len(unit["ExecStart"]) != 1:
        raise UnitError("%s: one ExecStart= line expected" % path)
    return unit
