// libjovira.so as a host sees it: its exported names, and a Python host that
// loads it with ctypes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Runs the command through the shell and collects what it writes to standard output. The status is
// the raw wait status from pclose, not an exit code: zero still means success, but an exit code of
// 1 comes back as 256. A pipe that can't be opened gives -1 and an empty output.
std::string RunCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char chunk[4096];
    std::size_t n = 0;
    // Reads to the end of the output before pclose, so the child can finish its writes. Appending
    // by count needs no terminator in the chunk.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    status = pclose(pipe);
    return output;
}

// The sanitizers' additions to the dynamic symbol table: UBSan's type checks
// make the compiler emit the type information of the standard library's
// classes in use, with the standard library's default visibility.
bool AddedBySanitizer(const std::string& name)
{
#ifdef JOVIRA_SANITIZED
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return name.rfind("_ZTISt", 0) == 0 || name.rfind("_ZTSSt", 0) == 0;
#else
    (void)name;
    return false;
#endif
}

} // namespace

TEST(libjovira, ExportsExactlyThe42EngineFunctions)
{
    const std::set<std::string> expected = {
        "ORV_AVC_SetProperties", "ORV_AVC_GetProperties", "ORV_AVC_GetPropertyAsInt",
        "ORV_AVC_GetPropertyAsFloat", "ORV_AVC_GetPropertyAsString",
        "ORV_AVC_SendTunnelExternalPacket", "ORV_AVC_SaveExternalPacket",
        "ORV_AVC_GetOutputAudioSample", "ORV_AVC_PutInputAudioSample",
        "ORV_AVC_GetOutputVideoImage", "ORV_AVC_PutInputVideoImage",
        "ORV_AVC_GetOutputScreenImage", "ORV_AVC_PutInputScreenImage",
        "ORV_AVC_SendScreenReceiverRemoteControlEvent",
        "ORV_AVC_SetOnErrorFunction", "ORV_AVC_SetOnLogFunction",
        "ORV_AVC_SetSessionToolOnStart", "ORV_AVC_SetSessionToolOnEnd",
        "ORV_AVC_SetSessionToolOnProgress", "ORV_AVC_SetSessionToolOnError",
        "ORV_AVC_SetAudioReceiverOnVAD", "ORV_AVC_SetAudioSenderOnVAD",
        "ORV_AVC_SetAudioReceiverOnRender", "ORV_AVC_SetVideoReceiverOnRender2",
        "ORV_AVC_SetVideoReceiverLightOnRender2", "ORV_AVC_SetVideoPreviewOnRender2",
        "ORV_AVC_SetScreenReceiverOnResize", "ORV_AVC_SetScreenReceiverOnRender2",
        "ORV_AVC_SetScreenSenderOnRemoteControlEvent", "ORV_AVC_SetMovieSenderOnEnd",
        "ORV_AVC_SetSessionReaderOnEnd", "ORV_AVC_SetSessionReaderOnExternalData",
        "ORV_AVC_SetDataCastSenderOnStart", "ORV_AVC_SetDataCastSenderOnProgress",
        "ORV_AVC_SetDataCastSenderOnEnd", "ORV_AVC_SetDataCastSenderOnClientEnd",
        "ORV_AVC_SetDataCastReceiverOnStart", "ORV_AVC_SetDataCastReceiverOnProgress",
        "ORV_AVC_SetDataCastReceiverOnEnd", "ORV_AVC_SetTunnelOnConnect",
        "ORV_AVC_SetTunnelOnDisconnect", "ORV_AVC_SetTunnelOnReceivePacket",
    };
    // A name listed twice would collapse in the set and lower this count.
    ASSERT_EQ(expected.size(), 42u);
    int status = 0;
    const std::string output =
        RunCommand(std::string("nm -D --defined-only ") + JOVIRA_LIBRARY + " | awk '{print $3}'", status);
    // The shell reports the status of awk, the last command of the pipeline. If nm itself fails,
    // that shows as missing names in the comparison below.
    ASSERT_EQ(status, 0) << output;
    std::set<std::string> exported;
    std::size_t start = 0;
    // Cuts the output at each newline and skips empty lines. Text after the last newline would not
    // be taken, but awk ends each record it prints with one.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start && !AddedBySanitizer(output.substr(start, end - start)))
            exported.insert(output.substr(start, end - start));
    // Set equality works both ways: an extra export fails the test just as a missing one does.
    EXPECT_EQ(exported, expected);
}

TEST(libjovira, PythonHostDrivesTheLibraryThroughCtypes)
{
    // The test environment may lack ORV_PYTHON; the configured one serves then.
    const char* python = std::getenv("ORV_PYTHON");
    if (!python)
        python = JOVIRA_PYTHON;
    int status = 0;
    // The environment text is unquoted, so the shell splits it into separate words for env.
    // Merging standard error into the output puts a Python traceback into the failure message.
    const std::string output =
        RunCommand(std::string("env ") + JOVIRA_HOST_ENVIRONMENT + " " + python + " " +
                       JOVIRA_HOST_SCRIPT + " " + JOVIRA_LIBRARY + " 2>&1",
                   status);
    EXPECT_EQ(status, 0) << output;
}
