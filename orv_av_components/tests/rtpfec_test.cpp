// XOR forward error correction against packets written by an independent
// Python encoder of the wire format.

#include "rtp/rtp_test_util.h"
#include "rtpconnection.h"
#include "rtpfec.h"
#include "ORV_ByteOrder.h"

#include <gtest/gtest.h>

using namespace orv::rtp::test;

namespace {

struct OracleCase {
    std::vector<Bytes> in;
    std::vector<Bytes> out;
};

OracleCase Oracle(const std::string& args)
{
    OracleCase c;
    for (const std::string& line : RunOracle(args)) {
        std::istringstream fields(line);
        std::string kind, hex;
        fields >> kind >> hex;
        (kind == "in" ? c.in : c.out).push_back(FromHex(hex));
    }
    return c;
}

// What a connection sends for each packet of a frame.
std::vector<Bytes> Emit(RTPFec& fec, std::vector<Bytes> packets, int* lastError = nullptr)
{
    std::vector<Bytes> sent;
    for (Bytes& p : packets) {
        for (;;) {
            unsigned char* out = nullptr;
            unsigned outLength = 0;
            const int rc = fec.GetFECPacket(p.data(), static_cast<unsigned>(p.size()), &out, outLength, 0);
            if (out && outLength)
                sent.emplace_back(out, out + outLength);
            if (rc < 0 && lastError)
                *lastError = rc;
            if (rc != 1)
                break;
        }
    }
    return sent;
}

bool IsParity(const Bytes& p) { return (p[1] & 0x7F) == 96 || (p[1] & 0x7F) == 97; }

// Parity bytes 2-7 (the parity stream's own number and clock) are not
// derived from the media packets.
Bytes Masked(Bytes p)
{
    if (IsParity(p))
        std::fill(p.begin() + 2, p.begin() + 8, 0);
    return p;
}

} // namespace

TEST(RTPPacket, ParsesThePythonTable)
{
    for (const std::string& line : RunOracle("parse")) {
        std::istringstream f(line);
        std::string name, hex;
        int ok;
        unsigned offset, length, ssrc, timestamp, sequence, type, marker;
        f >> name >> hex >> ok >> offset >> length >> ssrc >> timestamp >> sequence >> type >> marker;
        const Bytes packet = FromHex(hex);
        RTPHeaderData out;
        out.ssrc = 0xDEAD;
        const int rc = RTPConnection::GetRTPData(packet.data(), static_cast<unsigned>(packet.size()), out);
        SCOPED_TRACE(name);
        if (!ok) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(out.ssrc, 0xDEADu) << "a failing parse leaves its output untouched";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(out.payload - packet.data(), static_cast<long>(offset));
        EXPECT_EQ(out.payloadLength, length);
        EXPECT_EQ(out.ssrc, ssrc);
        EXPECT_EQ(out.timestamp, timestamp);
        EXPECT_EQ(out.sequence, sequence);
        EXPECT_EQ(out.extendedSequence, sequence);
        EXPECT_EQ(out.payloadType, type);
        EXPECT_EQ(out.marker, marker);
    }
}

TEST(RTPFec, SendsWhatTheWireFormatPrescribes)
{
    // Frames start at sequence 65534, so pairs also cross the 16-bit wrap.
    const struct {
        const char* args;
        unsigned char type;
    } cases[] = {
        {"fec 96 500 300", 96},         // 1, 2, P(1,2) of 512 bytes, mask 03 00
        {"fec 96 600 600 200", 96},     // the odd last packet goes unprotected
        {"fec 97 500 400 300", 97},     // 1, P(1,2), 2, P(2,3), 3
        {"fec 96 700", 96},             // a one-packet frame has no parity
        {"fec 97 1076 1076 1076 90", 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const OracleCase want = Oracle(c.args);
        RTPFec fec;
        fec.SetPayloadType(c.type);
        const std::vector<Bytes> sent = Emit(fec, want.in);
        ASSERT_EQ(sent.size(), want.out.size());
        unsigned parityNumber = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(ToHex(Masked(sent[i])), ToHex(want.out[i])) << "packet " << i;
            if (IsParity(sent[i])) {
                EXPECT_EQ(orv::bytes::LoadBE16(&sent[i][2]), ++parityNumber);
            }
        }
        fec.reset();
    }
    const OracleCase pair = Oracle("fec 96 500 300");
    ASSERT_EQ(pair.out[2].size(), 512u);
    EXPECT_EQ(pair.out[2][18], 3);
    EXPECT_EQ(pair.out[2][19], 0);
}

