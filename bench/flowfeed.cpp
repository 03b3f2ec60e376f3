/*
 * Turns nfsim's generated datagrams into flow-view lines without a network. Fill decodes each
 * datagram with the listener's decoder and reports it into whichever sink it is given, the compact
 * batch or the eager text batch, moving the shared clock on by 7 ms per datagram. NextCompact and
 * NextText each fill one batch of up to 64 datagrams and then take it, and both return false once
 * every line has been made.
 */
#include "flowfeed.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

constexpr long long kDatagramsPerBatch = 64;
constexpr int kRecords = 30;

DateTimeText UsText() {
    return DateTimeText(
        DateTimeSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates)),
        QTimeZone("America/New_York"));
}

} // namespace

FlowFeed::FlowFeed(long long lines)
    : left_(lines), text_(UsText()), datagram_(NfsimGenerator::kMaxDatagramBytes),
      compact_([this] { return nowMs_; }, std::make_shared<LineFormat>(text_)),
      eager_([this] { return nowMs_; }, text_) {}

bool FlowFeed::Fill(LineSink& sink) {
    if (left_ <= 0)
        return false;
    for (long long i = 0; i < kDatagramsPerBatch && left_ > 0; ++i) {
        // The last datagram carries only the lines still owed; for example, 70 lines give
        // datagrams of 30, 30 and 10.
        const int records = static_cast<int>(std::min<long long>(kRecords, left_));
        nowMs_ += 7;
        compact_.BeginDatagram(++datagrams_);
        const auto size = generator_.Next(datagram_.data(), records, nowMs_, nowMs_ * 1'000'000);
        report_.Report(decoder_.Decode({datagram_.data(), size}, exporter_, nowMs_),
                       ReportView::Flow, sink);
        left_ -= records;
    }
    return true;
}

bool FlowFeed::NextCompact(CompactLines& batch) {
    if (!Fill(compact_))
        return false;
    compact_.Give(std::move(batch.bytes));
    batch = compact_.Take();
    return true;
}

bool FlowFeed::NextText(std::string& batch) {
    if (!Fill(eager_))
        return false;
    batch = eager_.Take();
    return true;
}
