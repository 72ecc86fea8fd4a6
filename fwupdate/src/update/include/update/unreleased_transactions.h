// Transactions whose teardown the QBX did not complete. The QBX may still hold such a
// transaction, and with it the firmware type it was opened for, which would refuse every later
// open of that type; so the next run on the same device ends it first.
#pragma once

// Remembers `handle` as still held by the QBX behind the device now open in kcs_fd.
void remember_unreleased_transaction(unsigned int handle);

// Tears down (cancel, close, destroy) each remembered transaction of the device now open in
// kcs_fd, once: one that still fails is logged and forgotten, since a QBX that has restarted
// no longer knows it. Returns how many were tried.
int release_unreleased_transactions();
