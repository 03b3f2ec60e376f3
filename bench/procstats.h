// Figures the benchmarks read from the kernel through /proc.
#pragma once

#include <cstdint>

// Datagrams the kernel dropped so far because a socket's receive buffer was
// full, IPv4 and IPv6 (RcvbufErrors in /proc/net/snmp and snmp6); -1 when
// unreadable.
std::int64_t UdpRcvbufErrors();

// Resident memory of this process in bytes; -1 when unreadable.
std::int64_t ResidentBytes();

// Receive buffer granted to this process's IPv4 UDP socket bound to `port`,
// as the kernel reports it (twice the size asked for); 0 when none is bound.
int UdpReceiveBufferOfPort(int port);

// Processor time (user and system) the calling thread used so far, in seconds.
double ThisThreadCpuSeconds();
