/*
 * Builds a table of message classes at compile time and finds entries in it by binary search. Each
 * row of the class list becomes an id, a name and pointers to two factory templates; the table is
 * then sorted by id and checked, and both public functions hand out views of that one constant
 * array.
 */
#include "message_registry.h"

#include <algorithm>
#include <array>

#include "message_classes.h"

namespace orv::messages {
namespace {

template <class Message>
std::unique_ptr<TM2MMessageSpecialized> make_default()
{
    return std::make_unique<Message>();
}

template <class Message>
std::unique_ptr<TM2MMessageSpecialized> make_decoded(const std::string& body)
{
    return std::make_unique<Message>(body);
}

#define ORV_REGISTRY_ROW(Class) message_class{Class::type_id, #Class, &make_default<Class>, &make_decoded<Class>},

constexpr auto sorted_classes()
{
    // The array's size is deduced from the number of rows, so no count needs updating.
    std::array classes{ORV_MESSAGE_CLASSES(ORV_REGISTRY_ROW)};
    std::sort(classes.begin(), classes.end(),
              [](const message_class& a, const message_class& b) { return a.type_id < b.type_id; });
    return classes;
}

constexpr auto kClasses = sorted_classes();

constexpr bool ids_unique_and_in_range()
{
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        if (kClasses[i].type_id <= 0 || kClasses[i].type_id >= M2MMessageType::kNameCount)
            return false;
        // After sorting, equal ids are neighbours, so comparing each with its predecessor finds
        // every duplicate.
        if (i > 0 && kClasses[i - 1].type_id == kClasses[i].type_id)
            return false;
    }
    return true;
}
static_assert(ids_unique_and_in_range(), "every message class needs its own type id of the type table");

}  // namespace

const message_class* find_message_class(int type_id)
{
    auto it = std::lower_bound(kClasses.begin(), kClasses.end(), type_id,
                               [](const message_class& c, int id) { return c.type_id < id; });
    // lower_bound stops at the first id not below the wanted one, which may be a larger id.
    if (it == kClasses.end() || it->type_id != type_id)
        return nullptr;
    return &*it;
}

std::span<const message_class> message_classes()
{
    return kClasses;
}

}  // namespace orv::messages
