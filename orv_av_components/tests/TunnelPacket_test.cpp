/*
 * Checks the tunnel's packet format byte by byte, then against a second implementation in Python.
 * The usual path is to set keys on one CORV_TunnelCrypto, seal a port and payload with Seal, open
 * the result with another instance into a CORV_TunnelPacket, and compare port, type and payload. A
 * sealed packet is a 20-byte header, then the encrypted 2-byte port and payload, a 16-byte GCM tag
 * and a 32-byte MAC. The two tests with the Python peer run it through popen and exchange packets
 * as hex text, so they need a working interpreter.
 */
#include "TunnelPacket.h"

#include "ORV_Encoding.h"

#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using namespace orv::tunnel;

namespace {

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kSalt[14] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD};

// Reads eight bytes as a little-endian number: it starts at p[7], the top byte, and shifts each
// lower byte in beneath it. The bytes 8, 7, 6, 5, 4, 3, 2, 1 give 0x0102030405060708.
uint64_t Le64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The plaintext SealDataPacket takes begins with the destination port, high byte first: 5004 is
// 0x138C, so 0x13 and then 0x8C. The payload follows from the third byte on.
std::vector<unsigned char> Seal(CORV_TunnelCrypto& crypto, unsigned short port, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> plain(2 + payload.size());
    plain[0] = uint8_t(port >> 8);
    plain[1] = uint8_t(port);
    std::copy(payload.begin(), payload.end(), plain.begin() + 2);
    // 200 spare bytes are ample for the 70 a sealed packet adds; the resize below cuts the buffer
    // to the length really written.
    std::vector<unsigned char> packet(payload.size() + 200);
    unsigned len = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void. After a failure the caller still gets a vector, of whatever length len then holds.
    EXPECT_EQ(crypto.SealDataPacket(plain.data(), unsigned(plain.size()), packet.data(), unsigned(packet.size()), len), 0);
    packet.resize(len);
    return packet;
}

// Stands in for the random source of a CORV_TunnelCrypto, to show what happens when no random
// counter start can be had.
bool FailingRandom(unsigned char*, size_t)
{
    return false;
}

std::string Hex(const std::vector<unsigned char>& bytes)
{
    return ORV_HexEncode(bytes.data(), bytes.size());
}

// A bad digit fails the running test and prints the text, but the caller carries on with what was
// decoded.
std::vector<unsigned char> Unhex(const std::string& s)
{
    std::vector<unsigned char> out;
    EXPECT_EQ(ORV_HexDecode(s, out), ORV_DecodeResult::Ok) << s;
    return out;
}

} // namespace

TEST(TunnelPacket, DataPacketLayoutAndCounter)
{
    CORV_TunnelCrypto sender;
    sender.SetSourceTag(0x1122334455667788ULL);
    sender.SetCryptoSessionKeys(7, kKey, 32, kSalt, 14, 0);
    CORV_TunnelCrypto receiver;
    receiver.SetCryptoSessionKeys(7, kKey, 32, kSalt, 14, 0);

    const auto empty = Seal(sender, 5004, {});
    // With no payload the size is pure overhead: 20 header + 2 port + 16 tag + 32 MAC = 70. The
    // 100-byte payload below therefore makes 170.
    EXPECT_EQ(empty.size(), 70u);
    const auto packet = Seal(sender, 5004, std::vector<unsigned char>(100, 0x5A));
    ASSERT_EQ(packet.size(), 170u);
    EXPECT_EQ(packet[0], 2);
    EXPECT_EQ(packet[1], 2);
    // The key id sits in bytes 2 and 3, low byte first; the source tag fills bytes 4 to 11 and the
    // counter bytes 12 to 19, both little-endian.
    EXPECT_EQ(packet[2] | (packet[3] << 8), 7);
    EXPECT_EQ(Le64(&packet[4]), 0x1122334455667788ULL);
    // The counter starts at a random value, held below 2^48 although its field has 64 bits. Only
    // the bound and the step of one between packets can be checked, not the value itself.
    EXPECT_LT(Le64(&empty[12]), uint64_t(1) << 48);
    EXPECT_EQ(Le64(&packet[12]), Le64(&empty[12]) + 1);

    std::vector<unsigned char> copy = packet;
    CORV_TunnelPacket out(1284);
    // The result is the payload's length without the port: 100, not 102. The port stays in the
    // packet's storage in front of the payload, hence the offset of 2.
    ASSERT_EQ(receiver.OpenPacket(copy.data(), unsigned(copy.size()), out), 100);
    EXPECT_EQ(out.port(), 5004);
    EXPECT_EQ(out.offset(), 2u);
    EXPECT_EQ(out.type(), 2);
    EXPECT_EQ(out.payload()[0], 0x5A);
}

