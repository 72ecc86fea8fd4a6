#!/usr/bin/python3
"""Starts the QBX simulator: run.py --root ROOT --scenario FILE (see sim/README.md)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qbxsim.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
