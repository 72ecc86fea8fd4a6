# -*- coding: utf-8 -*-
# Writes one host's outcome as JSON on the control node, inside the worker: a module would
# start a Python of its own (twice, for copy's stat and write) for every host of the fleet.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_bytes, to_native
from ansible.plugins.action import ActionBase

ARGUMENT_SPEC = dict(
    dest=dict(type="path", required=True),
    result=dict(type="dict", required=True),
    fields=dict(type="list", elements="str"),
    mode=dict(type="str", default="0644"),
)


def pick(result, fields):
    if fields is None:
        return dict(result)
    return dict((k, result[k]) for k in fields if k in result)


def file_mode(mode):
    try:
        return int(mode, 8)
    except ValueError:
        raise AnsibleActionFail("mode must be octal, as in '0644': %r" % (mode,))


def write_atomically(dest, data, mode):
    """A reader sees the old file or the whole new one, never a part."""
    folder = os.path.dirname(os.path.abspath(dest))
    fd, tmp = tempfile.mkstemp(prefix=".fwupdate-report-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.rename(tmp, dest)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        _, args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)
        dest = args["dest"]
        data = to_bytes(json.dumps(pick(args["result"], args["fields"]), indent=4, sort_keys=True) + "\n")
        try:
            with open(dest, "rb") as f:
                same = f.read() == data
        except (IOError, OSError):
            same = False
        result.update(dest=dest, changed=not same)
        if same or self._play_context.check_mode:
            return result
        try:
            write_atomically(dest, data, file_mode(args["mode"]))
        except (IOError, OSError) as exc:
            raise AnsibleActionFail("cannot write %s: %s" % (dest, to_native(exc)))
        return result