TEST(TunnelPacket, EverySingleBitFlipIsDropped)
{
    CORV_TunnelCrypto sender;
    sender.SetSourceTag(42);
    sender.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    CORV_TunnelCrypto receiver;
    receiver.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    const auto packet = Seal(sender, 6000, std::vector<unsigned char>(24, 0x33));
    CORV_TunnelPacket out(1284);
    // The packet has 70 + 24 = 94 bytes, so 752 flips cover header, ciphertext, tag and MAC.
    for (size_t bit = 0; bit < packet.size() * 8; ++bit) {
        // Each round starts from the untouched packet, so that exactly one bit differs.
        std::vector<unsigned char> flipped = packet;
        flipped[bit / 8] ^= uint8_t(1 << (bit % 8));
        const int r = receiver.OpenPacket(flipped.data(), unsigned(flipped.size()), out);
        // Flipping the type to 3 (or 0 or 1) makes a keep-alive: accepted as
        // such, never as data.
        EXPECT_TRUE(r < 0 || out.type() != kTypeData) << "bit " << bit;
    }
}

TEST(TunnelPacket, KeyIdsKeepTheirLow16Bits)
{
    CORV_TunnelCrypto sender;
    sender.SetCryptoSessionKeys(70000, kKey, 32, kSalt, 14, 0);
    const auto packet = Seal(sender, 1, {1, 2, 3});
    // The header field has 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(packet[2] | (packet[3] << 8), 4464);
    CORV_TunnelCrypto receiver;
    receiver.SetCryptoSessionKeys(70000, kKey, 32, kSalt, 14, 0);
    std::vector<unsigned char> copy = packet;
    CORV_TunnelPacket out(1284);
    // The packet names key 4464 while the receiver's key was set as 70000, so even an instance set
    // up just like the sender refuses it.
    EXPECT_LT(receiver.OpenPacket(copy.data(), unsigned(copy.size()), out), 0);
}

TEST(TunnelPacket, RefusalsAndKeepAlives)
{
    CORV_TunnelCrypto noKeys;
    unsigned char plain[4] = {0, 1, 2, 3};
    unsigned char dst[128];
    // len goes in as the room in dst and comes back as the bytes produced; 0 means that nothing
    // was encrypted.
    unsigned len = sizeof dst;
    noKeys.sslEncrypt(plain, 4, dst, len);
    EXPECT_EQ(len, 0u);
    unsigned char src[40] = {};
    len = sizeof dst;
    noKeys.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    EXPECT_EQ(noKeys.sslDecrypt(0, 1, 0, src, sizeof src, dst, len), -2) << "no authentication before";

    // Without a random start the counter could repeat IVs across transports
    // under one key: encryption is refused.
    CORV_TunnelCrypto unseeded(FailingRandom);
    unseeded.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    // Starts at 1 so that the 0 expected below can only come from the call.
    unsigned packetLen = 1;
    EXPECT_EQ(unseeded.SealDataPacket(plain, 4, dst, sizeof dst, packetLen), -2);
    EXPECT_EQ(packetLen, 0u);

    unsigned char keepAlive[23];
    // One payload byte after 22 bytes of framing makes 23.
    ASSERT_EQ(BuildKeepAlive(keepAlive, sizeof keepAlive, 0x0102030405060708ULL, plain, 1), 23u);
    const unsigned char head[] = {2, 3, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(keepAlive, head, sizeof head), 0);
    // An instance with no keys at all takes a keep-alive and returns its payload length, 1. The
    // same bytes are refused when cut to 21, less than the framing, or when the first byte is not
    // 2.
    CORV_TunnelCrypto stranger;
    CORV_TunnelPacket out(16);
    EXPECT_EQ(stranger.OpenPacket(keepAlive, 23, out), 1);
    EXPECT_EQ(out.type(), 3);
    EXPECT_LT(stranger.OpenPacket(keepAlive, 21, out), 0);
    keepAlive[0] = 1;
    EXPECT_LT(stranger.OpenPacket(keepAlive, 23, out), 0);
}

