#!/usr/bin/python3
"""Lints the collection as its users' tools see it.

- ansible-doc shows every module's documentation (text and JSON);
- each module's documented options match its argument_spec (type, default, required,
  choices, elements), every credential is no_log, EXAMPLES and RETURN are YAML;
- ansible-test sanity, those of its tests that run without installing anything (the others
  need a pip download), on a copy of the collection so the checkout stays clean;
- every Python file compiles, every YAML file parses, the playbook passes --syntax-check.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ANSIBLE_DIR = os.path.dirname(HERE)
COLLECTION = os.path.join(ANSIBLE_DIR, "ansible_collections", "zyl", "fwupdate")
MODULES = sorted(os.path.basename(p)[:-3] for p in glob.glob(COLLECTION + "/plugins/modules/*.py"))
SANITY_TESTS = [
    "compile", "empty-init", "future-import-boilerplate", "metaclass-boilerplate", "line-endings",
    "no-assert", "shebang", "symlinks", "use-argspec-type-path", "no-smart-quotes",
    "no-illegal-filenames", "replace-urlopen", "use-compat-six", "no-get-exception", "no-basestring",
    "no-dict-iteritems", "no-unicode-literals", "no-main-display", "action-plugin-docs",
]
# Modules whose work is done by an action on the control node; their file holds only the documentation.
ACTIONS = sorted(os.path.basename(p)[:-3] for p in glob.glob(COLLECTION + "/plugins/action/*.py"))
CREDENTIAL_WORDS = ("password", "passwd", "secret", "token", "key")


def env():
    e = dict(os.environ)
    e.update(ANSIBLE_COLLECTIONS_PATH=ANSIBLE_DIR, ANSIBLE_NOCOLOR="1", PYTHONDONTWRITEBYTECODE="1")
    e.setdefault("HOME", tempfile.gettempdir())
    return e


def load(kind, name):
    sys.path.insert(0, ANSIBLE_DIR)
    try:
        import importlib

        return importlib.import_module("ansible_collections.zyl.fwupdate.plugins.%s.%s" % (kind, name))
    finally:
        sys.path.pop(0)


def argument_spec(name):
    """The argument_spec main() hands to AnsibleModule, without running the module; for an
    action that has no module process, the argument table the action checks its arguments against."""
    if name in ACTIONS:
        return load("action", name).ARGUMENT_SPEC, True
    mod = load("modules", name)

    class Captured(Exception):
        pass

    def capture(argument_spec, supports_check_mode=False, **kw):
        raise Captured(argument_spec, supports_check_mode)

    mod.AnsibleModule = capture
    try:
        mod.main()
    except Captured as c:
        return c.args
    raise AssertionError("%s: main() built no AnsibleModule" % name)


class AnsibleDoc(unittest.TestCase):
    def test_every_module_documented_as_its_spec_says(self):
        self.assertEqual(MODULES, ["fwupdate_facts", "fwupdate_ffdc", "fwupdate_install", "fwupdate_report"])
        self.assertEqual(ACTIONS, ["fwupdate_report"])
        for name in MODULES:
            fqcn = "zyl.fwupdate." + name
            with self.subTest(module=name):
                text = subprocess.run(["ansible-doc", "-t", "module", fqcn], env=env(), capture_output=True, text=True)
                self.assertEqual(text.returncode, 0, text.stderr)
                self.assertIn("OPTIONS", text.stdout)
                self.assertIn("RETURN VALUES", text.stdout)
                self.assertNotIn("WARNING", text.stderr)
                js = subprocess.run(["ansible-doc", "-t", "module", "--json", fqcn], env=env(), capture_output=True, text=True)
                self.assertEqual(js.returncode, 0, js.stderr)
                entry = json.loads(js.stdout)[fqcn]
                doc, ret, examples = entry["doc"], entry["return"], entry["examples"]
                self.assertTrue(ret)
                self.assertIsInstance(yaml.safe_load(examples), list)
                options, check_mode = argument_spec(name)
                self.assertEqual(sorted(doc["options"]), sorted(options), "documented options vs argument_spec")
                for opt, s in options.items():
                    d = doc["options"][opt]
                    self.assertEqual(d.get("type", "str"), s.get("type", "str"), opt)
                    self.assertEqual(d.get("required", False), s.get("required", False), opt)
                    self.assertEqual(d.get("default"), s.get("default"), opt)
                    self.assertEqual(d.get("choices"), s.get("choices"), opt)
                    self.assertEqual(d.get("elements"), s.get("elements"), opt)
                    if any(w in opt for w in CREDENTIAL_WORDS):
                        self.assertTrue(s.get("no_log"), "%s.%s is a credential without no_log" % (name, opt))
                if name not in ACTIONS:
                    self.assertTrue(options["password"]["no_log"])
                self.assertIn("check mode", " ".join(doc["description"]).lower())
                self.assertEqual(check_mode, name != "fwupdate_ffdc")


class Sanity(unittest.TestCase):
    def test_ansible_test_sanity(self):
        if not shutil.which("ansible-test"):
            self.skipTest("ansible-test is not installed")
        with tempfile.TemporaryDirectory() as tmp:
            dest = os.path.join(tmp, "ansible_collections", "zyl", "fwupdate")
            shutil.copytree(COLLECTION, dest, ignore=shutil.ignore_patterns("__pycache__", "output"))
            argv = ["ansible-test", "sanity", "--local", "--python-interpreter", "/usr/bin/python3"]
            for t in SANITY_TESTS:
                argv += ["--test", t]
            r = subprocess.run(argv, cwd=dest, env=env(), capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn('Running sanity test "compile"', r.stdout + r.stderr)

    def test_python_compiles_and_yaml_parses(self):
        for path in glob.glob(ANSIBLE_DIR + "/**/*.py", recursive=True):
            with open(path) as f:
                compile(f.read(), path, "exec")
        ymls = glob.glob(COLLECTION + "/**/*.yml", recursive=True) + glob.glob(HERE + "/*.yml")
        self.assertTrue(ymls)
        for path in ymls:
            with open(path) as f:
                self.assertIsNotNone(yaml.safe_load(f), path)

    def test_playbooks_syntax(self):
        with tempfile.TemporaryDirectory() as tmp:
            inv = os.path.join(tmp, "inventory.ini")
            with open(inv, "w") as f:
                f.write("[qbx_hosts]\nqbx00 ansible_host=127.0.0.1\n")
            for pb in ("zyl.fwupdate.rolling_update", os.path.join(HERE, "module_checks.yml")):
                with self.subTest(playbook=pb):
                    r = subprocess.run(["ansible-playbook", "-i", inv, "--syntax-check", pb,
                                        "-e", "idle_host=qbx00 busy_host=qbx00"],
                                       env=env(), capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    if not shutil.which("ansible-doc"):
        print("skipped: ansible-core is not installed")
        sys.exit(77)
    unittest.main()
