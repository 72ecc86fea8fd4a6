#!/usr/bin/python3
"""Stand-in for the host's firewall agent.

When "/tmp/firewallOp" appears it applies nothing: it notes the firewall setting that
"/etc/vmware/esx.conf" holds (for tests to read in the event log) and removes the flag after
the configured delay, or never (--never).
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_common  # noqa: E402

FLAG = "/tmp/firewallOp"
CONF = "/etc/vmware/esx.conf"
ENABLING = b'/firewall/services/enabled = "true"\n'
DISABLING = b'/firewall/services/enabled = "false"\n'


def setting(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().splitlines(keepends=True)
    except OSError:
        return "unreadable"
    found = "none"
    for line in lines:
        if line == ENABLING:
            found = "enabled"
        elif line == DISABLING:
            found = "disabled"
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    agent_common.add_common_options(parser)
    args = parser.parse_args()
    agent = agent_common.Agent(args, FLAG)

    def handle():
        agent.event(event="flag_removed", firewall=setting(agent.path(CONF)))
        agent.remove_flag()

    return agent.run(handle)


if __name__ == "__main__":
    agent_common.main_guard(main)