TEST(RTPFec, RefusesWhatItCannotProtect)
{
    RTPFec fec;
    fec.SetPayloadType(96);
    // A first packet of 1100 bytes would need a 1112-byte parity packet.
    OracleCase big = Oracle("fec 96 1100 1100");
    int error = 0;
    const std::vector<Bytes> sent = Emit(fec, big.in, &error);
    EXPECT_EQ(error, -11);
    EXPECT_EQ(sent.size(), 1u) << "only the first packet left the FEC step";
    EXPECT_EQ(fec.CopyCount(), 0u) << "the sending state was reset";

    // Media packets with CSRCs are not protected.
    Bytes withCsrc = big.in[0];
    withCsrc.resize(100);
    withCsrc[0] = 0x81;
    unsigned char* out = nullptr;
    unsigned outLength = 0;
    EXPECT_EQ(fec.GetFECPacket(withCsrc.data(), 100, &out, outLength, 0), -200);
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(fec.GetFECPacket(nullptr, 100, &out, outLength, 0), -19);
    fec.SetPayloadType(0);
    EXPECT_EQ(fec.GetFECPacket(withCsrc.data(), 100, &out, outLength, 0), -200);
}

TEST(RTPFec, RebuildsTheLostPacketOfAPair)
{
    const struct {
        const char* args;
        size_t lost;   // index among the media packets
        size_t parity; // index among the sent packets of the parity to use
    } cases[] = {
        {"fec 96 500 300", 1, 2}, // packet 2 with its marker, type, timestamp, length
        {"fec 96 500 300", 0, 2},
        {"fec 97 500 400 300", 1, 1},
        {"fec 97 500 400 300", 2, 3}, // 65535 and 0: across the wrap
        {"fec 97 500 400 300", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " lost " + std::to_string(c.lost));
        const OracleCase want = Oracle(c.args);
        RTPFec fec;
        for (size_t i = 0; i < want.in.size(); ++i) {
            if (i != c.lost) {
                ASSERT_EQ(fec.AnalyzeRTPPacket(want.in[i].data(), static_cast<unsigned>(want.in[i].size())), 0);
            }
        }
        const Bytes& parity = want.out[c.parity];
        ASSERT_EQ(fec.AnalyzeRTPPacket(parity.data(), static_cast<unsigned>(parity.size())), 1);
        const Bytes& lost = want.in[c.lost];
        unsigned char buffer[1112];
        const int n = fec.RecoverRTPPacket(0xCAFEBABE, orv::bytes::LoadBE16(&lost[2]), buffer, sizeof buffer);
        ASSERT_EQ(n, static_cast<int>(lost.size()));
        EXPECT_EQ(ToHex(buffer, static_cast<size_t>(n)), ToHex(lost));
        EXPECT_EQ(fec.EntryCount(), 0u) << "the entry used is dropped";
        EXPECT_EQ(fec.RecoverRTPPacket(0xCAFEBABE, orv::bytes::LoadBE16(&lost[2]), buffer, sizeof buffer), -14);
    }
}

TEST(RTPFec, RefusesAParityPacketWithAForgedLength)
{
    const OracleCase want = Oracle("fec 96 100 100");
    RTPFec fec;
    ASSERT_EQ(fec.AnalyzeRTPPacket(want.in[0].data(), 100), 0);
    Bytes parity = want.out[2];
    // Length recovery claims a 1000-byte packet while the parity carries 88
    // bytes of XOR: rebuilding it would read far past what was stored.
    const uint16_t forged = static_cast<uint16_t>(1000 ^ 88);
    parity[14] = static_cast<unsigned char>(forged >> 8);
    parity[15] = static_cast<unsigned char>(forged);
    ASSERT_EQ(fec.AnalyzeRTPPacket(parity.data(), static_cast<unsigned>(parity.size())), 1);
    unsigned char buffer[1112];
    EXPECT_EQ(fec.RecoverRTPPacket(0xCAFEBABE, orv::bytes::LoadBE16(&want.in[1][2]), buffer, sizeof buffer), -14);
}

TEST(RTPFec, KeepsBoundedReceiveLists)
{
    const OracleCase want = Oracle("fec 96 200 200");
    RTPFec fec;
    Bytes parity = want.out[2];
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(fec.AnalyzeRTPPacket(parity.data(), static_cast<unsigned>(parity.size())), 1);
    EXPECT_EQ(fec.EntryCount(), 5u);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(fec.AnalyzeRTPPacket(want.in[0].data(), 200), 0);
    EXPECT_EQ(fec.CopyCount(), 4u);
    parity[1] = 98; // not a parity type: handed on as a media packet
    EXPECT_EQ(fec.AnalyzeRTPPacket(parity.data(), static_cast<unsigned>(parity.size())), -200);
    parity[1] = 96;
    EXPECT_EQ(fec.AnalyzeRTPPacket(parity.data(), 23), -201);
}
