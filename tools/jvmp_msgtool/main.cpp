// jvmp_msgtool: reads and writes the bodies of the registered message classes
// and the texts of the message records, for tests and developers.
//
//   jvmp_msgtool list                  every type id with its class, and every record
//   jvmp_msgtool decode <type|record>  body on standard input, fields as JSON out
//   jvmp_msgtool encode <type|record>  JSON fields on standard input, body out
//
// <type> is a type id in decimal; <record> a record's name.  `encode` starts
// from the defaults and sets the fields the JSON object names.  The list
// messages carry their records under "Elements" (an array of field objects),
// the passive leave its record under "PasvUser".
//
// A body or text that does not decode, or fields that do not encode, print
// {"code": <orv_exception code, or null>, "error": <text>, "exception": <kind>}
// and exit with 1; a bad command line or bad JSON exits with 2.
#include "field_json.h"

#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ENTER_PASV.h"
#include "TMessageM2M_LEAVE_PASV.h"
#include "TMessageM2M_REM_DELEGATE.h"
#include "message_registry.h"
#include "message_serializer_operator.h"
#include "msg_cond_agent_pref.h"
#include "msg_cond_chat_sync_small.h"
#include "msg_m2m_delegate_element.h"
#include "msg_m2m_enter_element_4.h"
#include "msg_m2m_gw_templ_element.h"
#include "msg_m2m_socoex_req_layout.h"
#include "msg_m2m_suser_fep.h"
#include "msg_m2m_sync_user.h"
#include "orv_exception.h"

#include <charconv>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

using msgtool::json;
using msgtool::usage_error;
using MessageSerializerOperator::MSG_DEL;

// The serializer a message class or record keeps to itself.  A pointer to a
// protected member may be formed through a derived class; nothing is built.
struct message_access : TM2MMessageSpecialized {
    static message_serializer& of(TM2MMessageSpecialized& message) { return message.*(&message_access::serializer); }
};

template <class Record>
struct record_access : Record {
    static message_serializer& of(Record& record) { return record.*(&record_access::codec_); }
};

// How the tool reads and writes one record kind: its text with the separator
// of the message that carries it.
template <class Record>
struct record_form {
    std::function<void(Record&, const std::string&)> decode;
    std::function<std::string(const Record&)> encode;
};

template <class Record>
record_form<Record> plain_form()
{
    return {[](Record& r, const std::string& text) { r = Record(text); },
            [](const Record& r) { return r.Encode(); }};
}

template <class Record>
record_form<Record> separated_form(std::string separator)
{
    return {[separator](Record& r, const std::string& text) { r.Decode(text, separator); },
            [separator](const Record& r) { return r.Encode(separator); }};
}

template <class Record>
json record_to_json(Record& record)
{
    return msgtool::fields_to_json(record_access<Record>::of(record));
}

template <class Record>
Record record_from_json(const json& fields)
{
    Record record;
    msgtool::fields_from_json(record_access<Record>::of(record), fields);
    return record;
}

// One thing the tool reads and writes.
class subject {
public:
    virtual ~subject() = default;
    virtual void decode(const std::string& text) = 0;
    virtual std::string encode() const = 0;
    virtual json to_json() = 0;
    virtual void from_json(const json& fields) = 0;
};

template <class Record>
class record_subject : public subject {
public:
    explicit record_subject(record_form<Record> form) : form_(std::move(form)) {}
    void decode(const std::string& text) override { form_.decode(record_, text); }
    std::string encode() const override { return form_.encode(record_); }
    json to_json() override { return record_to_json(record_); }
    void from_json(const json& fields) override { record_ = record_from_json<Record>(fields); }

private:
    record_form<Record> form_;
    Record record_;
};

// The records a list message keeps outside its codec, under "Elements".
template <class Message, class Record>
struct list_fields {
    static json to_json(Message& message)
    {
        json items = json::array();
        for (Record record : message.Elements())
            items.push_back(record_to_json(record));
        return json{{"Elements", items}};
    }
    static void from_json(Message& message, const json& fields)
    {
        if (!fields.is_object())
            throw usage_error("the fields are a JSON object");
        for (const auto& [name, value] : fields.items()) {
            if (name != "Elements" || !value.is_array())
                throw usage_error("a list message takes only \"Elements\", an array of field objects");
            message.Elements.clear();
            for (const json& item : value)
                message.Elements.push_back(record_from_json<Record>(item));
        }
    }
};

class message_subject : public subject {
public:
    explicit message_subject(const orv::messages::message_class& entry) : entry_(entry), message_(entry.make()) {}

    // Through the class's constructor from a body, as a receiver builds it.
    void decode(const std::string& text) override { message_ = entry_.decode(text); }
    std::string encode() const override { return message_->Encode(); }

    json to_json() override
    {
        if (auto* m = dynamic_cast<TMessageM2M_ENTER_4*>(message_.get()))
            return list_fields<TMessageM2M_ENTER_4, msg_m2m_enter_element_4>::to_json(*m);
        if (auto* m = dynamic_cast<TMessageM2M_ENTER_PASV*>(message_.get()))
            return list_fields<TMessageM2M_ENTER_PASV, msg_m2m_suser_fep>::to_json(*m);
        if (auto* m = dynamic_cast<TMessageM2M_REM_DELEGATE*>(message_.get()))
            return list_fields<TMessageM2M_REM_DELEGATE, msg_m2m_delegate_element>::to_json(*m);
        if (auto* m = dynamic_cast<TMessageM2M_LEAVE_PASV*>(message_.get())) {
            msg_m2m_suser_fep record = m->PasvUser();
            return json{{"PasvUser", record_to_json(record)}};
        }
        return msgtool::fields_to_json(message_access::of(*message_));
    }

