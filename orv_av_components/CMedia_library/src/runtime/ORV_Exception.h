// The engine's exceptions: where they were thrown, a module name, an optional
// code and a text. Catchers take ORV_BaseException by reference and report it
// in one of the three text forms below; the subclasses differ only by their
// module name.
#pragma once

#include <string>

class ORV_BaseException {
public:
    ORV_BaseException(const char* file, unsigned int line);
    ORV_BaseException(const ORV_BaseException&) = default;
    ORV_BaseException& operator=(const ORV_BaseException&) = default;

    unsigned int line;
    int code = 0;
    std::string file;
    std::string module = "ORV_Exception";
    std::string message;

protected:
    ORV_BaseException(const char* file, unsigned int line, const char* module, const char* text,
                      int code);
};

// Throws `type` with the throw statement's file and line.
#define ORV_THROW(type, ...) throw type(__FILE__, __LINE__, __VA_ARGS__)

#define ORV_EXCEPTION_CLASS(name, moduleName)                                                  \
    class name : public ORV_BaseException {                                                    \
    public:                                                                                    \
        name(const char* file, unsigned int line, const char* text)                            \
            : ORV_BaseException(file, line, moduleName, text, 0) {}                            \
    }
#define ORV_EXCEPTION_CLASS_WITH_CODE(name, moduleName)                                        \
    class name : public ORV_BaseException {                                                    \
    public:                                                                                    \
        name(const char* file, unsigned int line, const char* text, int code)                  \
            : ORV_BaseException(file, line, moduleName, text, code) {}                         \
    }

ORV_EXCEPTION_CLASS(exc_ORVNetwork, "ORVNetwork");
ORV_EXCEPTION_CLASS(exc_ORVTunnel, "ORVTunnel");
ORV_EXCEPTION_CLASS_WITH_CODE(exc_CORV_TunnelSocket, "CORV_TunnelSocket");
ORV_EXCEPTION_CLASS_WITH_CODE(exc_ORVTunnelStackBuffer, "ORVTunnelStackBuffer");
ORV_EXCEPTION_CLASS_WITH_CODE(exc_CORV_JVConnection, "CORV_JVConnection");
ORV_EXCEPTION_CLASS(exc_FileSender, "FileSender");
ORV_EXCEPTION_CLASS(exc_FileSenderAns, "FileSenderAns");
ORV_EXCEPTION_CLASS(exc_FileReceiver, "FileReceiver");
ORV_EXCEPTION_CLASS(exc_SessionTool, "SessionTool");

#undef ORV_EXCEPTION_CLASS
#undef ORV_EXCEPTION_CLASS_WITH_CODE

// Media session form: prefix ("Exception : ", or "[500] Exception : " for the
// DataCast starts), then module, message, file and line, each on its own line.
std::string ORV_FormatSessionError(const ORV_BaseException& e, const char* prefix = "Exception : ");
// What the media session reports for anything that is not an ORV_BaseException.
inline constexpr const char* kORV_UnknownSessionError = "ORV Unknown exception_msg.\n";
// Tunnel form: "Exception : <message>", "File : <file>", "Line : <line>".
std::string ORV_FormatTunnelError(const ORV_BaseException& e);
// Recording-tool form "%s\n%s\n%s(%d)\n0x%08X", at most 1023 characters.
std::string ORV_FormatToolError(const ORV_BaseException& e);
inline constexpr const char* kORV_UnknownToolError = "ORV Unknown exception";
