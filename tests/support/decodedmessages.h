// Decoded messages made by hand, to feed what reads them (the template
// catalog and its window) without the decoder.
#pragma once

#include "netflow/decodedmessage.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

using netflow::DecodedMessage;
using netflow::FlowTemplate;
using netflow::RefusalReason;
using netflow::SharedTemplate;
using netflow::TemplateEvent;
using netflow::TemplateEventKind;
using netflow::TemplateField;

namespace {

inline SharedTemplate Layout(std::uint16_t id, std::vector<TemplateField> fields,
                             bool options = false, std::uint16_t scopes = 0) {
    return std::make_shared<const FlowTemplate>(id, options, std::move(fields), scopes);
}

const std::vector<TemplateField> kAddresses = {{8, 4}, {12, 4}};

// A v9 or IPFIX message from 192.0.2.1:`port` in domain 1. Data sets
// hold whole records of their layout; their bytes live in the Message.
struct Message {
    DecodedMessage m;
    std::vector<std::vector<std::uint8_t>> bodies; // the data sets' bytes

    explicit Message(std::int64_t arrivalMs, std::uint16_t port = 4739,
                     std::uint16_t version = 10) {
        m.exporter = {"192.0.2.1", port};
        m.arrivalMs = arrivalMs;
        m.header.version = version;
        m.header.whole = true;
        bodies.reserve(16); // the sets' spans point into them
        SetDomain(1);
    }
    // The stream number as the decoder gives it, one run of numbers for
    // every hand-made message.
    Message& SetDomain(std::uint32_t domain) {
        static netflow::StreamIdentities streams;
        m.header.domain = domain;
        m.header.hasDomain = true;
        m.streamKey = {m.exporter.addressBytes, m.exporter.port, m.header.version, domain};
        m.stream = streams.Identify(m.streamKey);
        return *this;
    }
    Message& Event(TemplateEventKind kind, std::uint16_t id, SharedTemplate definition = {},
                   RefusalReason refusal = RefusalReason::None, bool options = false) {
        TemplateEvent e;
        e.kind = kind;
        e.templateId = id;
        e.definition = std::move(definition);
        e.refusal = refusal;
        e.options = e.definition ? e.definition->IsOptions() : options;
        m.templateEvents.push_back(e);
        return *this;
    }
    // A withdrawal of `id` that took the templates `taken` from the store.
    Message& Withdraw(std::uint16_t id, const std::vector<std::uint16_t>& taken,
                      bool options = false) {
        Event(TemplateEventKind::Withdrawn, id, {}, RefusalReason::None, options);
        TemplateEvent& e = m.templateEvents.back();
        e.withdrawnFrom = static_cast<std::uint32_t>(m.withdrawnIds.size());
        e.withdrawn = static_cast<std::uint16_t>(taken.size());
        m.withdrawnIds.insert(m.withdrawnIds.end(), taken.begin(), taken.end());
        return *this;
    }
    Message& Define(SharedTemplate t) {
        const std::uint16_t id = t->Id();
        return Event(TemplateEventKind::Defined, id, std::move(t));
    }
    // A data set of `records` records of `layout`'s fixed length, the bytes
    // of each record all `first` plus its index.
    Message& Data(const SharedTemplate& layout, std::uint32_t records, std::uint8_t first = 0) {
        std::vector<std::vector<std::uint8_t>> each;
        for (std::uint32_t r = 0; r < records; ++r)
            each.emplace_back(layout->MinRecordLength(), static_cast<std::uint8_t>(first + r));
        return Data(layout, each);
    }
    // A data set of these records of `layout`, each its whole bytes.
    Message& Data(const SharedTemplate& layout,
                  const std::vector<std::vector<std::uint8_t>>& records) {
        std::vector<std::uint8_t>& body = bodies.emplace_back();
        for (const auto& record : records)
            body.insert(body.end(), record.begin(), record.end());
        netflow::DecodedSet set;
        set.id = layout->Id();
        set.kind = netflow::SetKind::Data;
        set.body = body;
        set.records = static_cast<std::uint32_t>(records.size());
        set.layout = layout;
        m.sets.push_back(set);
        return *this;
    }
};

} // namespace