    void from_json(const json& fields) override
    {
        if (auto* m = dynamic_cast<TMessageM2M_ENTER_4*>(message_.get()))
            return list_fields<TMessageM2M_ENTER_4, msg_m2m_enter_element_4>::from_json(*m, fields);
        if (auto* m = dynamic_cast<TMessageM2M_ENTER_PASV*>(message_.get()))
            return list_fields<TMessageM2M_ENTER_PASV, msg_m2m_suser_fep>::from_json(*m, fields);
        if (auto* m = dynamic_cast<TMessageM2M_REM_DELEGATE*>(message_.get()))
            return list_fields<TMessageM2M_REM_DELEGATE, msg_m2m_delegate_element>::from_json(*m, fields);
        if (auto* m = dynamic_cast<TMessageM2M_LEAVE_PASV*>(message_.get())) {
            if (!fields.is_object() || fields.size() > 1 || (fields.size() == 1 && !fields.contains("PasvUser")))
                throw usage_error("the passive leave takes only \"PasvUser\", a field object");
            if (fields.contains("PasvUser"))
                m->PasvUser = record_from_json<msg_m2m_suser_fep>(fields.at("PasvUser"));
            return;
        }
        msgtool::fields_from_json(message_access::of(*message_), fields);
    }

private:
    const orv::messages::message_class& entry_;
    std::unique_ptr<TM2MMessageSpecialized> message_;
};

struct record_kind {
    const char* name;
    std::unique_ptr<subject> (*make)();
};

template <class Record>
std::unique_ptr<subject> plain_record()
{
    return std::make_unique<record_subject<Record>>(plain_form<Record>());
}

// The record texts as the messages that carry them write them.
const record_kind kRecords[] = {
    {"msg_cond_agent_pref",
     [] { return std::unique_ptr<subject>(std::make_unique<record_subject<msg_cond_agent_pref>>(
              separated_form<msg_cond_agent_pref>("~"))); }},
    {"msg_cond_chat_sync_small", &plain_record<msg_cond_chat_sync_small>},
    {"msg_m2m_delegate_element", &plain_record<msg_m2m_delegate_element>},
    {"msg_m2m_enter_element_4", &plain_record<msg_m2m_enter_element_4>},
    {"msg_m2m_gw_templ_element", &plain_record<msg_m2m_gw_templ_element>},
    {"msg_m2m_socoex_req_layout", &plain_record<msg_m2m_socoex_req_layout>},
    {"msg_m2m_suser_fep",
     [] { return std::unique_ptr<subject>(std::make_unique<record_subject<msg_m2m_suser_fep>>(
              separated_form<msg_m2m_suser_fep>(MSG_DEL))); }},
    {"msg_m2m_sync_user",  // the plain form: the name travels as it is
     [] {
         record_form<msg_m2m_sync_user> form{
             [](msg_m2m_sync_user& r, const std::string& text) { r.Decode(text, false); },
             [](const msg_m2m_sync_user& r) { return r.Encode(false); }};
         return std::unique_ptr<subject>(std::make_unique<record_subject<msg_m2m_sync_user>>(std::move(form)));
     }},
};

std::unique_ptr<subject> find_subject(const std::string& which)
{
    int id = 0;
    const auto [end, error] = std::from_chars(which.data(), which.data() + which.size(), id);
    if (error == std::errc() && end == which.data() + which.size()) {
        if (const orv::messages::message_class* entry = orv::messages::find_message_class(id))
            return std::make_unique<message_subject>(*entry);
        throw usage_error("no message class has the type id " + which);
    }
    for (const record_kind& kind : kRecords) {
        if (which == kind.name)
            return kind.make();
    }
    throw usage_error("no message class or record is called " + which);
}

std::string read_all(std::istream& in)
{
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json list_all()
{
    json classes = json::array();
    for (const orv::messages::message_class& entry : orv::messages::message_classes())
        classes.push_back(json{{"type_id", entry.type_id}, {"class", entry.class_name}});
    json records = json::array();
    for (const record_kind& kind : kRecords)
        records.push_back(kind.name);
    return json{{"classes", classes}, {"records", records}};
}

int failure(const std::exception& e, const json& code, const char* kind)
{
    std::cout << json{{"code", code}, {"error", msgtool::text_to_json(e.what())}, {"exception", kind}}.dump() << '\n';
    return 1;
}

int run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) {
        std::cout << list_all().dump(2) << '\n';
        return 0;
    }
    if ((command != "decode" && command != "encode") || argc != 3) {
        std::cerr << "usage: jvmp_msgtool list | decode <type|record> | encode <type|record>\n";
        return 2;
    }
    std::unique_ptr<subject> target = find_subject(argv[2]);
    const std::string input = read_all(std::cin);
    try {
        if (command == "decode") {
            target->decode(input);
            std::cout << target->to_json().dump() << '\n';
        } else {
            json fields;
            try {
                fields = json::parse(input);
            } catch (const json::exception& e) {
                throw usage_error(std::string("bad JSON: ") + e.what());
            }
            target->from_json(fields);
            std::cout << target->encode();
        }
    } catch (const usage_error&) {
        throw;
    } catch (const orv_exception& e) {
        return failure(e, e.code(), "orv_exception");
    } catch (const std::invalid_argument& e) {
        return failure(e, nullptr, "invalid_argument");
    } catch (const std::out_of_range& e) {
        return failure(e, nullptr, "out_of_range");
    } catch (const std::bad_variant_access& e) {
        return failure(e, nullptr, "bad_variant_access");
    } catch (const std::bad_alloc& e) {
        return failure(e, nullptr, "bad_alloc");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "jvmp_msgtool: " << e.what() << '\n';
        return 2;
    }
}
