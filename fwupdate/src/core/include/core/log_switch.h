// The debug log's switch as CIM clients see it: the flag file "/tmp/ZYLQBXLOG".
#pragma once

// Creates (or empties) the flag file; 0, or 1 when it cannot be created.
int TurnOnLogFlag() noexcept;

// Removes the flag file and then the log file; 1 when the flag could not be removed, else 0
// (also when the log file could not be removed).
int TurnOffLogFlag() noexcept;