// A transport without encryption carries its data packets in the clear:
// the same header with key id 0 and counter 0, then port and payload, no GCM
// tag and no MAC. Only another such transport takes them, and it takes no
// sealed packet.
TEST(TunnelPacket, ClearPacketsPassOnlyBetweenTransportsWithoutEncryption)
{
    CORV_TunnelCrypto clear;
    clear.SetCryptoType(CORV_TunnelCrypto::kCryptoNone);
    clear.SetSourceTag(0x0102030405060708ULL);
    CORV_TunnelCrypto sealed;
    // With the same key id on both sides, the id alone cannot be what keeps sealed and clear
    // packets apart.
    sealed.SetCryptoSessionKeys(0, kKey, 32, kSalt, 14, 0); // key id 0 too
    CORV_TunnelCrypto clearReceiver;
    clearReceiver.SetCryptoType(CORV_TunnelCrypto::kCryptoNone);

    for (const std::vector<unsigned char>& payload : {std::vector<unsigned char>{}, std::vector<unsigned char>{'h', 'i'},
                                                       std::vector<unsigned char>(1146, 0x5A)}) {
        auto packet = Seal(clear, 5004, payload);
        ASSERT_EQ(packet.size(), payload.size() + 22);
        // The last two bytes are port 5004 (0x138C) in the clear, right after the eight zero bytes
        // of the counter.
        const unsigned char head[] = {2, 2, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x8C};
        EXPECT_EQ(std::memcmp(packet.data(), head, sizeof head), 0);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet.begin() + 22));

        CORV_TunnelPacket out(1284);
        ASSERT_EQ(clearReceiver.OpenPacket(packet.data(), unsigned(packet.size()), out), int(payload.size()));
        EXPECT_EQ(out.port(), 5004);
        EXPECT_EQ(out.type(), kTypeData);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.payload()));
        EXPECT_LT(sealed.OpenPacket(packet.data(), unsigned(packet.size()), out), 0) << "sealed takes clear";

        auto sealedPacket = Seal(sealed, 5004, payload);
        EXPECT_LT(clearReceiver.OpenPacket(sealedPacket.data(), unsigned(sealedPacket.size()), out), 0)
            << "clear takes sealed";
    }
    // Only key id 0 with counter 0 is clear.
    auto packet = Seal(clear, 5004, {'x'});
    CORV_TunnelPacket out(1284);
    // Byte 2 is the low byte of the key id, 12 and 19 are the lowest and highest bytes of the
    // counter. The flips give key id 1, counter 1 and counter 2^56, so a check of part of the
    // counter would not pass.
    for (int at : {2, 12, 19}) {
        auto changed = packet;
        changed[size_t(at)] ^= 1;
        EXPECT_LT(clearReceiver.OpenPacket(changed.data(), unsigned(changed.size()), out), 0) << at;
    }
}

TEST(TunnelPacket, PacketStorageAndCopies)
{
    // The source is larger than the target's 1100 bytes, so the copy has to grow the target's
    // storage. Length, port and type come along; the offset of 2 does not and reads 0 afterwards.
    CORV_TunnelPacket big(2000);
    std::vector<unsigned char> bytes(2000, 7);
    big.Write(bytes.data(), 2000, 5004, 3);
    big.setOffset(2);
    CORV_TunnelPacket small(1100);
    small << big;
    EXPECT_EQ(small.capacity(), 2000u);
    EXPECT_EQ(small.length(), 2000u);
    EXPECT_EQ(small.port(), 5004);
    EXPECT_EQ(small.type(), 3);
    EXPECT_EQ(small.offset(), 0u);
    // Storage that was reallocated must still begin on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small.data()) % 64, 0u);

    // This packet lies over the caller's array. The source bytes are all 7, so the 0 found in
    // view[0] shows that the refused copy wrote nothing there.
    unsigned char view[10] = {};
    CORV_TunnelPacket v(view, sizeof view, 1);
    v << big;
    EXPECT_EQ(v.length(), 10u) << "a view never grows";
    EXPECT_EQ(view[0], 0);
}

