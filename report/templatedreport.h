// The flow view of NetFlow v9 and IPFIX datagrams: learns the templates and
// the exporters' options records, and reports each data record that carries
// a source and a destination address as one flow line.
#pragma once

#include "netflow/templatestore.h"
#include "report/datetimetext.h"
#include "report/linesink.h"

#include <cstdint>
#include <span>
#include <string_view>

class TemplatedReport {
public:
    explicit TemplatedReport(netflow::TemplateLimits limits = {});

    // Reports one datagram from `exporter` (its address text) that arrived at
    // `arrivalMs`; `text` formats start and end. Anything but a v9 or IPFIX
    // message gives nothing. Sets are read in order, so a template serves
    // the data sets after it; a data set whose template is not known yet
    // gives no line. A malformed record ends its set's report: lines already
    // given stay, and no line is made of bytes the datagram lacks.
    void Report(std::span<const std::uint8_t> datagram, std::string_view exporter,
                std::int64_t arrivalMs, LineSink& sink, DateTimeText& text);

    const netflow::TemplateStore& Templates() const { return store_; }
    // Forgets every template and options record.
    void Forget() { store_.Clear(); }

private:
    netflow::TemplateStore store_;
};
