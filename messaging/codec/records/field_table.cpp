/*
 * Combines the shared separator and escape constants with a caller's field count and extended
 * flag.
 */
#include "field_table.h"

namespace orv::fields {

shape standard_shape(int positional_count, bool extended_allowed)
{
    using namespace MessageSerializerOperator;
    // The order must match shape's members, as swapped strings would still compile.
    return shape{positional_count,
                 extended_allowed,
                 true,
                 {MSG_SEP, MSG_DEL, MSG_ALT, MSG_ALT2},
                 MSG_QST,
                 MSG_EQU,
                 {MSG_ESC_SEP, MSG_ESC_DEL, MSG_ESC_ALT, MSG_ESC_ALT2},
                 MSG_ESC_QST,
                 MSG_ESC_EQU};
}

}  // namespace orv::fields
