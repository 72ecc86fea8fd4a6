"""QBX simulator: the management controllers of one simulated machine."""
