#include "exporters/exportertable.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string Signed(std::int64_t value) {
    std::string text(1, value >= 0 ? '+' : '-');
    text += std::to_string(std::llabs(value));
    return text;
}

std::string ClockOffsetText(const StreamFigures& s) {
    if (!s.hasClockOffset)
        return {};
    if (s.clockResolutionMs >= 1000) {
        // The exporter's clock is whole seconds, cut off: the offset lies
        // within the second below the difference, so whole seconds are shown.
        std::int64_t seconds = s.clockOffsetMs / 1000;
        if (s.clockOffsetMs % 1000 != 0 && s.clockOffsetMs < 0)
            --seconds;
        return Signed(seconds) + " s (1 s)";
    }
    if (std::llabs(s.clockOffsetMs) < 10'000)
        return Signed(s.clockOffsetMs) + " ms (1 ms)";
    char text[64];
    std::snprintf(text, sizeof text, "%+.3f s (1 ms)", static_cast<double>(s.clockOffsetMs) / 1000);
    return text;
}

std::string MissedText(const StreamFigures& s) {
    const char* unit = nullptr;
    switch (s.unit) {
    case SequenceUnit::Flows:
        unit = s.missed == 1 ? "flow" : "flows";
        break;
    case SequenceUnit::Datagrams:
        unit = s.missed == 1 ? "datagram" : "datagrams";
        break;
    case SequenceUnit::Records:
        unit = s.missed == 1 ? "record" : "records";
        break;
    case SequenceUnit::None:
        return {};
    }
    return std::to_string(s.missed) + " " + unit;
}

std::string RateText(double perSecond) {
    char text[32];
    std::snprintf(text, sizeof text, perSecond < 10 ? "%.1f" : "%.0f", perSecond);
    return text;
}

} // namespace

std::string VersionText(int version) {
    switch (version) {
    case -1:
        return "?";
    case 10:
        return "IPFIX";
    default: {
        std::string text = "v";
        text += std::to_string(version);
        return text;
    }
    }
}

std::string StreamText(const StreamKey& key) {
    if (!key.hasIdentity)
        return "unknown";
    switch (key.version) {
    case 5:
        return "engine " + std::to_string(key.streamId >> 8) + "/" +
               std::to_string(key.streamId & 0xFF);
    case 9:
        return "source " + std::to_string(key.streamId);
    case 10:
        return "domain " + std::to_string(key.streamId);
    default:
        return {};
    }
}

void AppendCsvField(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

const char* ExporterColumnTitle(ExporterColumn column) {
    static const char* const kTitles[kExporterColumns] = {
        "Exporter",     "Version",  "Stream",       "Datagrams", "Records",   "Records/s", "Missed",
        "Out of order", "Restarts", "Clock offset", "Sampling",  "Malformed", "Last seen"};
    return kTitles[static_cast<int>(column)];
}

std::string ExporterCellText(const StreamFigures& s, ExporterColumn column,
                             DateTimeText& timeText) {
    switch (column) {
    case ExporterColumn::Exporter:
        return s.key.address + ":" + std::to_string(s.key.port);
    case ExporterColumn::Version:
        return VersionText(s.key.version);
    case ExporterColumn::Stream:
        return StreamText(s.key);
    case ExporterColumn::Datagrams:
        return std::to_string(s.datagrams);
    case ExporterColumn::Records:
        return std::to_string(s.records);
    case ExporterColumn::RecordsPerSecond:
        return RateText(s.recordsPerSecond);
    case ExporterColumn::Missed:
        return MissedText(s);
    case ExporterColumn::OutOfOrder:
        return std::to_string(s.outOfOrder);
    case ExporterColumn::Restarts:
        return std::to_string(s.restarts);
    case ExporterColumn::ClockOffset:
        return ClockOffsetText(s);
    case ExporterColumn::Sampling:
        return s.sampling;
    case ExporterColumn::Malformed:
        return std::to_string(s.MalformedTotal());
    case ExporterColumn::LastSeen:
        return timeText.Format(s.lastSeenMs);
    }
    return {};
}

std::string MalformedDetail(const StreamFigures& s) {
    static const char* const kNames[kMalformedKinds] = {
        "shorter than header", "cut", "count above 30", "set for an unknown template",
        "bad set length"};
    std::string text;
    for (std::size_t kind = 0; kind < kMalformedKinds; ++kind) {
        if (s.malformed[kind] == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(s.malformed[kind]) + " " + kNames[kind];
    }
    return text;
}

std::string ThisComputerLine(long long droppedDatagrams, int receiveBufferBytes) {
    if (receiveBufferBytes <= 0)
        return "This computer: no socket has listened since the program started";
    std::string text = "This computer: ";
    if (droppedDatagrams < 0)
        text += "the system does not say how many datagrams our socket dropped";
    else
        text += std::to_string(droppedDatagrams) +
                (droppedDatagrams == 1 ? " datagram" : " datagrams") +
                " dropped by our socket since start";
    text += "; receive buffer " + std::to_string(receiveBufferBytes / 1024) + " KiB";
    return text;
}

std::string ExporterTableCsv(const std::vector<StreamFigures>& streams, DateTimeText& timeText,
                             std::string_view lineEnd) {
    std::string out;
    for (int c = 0; c < kExporterColumns; ++c) {
        if (c > 0)
            out += ',';
        AppendCsvField(out, ExporterColumnTitle(static_cast<ExporterColumn>(c)));
    }
    out += lineEnd;
    for (const StreamFigures& s : streams) {
        for (int c = 0; c < kExporterColumns; ++c) {
            if (c > 0)
                out += ',';
            AppendCsvField(out, ExporterCellText(s, static_cast<ExporterColumn>(c), timeText));
        }
        out += lineEnd;
    }
    return out;
}
