/*
 * Converts the data header and the receiver's answer between their structs and 32 little-endian
 * bytes, and holds the arithmetic of block numbers. The Read methods check only the length;
 * whether the values make sense is for the caller to decide. A transfer's last block number
 * belongs to the file name, so the data blocks end at count - 2.
 */
#include "DataCastPacket.h"

#include "ORV_ByteOrder.h"

#include <cstring>

using namespace orv::bytes;

namespace {
// Header offsets.
constexpr unsigned kIndexAt = 0, kCountAt = 4, kSizeAt = 8, kTransferAt = 16, kAddressAt = 24;
// Answer offsets.
constexpr unsigned kKindAt = 0, kAnswerTransferAt = 8, kReceiverAt = 16, kFirstAt = 24, kLastAt = 28;
} // namespace

void ORV_DataCastHeader::Write(unsigned char* out) const
{
    // Clears the reserved fields too, which no store below touches.
    std::memset(out, 0, kSize);
    StoreLE32(out + kIndexAt, uint32_t(blockIndex));
    StoreLE32(out + kCountAt, uint32_t(blockCount));
    StoreLE32(out + kSizeAt, uint32_t(blockSize));
    StoreLE64(out + kTransferAt, uint64_t(transferId));
    std::memcpy(out + kAddressAt, senderAddress, 4);
}

bool ORV_DataCastHeader::Read(const unsigned char* data, size_t length)
{
    // A longer datagram is accepted, since the payload follows the header.
    if (!data || length < kSize)
        return false;
    blockIndex = int32_t(LoadLE32(data + kIndexAt));
    blockCount = int32_t(LoadLE32(data + kCountAt));
    blockSize = int32_t(LoadLE32(data + kSizeAt));
    transferId = int64_t(LoadLE64(data + kTransferAt));
    std::memcpy(senderAddress, data + kAddressAt, 4);
    return true;
}

std::string ORV_DataCastHeader::SenderAddressText() const
{
    return std::to_string(senderAddress[0]) + '.' + std::to_string(senderAddress[1]) + '.' +
           std::to_string(senderAddress[2]) + '.' + std::to_string(senderAddress[3]);
}

void ORV_DataCastAnswer::Write(unsigned char* out) const
{
    std::memset(out, 0, kSize);
    out[kKindAt] = kind;
    StoreLE64(out + kAnswerTransferAt, uint64_t(transferId));
    StoreLE64(out + kReceiverAt, uint64_t(receiverId));
    StoreLE32(out + kFirstAt, uint32_t(firstBlock));
    StoreLE32(out + kLastAt, uint32_t(lastBlock));
}

bool ORV_DataCastAnswer::Read(const unsigned char* data, size_t length)
{
    if (!data || length < kSize)
        return false;
    kind = data[kKindAt];
    transferId = int64_t(LoadLE64(data + kAnswerTransferAt));
    receiverId = int64_t(LoadLE64(data + kReceiverAt));
    firstBlock = int32_t(LoadLE32(data + kFirstAt));
    lastBlock = int32_t(LoadLE32(data + kLastAt));
    return true;
}

namespace orv::datacast {

int64_t BlockCount(int64_t fileSize, int32_t blockSize)
{
    if (fileSize < 0 || blockSize <= 0)
        return 0;
    // Rounds up, then adds the name block: 1900 bytes in blocks of 950 give 2 + 1 = 3, and 1901
    // bytes give 4. An empty file still has its name block, so its count is 1.
    const int64_t count = (fileSize + blockSize - 1) / blockSize + 1;
    return count <= INT32_MAX ? count : 0;
}

int64_t BlockBytes(int64_t fileSize, int32_t blockSize, int64_t blockCount, int64_t index)
{
    if (index < 0 || index >= blockCount - 1)
        return 0;
    if (index < blockCount - 2)
        return blockSize;
    // The last data block holds the remainder: 2000 bytes in blocks of 950 make blocks of 950, 950
    // and 100. A remainder of 0 means that the last block is full, not empty.
    const int64_t rest = fileSize % blockSize;
    return rest == 0 ? blockSize : rest;
}

int64_t MakeTransferId(int32_t userId, long long clockMs)
{
    // Both values pass through uint32_t so that a negative user id or a large clock cannot spill
    // into the other half. User 1 at clock 5 gives 4294967301.
    return int64_t(uint64_t(uint32_t(userId)) << 32 | uint64_t(uint32_t(clockMs)));
}

std::string ExtractFilename(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? kNoFileName : path.substr(slash + 1);
}

std::string ExtractDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "NoFilePath" : path.substr(0, slash + 1);
}

std::string ReportedName(const std::string& carried)
{
    const size_t slash = carried.rfind('/');
    std::string name = slash == std::string::npos ? carried : carried.substr(slash + 1);
    // A carried name ending in "/" leaves an empty component here.
    if (name.empty() || name == "." || name == "..")
        return kNoFileName;
    return name;
}

} // namespace orv::datacast
