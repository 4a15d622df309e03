// Workers whose stop came from one of their own threads (a host callback
// that stops the feature it is called from). Such a worker cannot be joined
// or deleted there; it is kept here, its threads ending by themselves, and
// deleted by the next Collect on another thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CORV_RetiredWorkers {
public:
    ~CORV_RetiredWorkers() { Collect(); }

    // `onOwnThread` answers whether the calling thread is one of the worker's.
    template <class T>
    void Retire(std::unique_ptr<T> worker, std::function<bool(T&)> onOwnThread)
    {
        std::shared_ptr<T> kept(std::move(worker));
        std::lock_guard guard(m_lock);
        m_workers.push_back({kept, [kept, onOwnThread] { return onOwnThread(*kept); }});
    }

    // Deletes the workers the calling thread does not belong to.
    void Collect()
    {
        std::vector<Retired> going;
        {
            std::lock_guard guard(m_lock);
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                if (it->onOwnThread()) {
                    ++it;
                } else {
                    going.push_back(std::move(*it));
                    it = m_workers.erase(it);
                }
            }
        }
        // Joined here, outside the lock: a worker's last callback may retire
        // another one.
        going.clear();
    }

private:
    struct Retired {
        std::shared_ptr<void> worker;
        std::function<bool()> onOwnThread;
    };
    std::mutex m_lock;
    std::vector<Retired> m_workers;
};
