// What the connection manager uses of the HTTP-proxy negotiator. Stand-in
// until the negotiator lands in this tree: it reports a generic error.
#pragma once

#include "talk.h"

#include <functional>
#include <string>

// Holds the endpoints and credentials of a proxy connection and hands the outcome of a negotiation
// to one registered handler. The handler has to be set before Negotiation or Continue is called,
// since without one the result is dropped.
class TwspSocket;

class TwspProxy {
public:
    TwspProxy(TwspSocket* socket, const std::string& proxyHost, int proxyPort,
              const std::string& targetHost, int targetPort, const std::string& user,
              const std::string& password)
        : socket_(socket), proxyHost_(proxyHost), proxyPort_(proxyPort), targetHost_(targetHost),
          targetPort_(targetPort), user_(user), password_(password)
    {
    }
    virtual ~TwspProxy()
    {
        FOnLog = nullptr;
        FOnResult = nullptr;
    }

    // The packet is copied into the callback, but target is kept as a bare pointer and must
    // outlive it. A second call replaces the earlier handler.
    template <class T>
    void SetOnResultEvent(void (T::*handler)(int, const std::string&, const TwspTXPacket&), T* target,
                          const TwspTXPacket& packet)
    {
        FOnResult = [handler, target, packet](int code, const std::string& text) {
            (target->*handler)(code, text, packet);
        };
    }

    // The handler runs inside this call, before it returns, with code 1 and an empty text.
    void Negotiation()
    {
        if (FOnResult)
            FOnResult(1, std::string());
    }
    void Continue() { Negotiation(); }

    std::function<void(const std::string&, const std::string&, int)> FOnLog;
    std::function<void(int, const std::string&)> FOnResult;

private:
    // Not owned: the destructor leaves the socket alone.
    TwspSocket* socket_;
    std::string proxyHost_;
    int proxyPort_;
    std::string targetHost_;
    int targetPort_;
    std::string user_;
    std::string password_;
};
