/*
 * Turns dotted keys into text for the current locale, with plurals and placeholders. The free t
 * functions ask the registry, which loads its current snapshot and passes the key to that
 * snapshot's translator; without a translator, a catalogue or a match, the key itself comes back.
 * A count adds a suffix to the key before the lookup, and parameters are filled in after it. A
 * locale change never alters the published translator: it switches a copy and publishes that in a
 * new snapshot.
 */
#include "i18n.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace i18n {

namespace {

constexpr std::uintmax_t kMaxCatalogueSize = 64ull * 1024 * 1024;

}  // namespace

// ---- Memory translator --------------------------------------------------------

void translators::basic::set_locale(const std::string& locale)
{
    // current_ points into the shared catalogue set. A copied translator shares that set, so the
    // pointer stays valid in the copy. An unknown locale gives null, and translate then returns
    // keys.
    auto it = catalogues_->find(locale);
    current_ = it == catalogues_->end() ? nullptr : &it->second;
}

std::string translators::basic::translate(const char* key, std::size_t length) const
{
    std::string k(key, length);
    if (current_ == nullptr)
        return k;
    auto it = current_->find(k);
    return it == current_->end() ? k : it->second;
}

// ---- File translator --------------------------------------------------------------

void translators::nlohmann_json::set_locale(const std::string& locale)
{
    // The old document goes first, so every early return below leaves none and translate answers
    // with the key.
    document_.reset();
    // The name becomes a folder name under folder_. The check lets no dot or separator through,
    // which keeps the path inside that folder.
    if (!util::is_valid_locale_name(locale))
        return;
    std::error_code ec;
    const auto sub = folder_ / locale;
    if (!std::filesystem::is_directory(sub, ec))
        return;
    auto parsed = nlohmann::json::parse(util::read_file(sub / "translation.json"), nullptr,
                                        /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (parsed.is_discarded())
        return;
    document_ = std::make_unique<nlohmann::json>(std::move(parsed));
}

std::string translators::nlohmann_json::translate(const char* key, std::size_t length) const
{
    const std::string k(key, length);
    if (!document_)
        return k;
    // Walks down one object per dotted part. For "conference.title" the first dot is at 10, so the
    // part is "conference" and the next search starts at 11. An empty part, as in "a..b", a
    // missing member or an end that is not a string gives back the whole key.
    const nlohmann::json* node = document_.get();
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = k.find('.', start);
        const std::string part = k.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || !node->is_object())
            return k;
        auto it = node->find(part);
        if (it == node->end())
            return k;
        node = &*it;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return node->is_string() ? node->get<std::string>() : k;
}

// ---- Registry --------------------------------------------------------------------

registry::registry() : snapshot_(std::make_shared<const snapshot>()) {}

registry& registry::instance()
{
    static registry r;
    return r;
}

std::shared_ptr<const registry::snapshot> registry::current() const
{
    // Never null, as the constructor stores an empty snapshot and both publishers pass a new one;
    // callers use it unchecked.
    return snapshot_.load();
}

void registry::publish(std::shared_ptr<const snapshot> next)
{
    snapshot_.store(std::move(next));
}

void registry::initialize_translator(std::shared_ptr<translator> t)
{
    // The locale may have been set before there was a translator; the snapshot kept it, and it is
    // applied here before readers can see the translator.
    auto now = current();
    t->set_locale(now->locale);
    publish(std::make_shared<const snapshot>(snapshot{now->locale, std::move(t)}));
}

std::string registry::translate(const char* key, std::size_t length) const
{
    // Holding the snapshot keeps its translator alive until the lookup ends, even if a locale
    // switch replaces it meanwhile.
    auto now = current();
    if (!now->translator)
        return std::string(key, length);
    return now->translator->translate(key, length);
}

