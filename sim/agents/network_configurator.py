#!/usr/bin/python3
"""Stand-in for the host's in-band network configurator.

When "/tmp/networkflag" appears it "sets up" the in-band link of every configured node (it
changes nothing on the host), writes "/etc/cim/zyl/nodemapping" with the current time in its
header, and only then removes the flag; after the configured delay, or never (--never).

Nodes are given in logical order, each as --node DEVPATH,NIC,ESXIIP,QBXIP. Tests give
loopback addresses only.
"""

import argparse
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_common  # noqa: E402

FLAG = "/tmp/networkflag"
MAPPING = "/etc/cim/zyl/nodemapping"
HEADER = "QBX IN-Band Network Mappings: "
COLUMNS = "Node LogicID DevPath NIC ESXiIP QBXIP"
MAX_NODES = 4
MAX_FIELD = 19


def parse_node(text):
    fields = text.split(",")
    if len(fields) != 4:
        raise argparse.ArgumentTypeError("a node is DEVPATH,NIC,ESXIIP,QBXIP")
    for f in fields:
        if not f or len(f) > MAX_FIELD or any(c.isspace() for c in f):
            raise argparse.ArgumentTypeError(
                "node fields are 1 to %d characters without blanks: %r" % (MAX_FIELD, f))
    return fields


def mapping_text(nodes, stamp):
    lines = [HEADER + str(stamp), COLUMNS]
    for i, (devpath, nic, esxi, qbx) in enumerate(nodes):
        lines.append("%d %d %s %s %s %s" % (i, i, devpath, nic, esxi, qbx))
    return "".join(line + "\n" for line in lines)


def write_mapping(path, text):
    # Written beside the target and renamed, so that a reader never sees half a file.
    directory = os.path.dirname(path)
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".nodemapping.", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="ascii") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    agent_common.add_common_options(parser)
    parser.add_argument("--node", action="append", type=parse_node, default=[],
                        help="one node, in logical order: DEVPATH,NIC,ESXIIP,QBXIP")
    parser.add_argument("--stamp-offset", type=int, default=0,
                        help="seconds added to the time written in the header (default 0)")
    args = parser.parse_args()
    if not args.node:
        parser.error("at least one --node is needed")
    if len(args.node) > MAX_NODES:
        parser.error("at most %d nodes" % MAX_NODES)
    agent = agent_common.Agent(args, FLAG)

    def handle():
        stamp = int(time.time()) + args.stamp_offset
        write_mapping(agent.path(MAPPING), mapping_text(args.node, stamp))
        agent.remove_flag()
        agent.event(event="mapping_written", stamp=stamp, nodes=len(args.node))

    return agent.run(handle)


if __name__ == "__main__":
    agent_common.main_guard(main)