// The Python peer is an independent implementation of the packet format:
// each side opens what the other sealed.
TEST(TunnelPacket, PythonPeerOpensOursAndWeOpenTheirs)
{
    CORV_TunnelCrypto ours;
    ours.SetSourceTag(99);
    ours.SetCryptoSessionKeys(3, kKey, 32, kSalt, 14, 0);
    const auto sealed = Seal(ours, 5006, {'h', 'i'});
    const std::string keyHex = Hex(std::vector<unsigned char>(kKey, kKey + 32));
    const std::string saltHex = Hex(std::vector<unsigned char>(kSalt, kSalt + 14));
    const std::string script =
        "import sys; sys.path.insert(0, '" + orv::test::SourceDir() + "/tools'); import tunnel_peer as t\n"
        "m = t.MasterKey(3, bytes.fromhex('" + keyHex + "'), bytes.fromhex('" + saltHex + "'))\n"
        "e = t.open_packet({3: m}, bytes.fromhex('" + Hex(sealed) + "'))\n"
        "print(e['port'], e['payload'], e['counter'])\n"
        "print(t.seal(m, 1234, 77, 5008, b'peer').hex())\n";
    // The shell gets the script inside double quotes, so the script itself may use only single
    // quotes. Its line breaks pass through unchanged.
    const std::string command = orv::test::Python() + " -c \"" + script + "\"";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line1[256] = {};
    char line2[512] = {};
    ASSERT_NE(std::fgets(line1, sizeof line1, p), nullptr);
    ASSERT_NE(std::fgets(line2, sizeof line2, p), nullptr);
    ::pclose(p);
    unsigned port = 0;
    char payload[64] = {};
    unsigned long long counter = 0;
    // The peer prints the payload as hex, so "hi" arrives as 6869. The width 63 leaves room in
    // payload for the final zero.
    ASSERT_EQ(std::sscanf(line1, "%u %63s %llu", &port, payload, &counter), 3);
    EXPECT_EQ(port, 5006u);
    EXPECT_STREQ(payload, "6869");
    EXPECT_EQ(counter, Le64(&sealed[12]));

    std::string hex(line2);
    // fgets keeps the line end, which is not a hex digit and has to go before decoding.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    auto theirs = Unhex(hex);
    CORV_TunnelPacket out(1284);
    ASSERT_EQ(ours.OpenPacket(theirs.data(), unsigned(theirs.size()), out), 4);
    EXPECT_EQ(out.port(), 5008);
    EXPECT_EQ(std::memcmp(out.payload(), "peer", 4), 0);
}

