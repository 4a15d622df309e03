// The media tunnel as DataCast sees it, for the tests of the sender, the
// receiver and the endpoint's DataCast starts.
#pragma once

#include "SocketStack.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::test {

// The media tunnel's part that DataCast uses: a stack per port; what a stack
// sends to a port lands in the receive queue of that port's stack, and is
// recorded.
class Stacks : public IORV_SocketStackFactory {
public:
    // Keeps a reference to its owner, so the Stacks must outlive every stack it handed out. Its
    // queue has a lock of its own, apart from the owner's map lock.
    class Stack : public IORV_SocketStack {
    public:
        explicit Stack(Stacks& owner) : m_owner(owner) {}
        int Receive(unsigned char* buffer, unsigned size) override
        {
            std::lock_guard guard(m_lock);
            if (m_queue.empty())
                return 0;
            std::string d = std::move(m_queue.front());
            m_queue.pop_front();
            // Reset happens under the same lock as the Set in Put, and only when the queue has run
            // dry. The event therefore stays set while datagrams wait, and a Put cannot have its
            // signal wiped.
            if (m_queue.empty())
                m_event->Reset();
            // The datagram has already left the queue, so one larger than the buffer is lost whole
            // and looks like an empty queue to the caller.
            if (d.size() > size)
                return 0;
            std::memcpy(buffer, d.data(), d.size());
            return int(d.size());
        }
        int Send(const unsigned char* data, unsigned len, unsigned short port) override
        {
            m_owner.deliver(std::string(reinterpret_cast<const char*>(data), len), port);
            return int(len);
        }
        std::shared_ptr<CORV_Event> GetHandle() override { return m_event; }
        bool GetEnableLoopback() override { return false; }
        void SetEnableLoopback(bool) override {}
        bool IsSendFull() override { return false; }
        bool IsReceiveFull() override { return false; }
        void Put(std::string d)
        {
            std::lock_guard guard(m_lock);
            m_queue.push_back(std::move(d));
            m_event->Set();
        }

    private:
        Stacks& m_owner;
        std::mutex m_lock;
        std::deque<std::string> m_queue;
        std::shared_ptr<CORV_Event> m_event = std::make_shared<CORV_Event>(true);
    };

    std::shared_ptr<IORV_SocketStack> AddSocketStack(unsigned short port) override
    {
        std::lock_guard guard(m_lock);
        auto stack = std::make_shared<Stack>(*this);
        // A stack added with port 0 is not registered: it can send, but no delivery reaches it.
        // Adding a port a second time replaces the earlier stack in the map.
        if (port != 0)
            m_ports[port] = stack;
        return stack;
    }
    void ReleaseSocketStack(std::shared_ptr<IORV_SocketStack> stack) override
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_ports, [&](auto& p) { return p.second == stack; });
        ++released;
    }
    std::vector<std::pair<unsigned short, std::string>> Sent()
    {
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    // Called with each datagram sent; may answer through Put.
    std::function<void(unsigned short, const std::string&)> onSend;
    void Put(unsigned short port, std::string d)
    {
        // The shared pointer is copied under the map lock and used after it is released. A stack
        // released meanwhile stays alive for the Put, and the two locks are not held together.
        std::shared_ptr<Stack> stack;
        {
            std::lock_guard guard(m_lock);
            if (auto it = m_ports.find(port); it != m_ports.end())
                stack = it->second;
        }
        if (stack)
            stack->Put(std::move(d));
    }
    std::atomic<int> released{0};

private:
    void deliver(std::string d, unsigned short port)
    {
        {
            std::lock_guard guard(m_lock);
            // Recorded before onSend runs, so the callback finds this datagram in Sent. The lock
            // is dropped first because onSend may call Put or Sent, which take the same
            // non-recursive mutex.
            m_sent.emplace_back(port, d);
        }
        if (onSend)
            onSend(port, d);
        Put(port, std::move(d));
    }
    std::mutex m_lock;
    std::map<unsigned short, std::shared_ptr<Stack>> m_ports;
    std::vector<std::pair<unsigned short, std::string>> m_sent;
};

} // namespace orv::test
