// Switching the host's firewall service by editing its configuration file and asking the
// host's firewall agent, through a flag file, to apply the change.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr const char ESX_CONF_PATH[] = "/etc/vmware/esx.conf";
inline constexpr const char ESX_CONF_WORK_PATH[] = "/etc/vmware/esx1.conf";
inline constexpr const char FIREWALL_FLAG_PATH[] = "/tmp/firewallOp";

// firewallOperation(1). Logs the current error text afterwards.
int EnableEsxiFirewall() noexcept;
// firewallOperation(2).
int DisableEsxiFirewall() noexcept;

// Rewrites the configuration with the firewall enabled (Operation other than 2) or disabled
// (2), replaces the file in one rename and raises the agent's flag.
// 0 when the file was replaced (whatever the agent did), -1 on failure.
int firewallOperation(int Operation) noexcept;

// The rewrite alone: the configuration copied with every enabling line turned into the
// disabling line (Operation 2) or the reverse (any other), then renamed over the original.
// 0 once replaced, -1 on failure (the configuration is then as it was). May throw bad_alloc.
int rewrite_firewall_setting(int Operation);

// Raises "/tmp/firewallOp" and waits up to 70 seconds for the agent to remove it.
// 0 when it went away in time, 1 otherwise.
int SetFirewallFlag() noexcept;

// 0 enabled (or no setting found), 1 disabled, 2 configuration file not readable.
int GetEsxiFirewallStatus() noexcept;

// The file readers' own parts, on a configuration already open (a file, or a text in memory):
// the status scan (0 enabled or no setting, 1 disabled), and the rewrite's copy, each chunk
// handed to `write` (false stops it). The copy is false when a write failed or `in` did not read
// to its end. May throw bad_alloc.
int firewall_status_in(FILE *in);
bool copy_firewall_setting(FILE *in, int Operation,
                           bool (*write)(void *sink, const char *bytes, size_t size), void *sink);
