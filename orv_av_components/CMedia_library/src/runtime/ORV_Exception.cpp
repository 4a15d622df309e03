#include "ORV_Exception.h"

#include <cstdio>
#include <string_view>

namespace {

// The raising file by its path from the source root, whatever the build
// called the root: an absolute path on the build machine, or a path relative
// to the build folder ("../", as ccache rewrites it). The name this file was
// compiled under shows the build's form of the root; a file compiled in
// another form (a shared compiler cache) loses its leading steps up.
std::string SourcePath(const char* file)
{
    if (!file)
        return {};
    constexpr std::string_view kThisFile = "orv_av_components/CMedia_library/src/runtime/ORV_Exception.cpp";
    constexpr std::string_view kCompiledAs = __FILE__;
    static_assert(kCompiledAs.ends_with(kThisFile), "kThisFile must name this file from the source root");
    std::string_view path = file;
    const std::string_view root = kCompiledAs.substr(0, kCompiledAs.size() - kThisFile.size());
    if (!root.empty() && path.starts_with(root))
        path.remove_prefix(root.size());
    while (path.starts_with("../"))
        path.remove_prefix(3);
    return std::string(path);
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
