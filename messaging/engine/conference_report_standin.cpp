// STAND-IN: the conference report belongs to the conference features, which
// are being built beside the engine; until they are merged the information
// answer carries an empty report.  This file goes away with that merge.
#include "core_engine.h"

std::string TCoreEngine::GetInfo() const
{
    return std::string();
}
