// What reads decoded messages on the listener thread: the report, the
// per-exporter accounting and whatever else wants every datagram. The
// listener decodes each datagram once and calls its consumers in order.
#pragma once

#include "netflow/decodedmessage.h"

namespace netflow {

class MessageConsumer {
public:
    virtual ~MessageConsumer() = default;
    // Listener thread. `message` and the bytes it views are valid only during
    // the call (see netflow/decodedmessage.h); copy what must outlive it.
    // Must not throw: a consumer counts its own failures.
    virtual void Consume(const DecodedMessage& message) = 0;
    // Listener thread, after the datagrams taken together (one receive, or
    // a replay's batch) were consumed: for a consumer that acts on them as a
    // whole. Must not throw either.
    virtual void BatchDone() {}
};

} // namespace netflow
