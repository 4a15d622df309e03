// meeting_host: one participant of a meeting on this machine; see README.md.
#include "meeting.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef JOVIRA_DEFAULT_LIBRARY
#define JOVIRA_DEFAULT_LIBRARY "libjovira.so"
#endif

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: meeting_host --server HOST:PORT --user NAME --password TEXT [--conference NAME]\n"
                 "       [--certificates DIR] [--mode udp|proxy] [--proxy HOST:PORT] [--set KEY=VALUE]...\n"
                 "       [--participants N] [--seconds S] [--tone HZ] --speaker NAME [--record FILE]\n"
                 "       [--share AT,FOR] [--give-control NAME] [--library PATH]\n");
    return 2;
}

bool SplitAddress(const std::string& text, std::string& host, int& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    port = std::atoi(text.c_str() + colon + 1);
    return port > 0 && port < 65536;
}

} // namespace

int main(int argc, char** argv)
{
    meeting_host::MeetingOptions o;
    o.library = JOVIRA_DEFAULT_LIBRARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (arg == "--server") {
            if (!SplitAddress(value, o.server, o.port))
                return Usage();
        } else if (arg == "--proxy") {
            if (!SplitAddress(value, o.proxyAddress, o.proxyPort))
                return Usage();
        } else if (arg == "--mode") {
            if (value != "udp" && value != "proxy")
                return Usage();
            o.connectionMode = value == "udp" ? 0 : 2;
        } else if (arg == "--user") {
            o.user = value;
        } else if (arg == "--password") {
            o.password = value;
        } else if (arg == "--conference") {
            o.conference = value;
        } else if (arg == "--certificates") {
            o.certificates = value;
        } else if (arg == "--set") {
            o.extraProperties.push_back(value);
        } else if (arg == "--participants") {
            o.participants = std::atoi(value.c_str());
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value.c_str());
        } else if (arg == "--tone") {
            o.toneHz = std::atof(value.c_str());
        } else if (arg == "--speaker") {
            o.speaker = value;
        } else if (arg == "--record") {
            o.recording = value;
        } else if (arg == "--share") {
            if (std::sscanf(value.c_str(), "%lf,%lf", &o.shareAt, &o.shareFor) != 2)
                return Usage();
        } else if (arg == "--give-control") {
            o.giveControl = value;
        } else if (arg == "--library") {
            o.library = value;
        } else {
            return Usage();
        }
    }
    if (o.port == 0 || o.user.empty() || o.speaker.empty() || (o.connectionMode == 2 && o.proxyPort == 0))
        return Usage();
    jovira_host::JoviraExports exports;
    if (!exports.Load(o.library)) {
        std::fprintf(stderr, "meeting_host: %s\n", exports.error().c_str());
        return 2;
    }
    meeting_host::MeetingHost host(exports, o);
    return host.Run();
}
