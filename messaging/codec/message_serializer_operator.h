// The separators of a message body and the escape token of each.
#pragma once

#include <string>

namespace MessageSerializerOperator {

// 0xA7 and 0xA3 are single raw bytes of the body text, not characters of
// any multi-byte encoding.
extern const std::string MSG_SEP;   // "$": separator 0, between the elements of a body
extern const std::string MSG_DEL;   // the byte 0xA7: separator 1
extern const std::string MSG_ALT;   // "~": separator 2
extern const std::string MSG_ALT2;  // the byte 0xA3: separator 3
extern const std::string MSG_QST;   // "?": between the name=value pairs of the named part
extern const std::string MSG_EQU;   // "=": between a name and its value; also an empty list
extern const std::string MSG_PRC;   // "%": the only separator of one record kind

extern const std::string MSG_ESC_SEP;
extern const std::string MSG_ESC_DEL;
extern const std::string MSG_ESC_ALT;
extern const std::string MSG_ESC_ALT2;
extern const std::string MSG_ESC_QST;
extern const std::string MSG_ESC_EQU;
extern const std::string MSG_ESC_PRC;

}  // namespace MessageSerializerOperator
