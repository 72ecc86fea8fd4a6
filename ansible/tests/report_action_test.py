#!/usr/bin/python3
"""The report action as a playbook runs it on the control node: the fields kept, the file
replaced whole and left alone when its content stands, check mode, a bad mode refused."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ANSIBLE_DIR = os.path.dirname(HERE)

PLAYBOOK = """
- hosts: localhost
  gather_facts: false
  tasks:
    - name: Write
      zyl.fwupdate.fwupdate_report:
        dest: "{{ dest }}"
        result: {changed: true, job_status: "0x0|Process Completed", duration: 9.1, password_hint: x}
        fields: [failed, job_status, duration]
        mode: "0640"
      register: first
    - name: The same again
      zyl.fwupdate.fwupdate_report:
        dest: "{{ dest }}"
        result: {job_status: "0x0|Process Completed", duration: 9.1}
      register: second
    - name: Another outcome in check mode
      zyl.fwupdate.fwupdate_report:
        dest: "{{ dest }}"
        result: {job_status: "0x13|Open ipmi transaction failed"}
      check_mode: true
      register: dry
    - name: A mode that is not octal
      zyl.fwupdate.fwupdate_report:
        dest: "{{ dest }}.bad"
        result: {}
        mode: rw-r--r--
      register: bad
      ignore_errors: true
    - ansible.builtin.assert:
        that:
          - first.changed and first.dest == dest
          - not second.changed
          - dry.changed
          - bad.failed and 'octal' in bad.msg
"""


class ReportAction(unittest.TestCase):
    def test_report_as_a_playbook_writes_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            pb = os.path.join(tmp, "report.yml")
            with open(pb, "w") as f:
                f.write(PLAYBOOK)
            dest = os.path.join(tmp, "qbx00.json")
            e = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=ANSIBLE_DIR, ANSIBLE_NOCOLOR="1", HOME=tmp,
                     ANSIBLE_LOCAL_TEMP=tmp + "/local", PYTHONDONTWRITEBYTECODE="1")
            e.pop("ANSIBLE_CONFIG", None)
            r = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", pb, "-e", "dest=" + dest],
                               env=e, capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout[-4000:] + r.stderr[-2000:])
            with open(dest) as f:
                self.assertEqual(json.load(f), {"job_status": "0x0|Process Completed", "duration": 9.1})
            self.assertEqual(os.stat(dest).st_mode & 0o777, 0o640)
            self.assertFalse(os.path.exists(dest + ".bad"))
            self.assertEqual([n for n in os.listdir(tmp) if n.startswith(".fwupdate-report-")], [])


if __name__ == "__main__":
    if not shutil.which("ansible-playbook"):
        print("skipped: ansible-core is not installed")
        sys.exit(77)
    unittest.main()
