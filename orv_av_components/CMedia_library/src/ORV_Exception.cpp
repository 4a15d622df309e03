#include "ORV_Exception.h"

#include <cstdio>
#include <cstring>

namespace {

// The raising file by its path from the source root. The compiler maps
// absolute source paths to that form; a build folder inside the source tree
// compiles by paths relative to itself ("../orv_av_components/..."), whose
// leading steps up are dropped here.
const char* SourcePath(const char* file)
{
    if (!file)
        return "";
    while (std::strncmp(file, "../", 3) == 0)
        file += 3;
    return file;
}

} // namespace

ORV_BaseException::ORV_BaseException(const char* file, unsigned int line)
    : line(line), file(SourcePath(file))
{
}

ORV_BaseException::ORV_BaseException(const char* file, unsigned int line, const char* module,
                                     const char* text, int code)
    : line(line), code(code), file(SourcePath(file)), module(module), message(text ? text : "")
{
}

std::string ORV_FormatSessionError(const ORV_BaseException& e, const char* prefix)
{
    return std::string(prefix) + e.module + "\n" + e.message + "\n" + e.file + "\n" +
           std::to_string(e.line) + "\n";
}

std::string ORV_FormatTunnelError(const ORV_BaseException& e)
{
    return "Exception : " + e.message + "\nFile : " + e.file + "\nLine : " +
           std::to_string(e.line) + "\n";
}

std::string ORV_FormatToolError(const ORV_BaseException& e)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s\n%s\n%s(%d)\n0x%08X", e.message.c_str(), e.module.c_str(),
                  e.file.c_str(), static_cast<int>(e.line), static_cast<unsigned int>(e.code));
    return text;
}
