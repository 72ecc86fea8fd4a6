#!/usr/bin/python3
"""Runs the README's marked examples as written, in a sandbox of their own.

A block is marked by the line "<!-- example: NAME -->" before it; the block is the indented
code that follows. In a block whose lines start with "$ ", each such line is one command and
the lines after it, up to the next command, are what it must print (standard output and
error together, exactly); a command exits 0 unless its comment says "exit N". Any other
block is a script: it runs with "set -e" and must exit 0.

The named blocks run in the order given, in one bash, from the top of a copy-on-write view of
the checkout whose build/ is the build tree under test, in a network namespace of their own
(so 127.0.0.1:5988 and the other addresses written in them are this run's alone), with /tmp
and /var/tmp empty and private, and in a PID namespace: whatever a block left running ends
with it.

usage: readme_examples.py --source DIR --build DIR [--set NAME=VALUE ...] NAME [NAME ...]
"""

import argparse
import os
import re
import shlex
import subprocess
import sys

MARK = re.compile(r"^<!-- example: ([a-z0-9-]+) -->$")


def blocks(readme):
    """{name: [lines]} of the marked blocks, their indentation removed."""
    found = {}
    lines = open(readme, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        while i < len(lines) and not lines[i].strip():
            i += 1
        body = []
        while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
            body.append(lines[i][4:])
            i += 1
        while body and not body[-1].strip():
            body.pop()
        if not body or m.group(1) in found:
            sys.exit("readme_examples: block %s is empty or named twice" % m.group(1))
        found[m.group(1)] = body
    return found


def transcript(body):
    """[(command, [expected lines])] of a "$ " block."""
    steps = []
    for line in body:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            sys.exit("readme_examples: output before the first command: %r" % line)
    return steps


def expected_exit(command):
    m = re.search(r"#.*\bexit (\d+)", command)
    return int(m.group(1)) if m else 0


def script_for(names, found, tree_bin=True):
    """The bash run in the sandbox, and the steps whose output it marks."""
    out = ["set -u"]
    # The tree's examples: every cimhost is the tree's, build/bin on PATH as the README says.
    if tree_bin:
        out.append('export PATH="$PWD/build/bin:$PATH"')
    checks = []
    for name in names:
        body = found[name]
        if any(line.startswith("$ ") for line in body):
            for command, want in transcript(body):
                n = len(checks)
                checks.append((name, command, want))
                out.append("printf '\\n@@begin %d@@\\n'" % n)
                # The command runs in this shell, so that what it sets stays for the next.
                out.append("{ %s\n} 2>&1" % command)
                out.append("printf '\\n@@end %d %%d@@\\n' $?" % n)
        else:
            # In this shell too: what a script exports (PATH, FWUPDATE_ROOT) is for the blocks
            # after it. A failing command ends the shell before the block's end mark.
            out.append("printf '\\n@@script %s@@\\n'" % name)
            out.append("set -e\n{ %s\n} 2>&1\nset +e" % "\n".join(body))
            out.append("printf '\\n@@done %s@@\\n'" % name)
            checks.append((name, None, None))
    return "\n".join(out) + "\n", checks


def sandbox_argv(source, build, work):
    """The sandbox: namespaces, lo up, private /tmp and /var/tmp, the checkout's view."""
    view = os.path.join(work, "view")
    setup = " && ".join([
        "ip link set lo up",
        "mount --make-rprivate /",
        "mount -t tmpfs tmpfs %s" % shlex.quote(work),
        "mkdir -p %s/upper %s/scratch %s" % (shlex.quote(work), shlex.quote(work),
                                              shlex.quote(view)),
        "mount -t overlay overlay -o lowerdir=%s,upperdir=%s/upper,workdir=%s/scratch %s"
        % (shlex.quote(source), shlex.quote(work), shlex.quote(work), shlex.quote(view)),
        "mkdir -p %s/build" % shlex.quote(view),
        "mount --bind %s %s/build" % (shlex.quote(build), shlex.quote(view)),
        "mount -t tmpfs tmpfs /tmp",
        "mount -t tmpfs tmpfs /var/tmp",
        "cd %s" % shlex.quote(view),
        'exec /bin/bash --noprofile --norc "$0"',
    ])
    return ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
            "/bin/sh", "-c", setup]


def compare(text, checks, returncode):
    """The failures of a run's output against its checks."""
    failures = []
    for n, (name, command, want) in enumerate(checks):
        if command is None:
            if "\n@@done %s@@\n" % name not in text:
                failures.append("script %s failed (exit %d)" % (name, returncode))
                break
            continue
        got = re.search(r"\n@@begin %d@@\n(.*?)\n@@end %d (\d+)@@" % (n, n), text, re.S)
        if not got:
            failures.append("%s: `%s` did not run" % (name, command))
            break
        printed = got.group(1)
        printed = printed[:-1] if printed.endswith("\n") else printed
        lines = printed.split("\n") if printed else []
        code = int(got.group(2))
        # Blank lines end the examples' blocks; at the end of an output they are not compared.
        while lines and not lines[-1]:
            lines.pop()
        while want and not want[-1]:
            want = want[:-1]
        if lines != want:
            failures.append("%s: `%s` printed\n  %s\nnot\n  %s" % (
                name, command, "\n  ".join(lines), "\n  ".join(want)))
        if code != expected_exit(command):
            failures.append("%s: `%s` exited %d" % (name, command, code))
    if not failures and returncode != 0:
        failures.append("the examples' shell exited %d" % returncode)
    return failures


def run_examples(readme, names, work, env, prefix, timeout, tree_bin=True):
    """Runs the named blocks in one bash started by `prefix`; [] or the failures, with what
    was printed."""
    found = blocks(readme)
    missing = [n for n in names if n not in found]
    if missing:
        return ["README.md has no block %s" % ", ".join(missing)]
    script, checks = script_for(names, found, tree_bin)
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "examples.sh")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script)
    try:
        r = subprocess.run(prefix + [path], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return ["did not end within %g s; output so far:\n%s"
                % (timeout, (e.stdout or b"").decode(errors="replace"))]
    text = r.stdout.decode(errors="replace")
    failures = compare(text, checks, r.returncode)
    if failures:
        failures.insert(0, "--- what the examples printed ---\n" + text)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--set", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=180)
    ap.add_argument("names", nargs="+")
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("readme_examples: needs root (namespaces, the QBX's port 22)")
        return 77
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8",
           "PYTHONDONTWRITEBYTECODE": "1"}
    for item in a.set:
        k, _, v = item.partition("=")
        env[k] = v
    # The sandbox's own mount point for its work: a folder of the build tree, hidden by a
    # tmpfs inside the namespace.
    mnt = os.path.join(a.work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    prefix = sandbox_argv(os.path.abspath(a.source), os.path.abspath(a.build), mnt)
    failures = run_examples(os.path.join(a.source, "README.md"), a.names, a.work, env, prefix,
                            a.timeout)
    if failures:
        print("FAILED: " + "\n".join(failures))
        return 1
    print("readme_examples: %s ran as written" % ", ".join(a.names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
