/*
 * Unit tests for the NetFlow v5 wire decoders. Fixed byte buffers are passed to DecodeHeader and
 * DecodeRecord, and each decoded field is checked against its expected value. Two compile-time
 * asserts pin the byte-swap helpers.
 */
#include "netflow/netflow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

// Swap16 and Swap32 must be usable in constant expressions and must reverse the byte order
// exactly, or the build fails.
static_assert(Swap16(0x1234) == 0x3412);
static_assert(Swap32(0x12345678u) == 0x78563412u);

TEST(NetFlowV5, HeaderFieldsDecodeFromNetworkOrder) {
    // One spare byte in front so the header starts at an odd address.
    std::array<std::uint8_t, 25> buf{0xEE, 0x00, 0x05, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x5F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                                     0x00, 0x00, 0x03, 0x07, 0x08, 0x40, 0x0A};
    // Decoding from buf.data() + 1 makes the decoder read from an odd address, and every expected
    // value below must still come out.
    const NetFlowV5Header h = netflow::DecodeHeader(buf.data() + 1);
    EXPECT_EQ(h.version, 5);
    EXPECT_EQ(h.count, 2);
    // An all-ones uptime checks that the full unsigned 32-bit range comes through unchanged.
    EXPECT_EQ(h.sys_uptime, 4294967295u);
    EXPECT_EQ(h.unix_secs, 0x5F000001u);
    EXPECT_EQ(h.unix_nsecs, 2u);
    EXPECT_EQ(h.flow_sequence, 3u);
    EXPECT_EQ(h.engine_type, 7);
    EXPECT_EQ(h.engine_id, 8);
    // The buffer's last two bytes, 0x40 and 0x0A, must form the 16-bit sampling interval with the
    // high byte first.
    EXPECT_EQ(h.sampling_interval, 0x400A);
}

TEST(NetFlowV5, RecordKeepsAddressesInWireOrderAndConvertsNumbers) {
    std::array<std::uint8_t, 49> buf{};
    const std::uint8_t record[48] = {0xC0, 0xA8, 0x01, 0x0A,               // srcaddr 192.168.1.10
                                     0x0A, 0x00, 0x00, 0x01,               // dstaddr 10.0.0.1
                                     0,    0,    0,    0,    0,  1,  0, 2, // nexthop, input, output
                                     0,    0,    0,    9,                  // dPkts
                                     0xFF, 0xFF, 0xFF, 0xFF,               // dOctets
                                     0x00, 0x06, 0x1A, 0x80,               // first 400000
                                     0x00, 0x0D, 0xBB, 0xA0,               // last 900000
                                     0x04, 0x01, 0x00, 0x50, // srcport 1025, dstport 80
                                     0,    0x12, 6,    0,    // pad1, tcp_flags, prot, tos
                                     0,    0,    0,    0,    24, 16, 0, 0};
    std::copy(std::begin(record), std::end(record), buf.begin() + 1);
    const NetFlowV5Record r = netflow::DecodeRecord(buf.data() + 1);
    // The address is checked through its bytes in memory rather than as a number, so it must stay
    // in wire order on any host, while the counters and ports below are converted.
    const auto* src = reinterpret_cast<const std::uint8_t*>(&r.srcaddr);
    EXPECT_EQ(src[0], 192);
    EXPECT_EQ(src[1], 168);
    EXPECT_EQ(src[2], 1);
    EXPECT_EQ(src[3], 10);
    EXPECT_EQ(r.input, 1);
    EXPECT_EQ(r.output, 2);
    EXPECT_EQ(r.dPkts, 9u);
    // All-ones must read back as 4294967295, the largest unsigned 32-bit count.
    EXPECT_EQ(r.dOctets, 4294967295u);
    EXPECT_EQ(r.first, 400000u);
    EXPECT_EQ(r.last, 900000u);
    EXPECT_EQ(r.srcport, 1025);
    EXPECT_EQ(r.dstport, 80);
    EXPECT_EQ(r.tcp_flags, 0x12);
    EXPECT_EQ(r.prot, 6);
    EXPECT_EQ(r.src_mask, 24);
    EXPECT_EQ(r.dst_mask, 16);
}
