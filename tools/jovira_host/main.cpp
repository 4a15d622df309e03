// jovira_host [--library PATH] [--dump DIR] [--quiet-render] [--inject-remote-control]
//             SCRIPT|-
//
// Runs a script of host commands against libjovira.so; see README.md.
#include "host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#ifndef JOVIRA_DEFAULT_LIBRARY
// Applies when --library is not given; the build may define another path.
#define JOVIRA_DEFAULT_LIBRARY "libjovira.so"
#endif

namespace {

// Returns the exit status, 2, which main also uses when the script cannot be opened or the library
// cannot be loaded.
int Usage()
{
    std::fprintf(stderr, "usage: jovira_host [--library PATH] [--dump DIR] [--quiet-render] "
                         "[--inject-remote-control] SCRIPT|-\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string library = JOVIRA_DEFAULT_LIBRARY;
    std::string script;
    jovira_host::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails the i + 1 test, matches no later
        // branch because of its dash, and so ends in Usage. A second script name ends there too.
        if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "--dump" && i + 1 < argc)
            options.dumpDir = argv[++i];
        else if (arg == "--quiet-render")
            options.quietRender = true;
        else if (arg == "--inject-remote-control")
            options.injectRemoteControl = true;
        else if (script.empty() && (arg == "-" || arg[0] != '-'))
            script = arg;
        else
            return Usage();
    }
    if (script.empty())
        return Usage();
    // Declared outside the branch so that the stream stays open while Run reads from it.
    std::ifstream file;
    if (script != "-") {
        file.open(script);
        if (!file) {
            std::fprintf(stderr, "jovira_host: cannot open %s\n", script.c_str());
            return 2;
        }
    }
    // Declared before the host, so it is destroyed after it.
    jovira_host::JoviraExports exports;
    if (!exports.Load(library)) {
        std::fprintf(stderr, "jovira_host: %s\n", exports.error().c_str());
        return 2;
    }
    // The host unloads the library when it ends.
    jovira_host::Host host(exports, options);
    return host.Run(script == "-" ? std::cin : file);
}
