// A copy of the configuration's values that is taken again only after the
// configuration changed, so that paths running every few milliseconds read
// their settings without building strings or maps. Not locked: each user
// guards its copy with a lock of its own.
#pragma once

#include "ORV_Configuration.h"

#include <cstdint>

class CORV_ConfigCache {
public:
    const ORV_ConfigValues& Get(CORV_Configuration& configuration)
    {
        // The change count first: values copied after it are at least as new.
        const uint64_t generation = configuration.Generation();
        if (!m_valid || generation != m_generation) {
            m_values = configuration.GetValues();
            m_generation = generation;
            m_valid = true;
        }
        return m_values;
    }

private:
    ORV_ConfigValues m_values;
    uint64_t m_generation = 0;
    bool m_valid = false;
};
