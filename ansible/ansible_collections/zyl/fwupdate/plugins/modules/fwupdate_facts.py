#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: fwupdate_facts
short_description: Reads a host's firmware update service, its capabilities, the QBX firmware version and running jobs
version_added: "0.1.0"
description:
  - Connects from the control node to a host's CIM-XML server and reads the Software Update
    Profile's installation service, its capabilities, the QBX firmware version (where the
    server serves the software inventory) and whether an installation or service data job is running.
  - Read-only; runs the same in check mode.
  - Run it on the control node (C(delegate_to=localhost)); it needs the pywbem library there.
extends_documentation_fragment:
  - zyl.fwupdate.connection
requirements:
  - pywbem
author:
  - libfwupdate developers
"""

EXAMPLES = r"""
- name: Read the firmware facts of each host
  zyl.fwupdate.fwupdate_facts:
    hostname: "{{ ansible_host }}"
    username: admin
    password: "{{ cim_password }}"
    ca_path: /etc/ssl/fleet-ca.pem
  delegate_to: localhost

- name: Show the version
  ansible.builtin.debug:
    msg: "{{ fwupdate.firmware_version | default('unknown', true) }}"
"""

RETURN = r"""
ansible_facts:
  description: Facts about the host's firmware update service.
  returned: success
  type: complex
  contains:
    fwupdate:
      description: The service, its capabilities, the firmware and jobs.
      type: dict
      contains:
        service:
          description: Properties of the installation service.
          type: dict
        capabilities:
          description: Properties of the service's capabilities (empty when not served).
          type: dict
        firmware_version:
          description: VersionString of the QBX firmware, null when the server serves no software inventory.
          type: str
        firmware:
          description: Properties of the firmware's software identity, null when not served.
          type: dict
        job_running:
          description: Whether a job of the host is new, starting or running.
          type: bool
        running_jobs:
          description: Those jobs (instance_id, job_state, job_status, code, text).
          type: list
          elements: dict
        errors:
          description: The server's reason for each part it could not read (C(capabilities), C(firmware)); empty when all was read.
          type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zyl.fwupdate.plugins.module_utils import cim


def gather(conn, namespace):
    service = conn.GetInstance(cim.service_path(namespace))
    # The capabilities and the version ask the QBX itself; a QBX that does not answer leaves
    # them empty with the server's reason, and the other facts still count.
    errors = {}
    capabilities = {}
    try:
        caps = conn.Associators(
            service.path,
            AssocClass="CIM_ElementCapabilities",
            ResultClass="CIM_SoftwareInstallationServiceCapabilities",
        )
        if caps:
            capabilities = cim.instance_dict(caps[0])
    except cim.pywbem.CIMError as exc:
        if not cim.is_error(exc, "CIM_ERR_NOT_SUPPORTED", "CIM_ERR_INVALID_CLASS"):
            errors["capabilities"] = cim.error_text(exc)
    version, firmware = None, None
    try:
        version, firmware = cim.read_version(conn, namespace)
    except cim.pywbem.CIMError as exc:
        errors["firmware"] = cim.error_text(exc)
    jobs = cim.running_jobs(conn, namespace)
    return dict(
        service=cim.instance_dict(service),
        capabilities=capabilities,
        firmware_version=version,
        firmware=firmware,
        job_running=bool(jobs),
        running_jobs=jobs,
        errors=errors,
    )


def main():
    module = AnsibleModule(argument_spec=cim.connection_argument_spec(), supports_check_mode=True)
    cim.require_pywbem(module)
    conn = cim.connect(module)
    try:
        facts = gather(conn, module.params["namespace"])
    except Exception as exc:  # every client or server failure ends the same way
        module.fail_json(msg="cannot read the firmware facts: %s" % cim.error_text(exc))
    module.exit_json(changed=False, ansible_facts=dict(fwupdate=facts))


if __name__ == "__main__":
    main()
