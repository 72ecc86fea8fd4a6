#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: fwupdate_report
short_description: Writes a host's update outcome as a JSON file on the control node
version_added: "0.1.0"
description:
  - Writes the chosen keys of a result (for example a registered M(zyl.fwupdate.fwupdate_install)
    result) as a JSON document to I(dest) on the control node, replacing the file whole.
  - An action that runs in Ansible's own process on the control node, without a module
    process and without a connection to the host, so it costs a fleet next to nothing.
  - C(changed) when the file's content changes. In check mode nothing is written.
options:
  dest:
    description: Path of the JSON file on the control node; its folder must exist.
    type: path
    required: true
  result:
    description: The outcome to write.
    type: dict
    required: true
  fields:
    description: The keys of I(result) to keep (those absent from it are left out); all of them when not given.
    type: list
    elements: str
  mode:
    description: Permissions of the file, in octal.
    type: str
    default: "0644"
author:
  - libfwupdate developers
"""

EXAMPLES = r"""
- name: Keep each host's outcome beside the others
  zyl.fwupdate.fwupdate_report:
    dest: "/srv/rollout/{{ inventory_hostname }}.json"
    result: "{{ update }}"
    fields: [failed, failure, job_status, duration, version_before, version_after]
"""

RETURN = r"""
dest:
  description: The file written.
  returned: always
  type: str
  sample: /srv/rollout/qbx00.json
"""
