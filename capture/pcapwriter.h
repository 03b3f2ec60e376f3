// Writing datagrams as a classic pcap file with nanosecond timestamps
// (magic 0xa1b23c4d, link type LINKTYPE_RAW): each datagram becomes an IPv4
// or IPv6 packet with a UDP header built from its addresses and ports.
#pragma once

#include "capture/captureddatagram.h"

#include <QString>

#include <functional>
#include <string>

// The 24-byte file header.
void AppendPcapFileHeader(std::string& out);
// One packet record: record header, IP header, UDP header, payload. IPv6
// packets carry the UDP checksum that IPv6 requires; IPv4 ones leave it 0
// (none), as RFC 768 allows.
void AppendPcapPacket(std::string& out, const CapturedDatagram& datagram);

// Hands every datagram to `each`, oldest first.
using CapturedDatagrams =
    std::function<void(const std::function<void(const CapturedDatagram&)>& each)>;

// Writes the datagrams to `path` as a pcap file, created or replaced the way
// a saved log is (report/logfile.h), with the same errors (LogSaveError).
void SaveCaptureFile(const QString& path, const CapturedDatagrams& datagrams);
