// The values sealed into jvmp_secrets_test, read from the settings file the
// build sealed them from.
#pragma once

#include "crypto_test_support.h"

#include <map>

namespace orv::test {

inline std::map<std::string, std::string> testSecrets()
{
    std::ifstream in(env("ORV_SOURCE_DIR") + "/messaging/tests/crypto_test_secrets.conf");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (values.size() != 5)
        throw std::runtime_error("crypto_test_secrets.conf must set five secrets");
    return values;
}

} // namespace orv::test
