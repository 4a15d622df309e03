/*
 * Packs a viewer's input actions into fixed 24-byte records and, on the receiving end, turns
 * arriving datagrams back into records for the sink. Run picks the transport: a stack from the
 * factory when one is set, otherwise a UDP socket. A sender then has no thread and writes straight
 * from the caller, while a receiver loops in MediaThread until Stop or a receive error. Over UDP
 * each datagram passes AdmitSender, which holds the channel to the first address heard since Run.
 * Setters are expected before Run, since the worker reads their fields without a lock.
 */
#include "RemoteControl.h"

#include "ORV_ByteOrder.h"
#include "SocketStack.h"

#include <algorithm>
#include <cstring>

using namespace orv::bytes;

namespace {

constexpr long long kStackWaitMs = 500;
// Stop joins the worker before it closes the socket, so this wait bounds how long a quiet channel
// delays Stop.
constexpr long long kSocketWaitMs = 200;

} // namespace

void ORV_WriteRemoteControlRecord(const ORV_RemoteControlStatus& r, unsigned char* out)
{
    StoreLE32(out, r.x);
    StoreLE32(out + 4, r.y);
    StoreLE32(out + 8, r.mouseEvent);
    out[12] = r.kind;
    out[13] = r.reserved;
    StoreLE16(out + 14, r.message);
    StoreLE32(out + 16, r.keyCode);
    StoreLE32(out + 20, r.keyFlags);
}

ORV_RemoteControlStatus ORV_ReadRemoteControlRecord(const unsigned char* data, size_t length)
{
    // Short input overlays an empty record. Five bytes, for example, set x and the low byte of y,
    // and kind stays 2; without the preset it would read as kind 0.
    unsigned char bytes[kRemoteControlRecordBytes] = {};
    bytes[12] = kRemoteControlNoEvent;
    if (data)
        std::memcpy(bytes, data, std::min(length, kRemoteControlRecordBytes));
    ORV_RemoteControlStatus r{};
    r.x = LoadLE32(bytes);
    r.y = LoadLE32(bytes + 4);
    r.mouseEvent = LoadLE32(bytes + 8);
    r.kind = bytes[12];
    r.reserved = bytes[13];
    r.message = LoadLE16(bytes + 14);
    r.keyCode = LoadLE32(bytes + 16);
    r.keyFlags = LoadLE32(bytes + 20);
    return r;
}

CORV_RemoteControl::CORV_RemoteControl(bool sending)
    : m_sending(sending), m_socket(std::make_unique<CORV_NetworkSocket>())
{
}

CORV_RemoteControl::~CORV_RemoteControl()
{
    Stop();
}

void CORV_RemoteControl::SetDestinationAddress(const char* address)
{
    if (address)
        m_destinationAddress = address;
}

void CORV_RemoteControl::SetLocalAddress(const char* address)
{
    if (address)
        m_localAddress = address;
}

std::string CORV_RemoteControl::GetPinnedAddress()
{
    CORV_AutoLock guard(&m_pinLock);
    return m_pinnedAddress;
}

bool CORV_RemoteControl::initSocket()
{
    m_socket->CloseSocket();
    // Only a sender needs a valid destination; a receiver may leave its local address empty and
    // bind to the wildcard below.
    if (m_sending && !CORV_NetworkSocket::IsValidAddress(m_destinationAddress.c_str()))
        return false;
    const std::string& address = m_sending ? m_destinationAddress : m_localAddress;
    const bool ipv6 = address.find(':') != std::string::npos;
    if (!m_socket->CreateSocket(ipv6)) {
        m_socket->CloseSocket();
        return false;
    }
    m_socket->SetReuseAddress();
    if (m_sending)
        return true;
    const char* bind = m_localAddress.empty() ? (ipv6 ? "::" : "0.0.0.0") : m_localAddress.c_str();
    if (m_socket->Bind(bind, m_port) != CORV_NetworkSocket::kOk) {
        m_socket->CloseSocket();
        return false;
    }
    return true;
}

bool CORV_RemoteControl::Run()
{
    {
        // Forgets the previous viewer before the worker starts, so the first address of the new
        // run can be pinned.
        CORV_AutoLock guard(&m_pinLock);
        m_pinnedAddress.clear();
    }
    if (m_factory) {
        // A receiver claims the tunnel port here; a sender asks for port 0 and names m_port in
        // each Send.
        m_stack = m_factory->AddSocketStack(m_sending ? 0 : m_port);
        if (m_stack && !m_sending)
            m_receiveEvent = m_stack->GetHandle();
    } else if (!initSocket()) {
        return false;
    }
    if (m_sending)
        return true;
    return CORV_MediaThread::Run();
}

bool CORV_RemoteControl::Stop()
{
    if (m_stack) {
        // Wakes a worker waiting in MediaThread, so that the join need not sit out the 500 ms
        // wait.
        if (m_receiveEvent)
            m_receiveEvent->Set();
        // The join comes before the release and the resets: MediaThread uses m_stack and
        // m_receiveEvent without a lock.
        CORV_MediaThread::Stop();
        if (m_factory)
            m_factory->ReleaseSocketStack(m_stack);
        m_stack.reset();
        m_receiveEvent.reset();
    } else {
        CORV_MediaThread::Stop();
        m_socket->CloseSocket();
    }
    return true;
}

bool CORV_RemoteControl::SendRemoteControlEvent(const ORV_RemoteControlStatus* record)
{
    if (!record)
        return false;
    unsigned char bytes[kRemoteControlRecordBytes];
    ORV_WriteRemoteControlRecord(*record, bytes);
    if (m_factory) {
        return m_stack && m_stack->Send(bytes, kRemoteControlRecordBytes, m_port) > 0;
    }
    return m_socket->SendTo(m_destinationAddress.c_str(), m_port, bytes, kRemoteControlRecordBytes) > 0;
}

int CORV_RemoteControl::receiveUdp(unsigned char* buffer)
{
    std::string from;
    unsigned short fromPort = 0;
    // The socket reports an empty datagram as a failure without recording
    // an error: anyone could otherwise end the thread with one.
    const std::string errorBefore = m_socket->GetLastErrorAsString();
    const int n = m_socket->ReceiveFrom(from, fromPort, buffer, kRemoteControlRecordBytes, kSocketWaitMs);
    if (n < 0)
        return m_socket->GetLastErrorAsString() == errorBefore ? 0 : n;
    if (n == 0)
        return 0;
    // A datagram from another address counts as none: it is dropped and the worker keeps running.
    return AdmitSender(from) ? n : 0;
}

bool CORV_RemoteControl::AdmitSender(const std::string& address)
{
    CORV_AutoLock guard(&m_pinLock);
    // An empty pin takes this address, so the comparison below holds for the first caller and,
    // from then on, for that address alone.
    if (m_pinnedAddress.empty())
        m_pinnedAddress = address;
    return address == m_pinnedAddress;
}

int CORV_RemoteControl::MediaThread()
{
    unsigned char buffer[kRemoteControlRecordBytes] = {};
    int n = 0;
    if (m_stack) {
        if (!m_receiveEvent || !m_receiveEvent->Wait(kStackWaitMs))
            return 0;
        n = m_stack->Receive(buffer, kRemoteControlRecordBytes);
    } else {
        n = receiveUdp(buffer);
    }
    // Zero means a quiet or ignored pass and keeps the loop going; a negative count ends the
    // worker.
    if (n < 0)
        return kStopWorker;
    if (n > 0 && m_sink)
        m_sink->OnRemoteControlEvent(ORV_ReadRemoteControlRecord(buffer, static_cast<size_t>(n)));
    return 0;
}
