// Jobs whose process died: a job's status file still at a running stage while no process on
// the host holds the job slot was left by a process that was killed or crashed. At start such a
// job is logged (its number and stage), marked failed as interrupted, and served again by the
// job provider, so that a client following it learns the truth instead of a job running for
// ever or "No such job".
#pragma once

// Finds and ends the interrupted jobs of the status directory; does nothing while a run holds
// the slot anywhere on the host. Returns how many were found.
int recover_interrupted_jobs();
