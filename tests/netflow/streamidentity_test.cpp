/*
 * Tests StreamIdentities, which gives each distinct StreamKey of address, port, version and domain
 * a dense number from 0. Numbers stop at kMaxStreams and refusals are counted until Clear starts
 * over. The last test checks that MessageDecoder fills each message's stream and streamKey from
 * its header, numbering streams in order of first sight until Reset.
 */
#include "netflow/messagedecoder.h"
#include "netflow/streamidentity.h"

#include "support/datagrambuilder.h"

#include <gtest/gtest.h>

using netflow::IpAddress;
using netflow::kNoStream;
using netflow::StreamId;
using netflow::StreamIdentities;
using netflow::StreamKey;

namespace {

const IpAddress kV4 = IpAddress::FromText("192.0.2.1");

} // namespace

TEST(StreamIdentity, TheSameKeyKeepsItsNumberAndEveryPartOfTheKeyTellsStreamsApart) {
    StreamIdentities streams;
    const StreamKey base{kV4, 2055, 9, 7};
    const StreamId id = streams.Identify(base);
    // The first key seen gets number 0; numbers follow in order of first sight.
    EXPECT_EQ(id, 0u);

    // IPv6 bytes that begin as the IPv4 address does are another sender.
    IpAddress v6 = IpAddress::FromText("c000:201::");
    ASSERT_TRUE(v6.ipv6);
    ASSERT_TRUE(std::equal(kV4.bytes.begin(), kV4.bytes.begin() + 4, v6.bytes.begin()));
    const struct {
        const char* name;
        StreamKey key;
    } others[] = {
        {"IPv6", {v6, 2055, 9, 7}},
        {"another address", {IpAddress::FromText("192.0.2.2"), 2055, 9, 7}},
        {"another port", {kV4, 2056, 9, 7}},
        {"another version", {kV4, 2055, 10, 7}},
        {"another domain", {kV4, 2055, 9, 8}},
    };
    std::vector<StreamId> ids;
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        const StreamId otherId = streams.Identify(other.key);
        EXPECT_NE(otherId, id);
        // Each differing key must get a number not given before, not just one unlike the base's.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), otherId), 0);
        ids.push_back(otherId);
        EXPECT_EQ(streams.Identify(base), id) << "the same key, the same number";
        EXPECT_EQ(streams.Identify(other.key), otherId);
        EXPECT_EQ(streams.KeyOf(otherId), other.key);
    }
    // One base key plus five others: 6 numbers, 0 through 5, with no gaps.
    EXPECT_EQ(streams.Count(), 6u) << "numbers are dense";
}

TEST(StreamIdentity, NumbersStopAtTheCapAndTheOverflowIsCounted) {
    StreamIdentities streams;
    // Filling the table with domains 0 upward makes each number equal its domain, up to the cap.
    for (std::uint32_t domain = 0; domain < netflow::kMaxStreams; ++domain)
        ASSERT_EQ(streams.Identify({kV4, 4739, 10, domain}), domain);
    // Past the cap a new key gets kNoStream; each refused call adds one to Overflowed, so two
    // distinct refused keys give 2.
    EXPECT_EQ(streams.Identify({kV4, 4739, 10, 99'999}), kNoStream);
    EXPECT_EQ(streams.Identify({kV4, 4739, 10, 99'998}), kNoStream);
    EXPECT_EQ(streams.Overflowed(), 2u);
    // A stream numbered before the cap keeps its number.
    EXPECT_EQ(streams.Identify({kV4, 4739, 10, 5}), 5u);
    // Clear forgets every key and the overflow count, so numbering restarts at 0.
    streams.Clear();
    EXPECT_EQ(streams.Identify({kV4, 4739, 10, 99'999}), 0u);
    EXPECT_EQ(streams.Overflowed(), 0u);
}

TEST(StreamIdentity, TheDecoderNumbersEachMessageByItsHeader) {
    netflow::MessageDecoder decoder;
    // The third argument becomes the key's domain, 7, as the KeyOf check below shows.
    const WireBytes v9 = ExportBuilder::V9(1000, 1'700'000'000, 7).Build();
    const WireBytes ipfix = ExportBuilder::Ipfix(1'700'000'000, 7).Build();
    const WireBytes v5 = V5Datagram(1000, {});
    const netflow::ExporterId a{"192.0.2.1", 2055};
    const netflow::ExporterId b{"2001:db8::1", 2055};

    const StreamId v9a = decoder.Decode(v9, a, 0).stream;
    const StreamId ipfixA = decoder.Decode(ipfix, a, 0).stream;
    const StreamId v5a = decoder.Decode(v5, a, 0).stream;
    const netflow::DecodedMessage& fromB = decoder.Decode(v9, b, 0);
    EXPECT_TRUE(fromB.streamKey.address.ipv6);
    const StreamId v9b = fromB.stream;
    // v9 and IPFIX from the same sender and with the same domain still differ by version, and an
    // IPv6 sender is a new address, so the four messages take 0 through 3 in arrival order.
    EXPECT_EQ((std::vector<StreamId>{v9a, ipfixA, v5a, v9b}), (std::vector<StreamId>{0, 1, 2, 3}));
    EXPECT_EQ(decoder.Decode(v9, a, 0).stream, v9a);
    EXPECT_EQ(decoder.Streams().KeyOf(v9a), (StreamKey{a.addressBytes, 2055, 9, 7}));

    // Too short to name a domain: no number, but the sender is known.
    const WireBytes shortV9(v9.begin(), v9.begin() + 10);
    const netflow::DecodedMessage& cut = decoder.Decode(shortV9, a, 0);
    EXPECT_EQ(cut.stream, kNoStream);
    EXPECT_FALSE(cut.streamOverflow);
    EXPECT_EQ(cut.streamKey.address, a.addressBytes);
    // Another version is a stream of its own by its version alone.
    const WireBytes v7 = {0, 7, 1, 2, 3};
    // An unknown version gets a stream from its version alone, number 4, the fifth key seen.
    EXPECT_EQ(decoder.Decode(v7, a, 0).stream, 4u);

    // Reset also clears the numbering, so the v5 stream, once 2, becomes 0.
    decoder.Reset();
    EXPECT_EQ(decoder.Decode(v5, a, 0).stream, 0u) << "a new start numbers anew";
}
