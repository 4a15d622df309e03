// A clock for workers under test: it moves only when a worker waits or
// sleeps on it, by the whole time asked, or when a test makes it jump, so
// pacing is judged without wall-clock time.
#pragma once

#include "ORV_Wait.h"

namespace orv::test {

class SteppedClock : public CORV_Clock {
public:
    long long Now() override { return now; }
    bool Wait(CORV_Event& event, long long ms) override
    {
        now += ms;
        return event.Wait(0);
    }
    void Sleep(long long ms) override { now += ms; }
    long long now = 1000000;
};

} // namespace orv::test
