// The state of a tunnel part (the tunnel, its TCP transport) as one atomic
// value that changes in one place: a table says which moves are allowed, and
// each move is logged once through the part's listener. A move the table
// does not allow is refused and logged as such, so a wrong caller shows.
#pragma once

#include "TunnelEvents.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

template <typename State, std::size_t N>
struct ORV_StateTable
{
    const char* owner;                           // names the part in the log
    std::array<const char*, N> names;            // by the state's value
    std::array<std::array<bool, N>, N> allowed;  // [from][to]
};

template <typename State, std::size_t N>
class CORV_StateMachine
{
public:
    CORV_StateMachine(const ORV_StateTable<State, N>& table, State initial) : m_table(table), m_state(initial) {}

    State Get() const { return m_state.load(); }

    // Moves to `to` when the table allows the move from the current state
    // and, when `from` is given, only from that state (a test-and-set: of
    // threads racing for the same move exactly one makes it). False, with
    // nothing changed, when the state was not `from` or the move is refused.
    // The log line is a callback to the listener: call this with no lock held.
    bool Change(State to, IORV_TunnelEvents* log, std::optional<State> from = std::nullopt)
    {
        State current = from ? *from : m_state.load();
        for (;;) {
            if (!allowed(current, to)) {
                report(log, "refused state change", current, to);
                return false;
            }
            if (m_state.compare_exchange_weak(current, to))
                break;
            if (from && current != *from)
                return false;
        }
        report(log, "state", current, to);
        return true;
    }

private:
    bool allowed(State from, State to) const
    {
        const auto f = std::size_t(from);
        const auto t = std::size_t(to);
        return f < N && t < N && m_table.allowed[f][t];
    }

    void report(IORV_TunnelEvents* log, const char* what, State from, State to) const
    {
        if (!log)
            return;
        const std::string text = std::string(m_table.owner) + " : " + what + " " + name(from) + " -> " + name(to);
        log->OnLog(text.c_str());
    }

    const char* name(State s) const { return std::size_t(s) < N ? m_table.names[std::size_t(s)] : "?"; }

    const ORV_StateTable<State, N>& m_table;
    std::atomic<State> m_state;
};
