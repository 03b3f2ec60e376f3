// What listens while the stream ladder runs: the whole main window, the
// collector alone with a log that only counts, to tell the window's share, or
// a bare receive loop that only counts records, the machine's limit.
#pragma once

#include <QString>

#include <memory>
#include <string>

class LadderTarget {
public:
    virtual ~LadderTarget() = default;
    // Starts listening in the flow view on its address; throws on failure.
    virtual void Start() = 0;
    // Stops; every line produced is in the log afterwards.
    virtual void Stop() = 0;
    // Lines in the log below its header.
    virtual long long Lines() const = 0;
};

// Each listens on `address`: 127.0.0.1, or ::1 for an IPv6 sender.
// `decodeV9Ipfix`: "Decode NetFlow v9 and IPFIX" ticked.
std::unique_ptr<LadderTarget> MakeWindowTarget(const std::string& address, int port,
                                               const QString& settingsDir, bool decodeV9Ipfix);
std::unique_ptr<LadderTarget> MakeCollectorTarget(const std::string& address, int port);
// recvmmsg batches on the collector's own socket (same receive buffer), the
// records counted from each datagram's header, nothing else.
std::unique_ptr<LadderTarget> MakeBareDrainTarget(const std::string& address, int port);