// Sealing and opening keep their keyed contexts from packet to packet; the
// Python peer opens and seals every packet from scratch. A run of packets of
// many sizes crosses key re-derivations (every 8 packets) in both directions,
// the receiver switches between two key ids, and a packet whose MAC is right
// but whose GCM tag is wrong is dropped without spoiling the ones after it.
TEST(TunnelPacket, KeptContextsMatchAFreshPeerOverManyPackets)
{
    constexpr int kPackets = 300;
    constexpr unsigned kRate = 8;
    // Sizes run from 0 to 1200 in jumps: packet 32 has 1184 bytes, packet 33 has 1221 - 1201 = 20.
    // The script's payload(i) must stay the same formula, as each side computes what it expects
    // from the packet's index.
    auto payloadOf = [](int i) {
        std::vector<unsigned char> p(size_t(i * 37 % 1201));
        for (size_t j = 0; j < p.size(); ++j)
            p[j] = uint8_t(i + int(j));
        return p;
    };
    // The reversed key serves as a second, different key under id 4.
    std::vector<unsigned char> key2(kKey, kKey + 32);
    std::reverse(key2.begin(), key2.end());

    CORV_TunnelCrypto ours;
    ours.SetSourceTag(99);
    ours.SetCryptoSessionKeys(3, kKey, 32, kSalt, 14, kRate);
    // Adding key 4 must not change the key used for sealing: the peer counts a packet as good only
    // if it names key 3.
    ours.SetCryptoSessionKeys(4, key2.data(), 32, kSalt, 14, kRate);
    orv::test::TempDir dir;
    {
        // The block closes the file before the peer runs; otherwise its last lines could still be
        // in the stream's buffer.
        std::ofstream sealed(dir.file("ours.hex"));
        for (int i = 0; i < kPackets; ++i)
            sealed << Hex(Seal(ours, uint16_t(5000 + i % 7), payloadOf(i))) << "\n";
    }
    {
        std::ofstream script(dir.file("peer.py"));
        // The first half counts packets that open correctly with consecutive counters. The second
        // seals with keys 3 and 4 in turns of five packets, out of step with the re-derivation
        // every 8. Packets 25, 75 and so on up to 275 lose their MAC, get one bit of the encrypted
        // port flipped at byte 21, and receive a new valid MAC, so only the GCM tag can reveal the
        // change.
        script << "import sys, hmac, hashlib\n"
                  "sys.path.insert(0, '" << orv::test::SourceDir() << "/tools'); import tunnel_peer as t\n"
                  "salt = bytes.fromhex('" << Hex(std::vector<unsigned char>(kSalt, kSalt + 14)) << "')\n"
                  "keys = {3: t.MasterKey(3, bytes.fromhex('" << Hex(std::vector<unsigned char>(kKey, kKey + 32)) << "'), salt, " << kRate << "),\n"
                  "        4: t.MasterKey(4, bytes.fromhex('" << Hex(key2) << "'), salt, " << kRate << ")}\n"
                  "def payload(i): return bytes((i + j) & 0xFF for j in range(i * 37 % 1201))\n"
                  "good, last = 0, None\n"
                  "for i, line in enumerate(open(sys.argv[1])):\n"
                  "    e = t.open_packet(keys, bytes.fromhex(line.strip()))\n"
                  "    if e and e['key'] == 3 and e['port'] == 5000 + i % 7 and e['payload'] == payload(i).hex() \\\n"
                  "            and (last is None or e['counter'] == last + 1):\n"
                  "        good += 1\n"
                  "    last = e and e['counter']\n"
                  "print(good)\n"
                  "with open(sys.argv[2], 'w') as out:\n"
                  "    for i in range(" << kPackets << "):\n"
                  "        m = keys[3 if i // 5 % 2 == 0 else 4]\n"
                  "        p = t.seal(m, 77, 1000 + i, 5000 + i % 7, payload(i))\n"
                  "        if i % 50 == 25:\n"
                  "            p = bytearray(p[:-32]); p[21] ^= 1\n"
                  "            p = bytes(p) + hmac.new(m.derive(1000 + i)[1], p, hashlib.sha256).digest()\n"
                  "        out.write(p.hex() + '\\n')\n";
    }
    const std::string command = orv::test::Python() + " " + dir.file("peer.py") + " " + dir.file("ours.hex") + " " +
                                dir.file("theirs.hex");
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    // The result is kept and asserted only after pclose. The script prints its count before it
    // writes theirs.hex, and pclose waits for it to end, so the file is complete when it is read
    // below.
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::atoi(line), kPackets) << "packets the peer opened as sealed";

    CORV_TunnelCrypto receiver;
    receiver.SetCryptoSessionKeys(3, kKey, 32, kSalt, 14, kRate);
    receiver.SetCryptoSessionKeys(4, key2.data(), 32, kSalt, 14, kRate);
    std::ifstream theirs(dir.file("theirs.hex"));
    std::string hex;
    CORV_TunnelPacket out(1284);
    // Declared outside the loop so that the final check can tell whether all 300 lines were there;
    // a short file would otherwise pass.
    int i = 0;
    for (; std::getline(theirs, hex); ++i) {
        auto packet = Unhex(hex);
        const int r = receiver.OpenPacket(packet.data(), unsigned(packet.size()), out);
        if (i % 50 == 25) {
            EXPECT_EQ(r, -1) << "packet " << i << " has a wrong GCM tag";
            continue;
        }
        const auto expected = payloadOf(i);
        // ASSERT, because the comparison below reads expected.size() bytes of the payload and
        // needs the length to be right.
        ASSERT_EQ(r, int(expected.size())) << "packet " << i;
        EXPECT_EQ(out.port(), 5000 + i % 7);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.payload())) << "packet " << i;
    }
    EXPECT_EQ(i, kPackets);
}
