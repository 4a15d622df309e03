// The remote-control channel: a viewer's mouse and keyboard actions travel as
// 24-byte records, one per datagram, over UDP or a tunnel port. The sending
// end (viewer) sends records; the receiving end (sharer) runs a thread that
// hands each record to the screen capture's sink.
#pragma once

#include "CNetworkSocket.h"
#include "ORV_EngineServices.h"
#include "ORV_Wait.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IORV_SocketStack;
class IORV_SocketStackFactory;

//  0       4       8            12   13   14        16         20         24
//  +-------+-------+------------+----+----+---------+----------+----------+
//  |   x   |   y   | mouseEvent |kind|rsvd| message | keyCode  | keyFlags |
//  +-------+-------+------------+----+----+---------+----------+----------+
//  Little-endian. A datagram shorter than 24 bytes fills the record's first
//  bytes; the rest stays as the empty record has it (kind 2, "no event").
constexpr size_t kRemoteControlRecordBytes = 24;
constexpr uint8_t kRemoteControlNoEvent = 2;
void ORV_WriteRemoteControlRecord(const ORV_RemoteControlStatus& record, unsigned char* out);
ORV_RemoteControlStatus ORV_ReadRemoteControlRecord(const unsigned char* data, size_t length);

class CORV_RemoteControl : public CORV_MediaThread {
public:
    explicit CORV_RemoteControl(bool sending);
    ~CORV_RemoteControl() override;

    // A null pointer is ignored.
    void SetDestinationAddress(const char* address);
    void SetLocalAddress(const char* address);
    // Destination port (sending) or local port (receiving); over a tunnel,
    // the tunnel port.
    void SetPort(uint16_t port) { m_port = port; }
    void SetSocketStackFactory(std::shared_ptr<IORV_SocketStackFactory> factory) { m_factory = std::move(factory); }
    void SetSink(std::shared_ptr<IORV_ScreenSharing> sink) { m_sink = std::move(sink); }

    // Sets up the channel and, receiving, starts the thread. False when the
    // UDP socket cannot be set up (or, sending, the destination is not an
    // address).
    bool Run() override;
    // Ends the thread and releases the channel; always true.
    bool Stop() override;
    int MediaThread() override;

    // True when the record was handed to the network.
    bool SendRemoteControlEvent(const ORV_RemoteControlStatus* record);

    // Receiving over UDP: whether a record from this address is taken. The
    // first address after Run is pinned; the port may change.
    bool AdmitSender(const std::string& address);
    // The pinned address, empty until the first record after Run.
    std::string GetPinnedAddress();

private:
    bool initSocket();
    // One datagram from the UDP socket: its length, 0 for none (or one to
    // ignore), negative on a socket error.
    int receiveUdp(unsigned char* buffer);

    std::shared_ptr<IORV_ScreenSharing> m_sink;
    const bool m_sending;
    std::string m_destinationAddress;
    std::string m_localAddress;
    uint16_t m_port = 0;
    std::shared_ptr<IORV_SocketStackFactory> m_factory;
    std::shared_ptr<IORV_SocketStack> m_stack;
    std::shared_ptr<CORV_Event> m_receiveEvent;
    std::unique_ptr<CORV_NetworkSocket> m_socket;
    // Over plain UDP any host reaching the port could steer the sharer: the
    // first viewer's address after each Run is the only one heard.
    CORV_CriticalSection m_pinLock;
    std::string m_pinnedAddress;
};