void registry::set_locale(std::string locale)
{
    // Loading and publishing are separate steps, so writers must take turns or one change is lost;
    // lang_i18n.cpp calls this under its mutex.
    auto now = current();
    std::shared_ptr<translator> next = now->translator ? now->translator->with_locale(locale) : nullptr;
    publish(std::make_shared<const snapshot>(snapshot{std::move(locale), std::move(next)}));
}

std::string registry::get_locale() const
{
    return current()->locale;
}

// ---- Plurals and placeholders ---------------------------------------------------------

plural_category select_plural_category(std::string_view locale, unsigned long n)
{
    const std::string_view language = locale.substr(0, locale.find_first_of("-_"));
    if (language.size() == 2 && language == "ar") {
        if (n == 0)
            return plural_category::zero;
        if (n == 1)
            return plural_category::one;
        if (n == 2)
            return plural_category::two;
        // Arabic goes by the last two digits: 103 gives 3 and "few", 111 gives 11 and "many",
        // while 100, 101 and 102 fall through to "other".
        const unsigned long r = n % 100;
        if (r >= 3 && r <= 10)
            return plural_category::few;
        if (r >= 11)
            return plural_category::many;
        return plural_category::other;
    }
    if (language.size() == 2 && language == "fr")
        return n <= 1 ? plural_category::one : plural_category::other;
    return n == 1 ? plural_category::one : plural_category::other;
}

std::string_view plural_category_suffix(plural_category category)
{
    switch (category) {
    case plural_category::zero:
        return "_zero";
    case plural_category::one:
        return "_one";
    case plural_category::two:
        return "_two";
    case plural_category::few:
        return "_few";
    case plural_category::many:
        return "_many";
    default:
        return "_other";
    }
}

void interpolate(std::string& text, std::span<const param> params)
{
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string::npos)
            return;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string::npos)
            return;
        // In "Hi {{name}}!" open is 3 and close is 9, so the name is the 4 characters from 5. With
        // "Bob" the 8 characters from 3 are replaced and the search goes on at 6. The view points
        // into text and must not be used after the replace.
        const std::string_view name(text.data() + open + 2, close - open - 2);
        const param* match = nullptr;
        for (const auto& p : params)
            if (p.first == name) {
                match = &p;
                break;
            }
        if (match == nullptr) {
            pos = close + 2;
            continue;
        }
        const std::string value(match->second);
        text.replace(open, close + 2 - open, value);
        pos = open + value.size();
    }
}

namespace {

std::string pluralize_key(std::string_view key, unsigned long count)
{
    std::string k(key);
    k += plural_category_suffix(select_plural_category(registry::instance().get_locale(), count));
    return k;
}

}  // namespace

std::string t(std::string_view key)
{
    return registry::instance().translate(key.data(), key.size());
}

std::string t(std::string_view key, std::span<const param> params)
{
    std::string text = t(key);
    interpolate(text, params);
    return text;
}

std::string t(std::string_view key, unsigned long count)
{
    return t(key, count, {});
}

std::string t(std::string_view key, unsigned long count, std::span<const param> params)
{
    const std::string count_text = std::to_string(count);
    std::vector<param> all;
    all.reserve(params.size() + 1);
    // "count" goes in first because interpolate takes the first match, so a caller's own "count"
    // cannot override it. The list holds views, so count_text must live until the lookup is done.
    all.emplace_back("count", count_text);
    all.insert(all.end(), params.begin(), params.end());
    return t(pluralize_key(key, count), std::span<const param>(all));
}

void set_locale(std::string locale)
{
    registry::instance().set_locale(std::move(locale));
}

std::string locale()
{
    return registry::instance().get_locale();
}

// ---- Utilities --------------------------------------------------------------------

std::string util::read_file(const std::filesystem::path& path)
{
    // Opening at the end makes tellg give the size, which is checked before memory is taken for
    // it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxCatalogueSize)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size))
        return {};
    return text;
}

bool util::is_valid_locale_name(const std::string& name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace i18n
