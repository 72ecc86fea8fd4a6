// Transactions the QBX may still hold. The QBX keeps a transaction, and with it the firmware
// type it was opened for, until it is torn down; one left open would refuse every later open of
// that type. So every transaction is recorded from its creation until it is torn down (or
// ended by the QBX's restart), and the next run on the same device ends whatever is recorded
// first. The record is a file beside the job status files, so that it outlives a process that
// was killed or crashed mid-update: the next process, whoever runs it, ends them.
#pragma once

// "/tmp/sfcb/qbx_transactions": one "<device> 0x<handle>" line per transaction. Written under
// an exclusive lock, regular file only, no links followed, mode 0644, in a directory of our
// own; when the directory cannot be trusted the record lives in this process only.
inline constexpr const char UNRELEASED_TRANSACTIONS_PATH[] = "/tmp/sfcb/qbx_transactions";

// Records `handle`, just created on the QBX behind the device now open in kcs_fd.
void record_transaction(unsigned int handle);

// The transaction no longer needs ending: torn down, ended by the QBX's restart, or kept open
// on purpose for a deferred activation.
void forget_transaction(unsigned int handle);

// Called when the QBX did not complete the teardown of `handle`: it stays recorded, to be
// ended at the next run.
void remember_unreleased_transaction(unsigned int handle);

// Tears down (cancel, close, destroy) each recorded transaction of the device now open in
// kcs_fd, once: one that still fails is logged and forgotten, since a QBX that has restarted
// no longer knows it. Runs hold the host's job slot, so what is recorded is no live run's.
// Returns how many were tried.
int release_unreleased_transactions();
