/*
 * Gives the engine its texts by language index, on top of the i18n registry. An Init function
 * installs a translator, SetLangI18nLocale picks the locale, and the LangT functions look keys up;
 * before an Init they return the key. One mutex covers all of this, so a lookup never meets
 * another caller's half-done switch.
 */
#include "lang_i18n.h"

#include <mutex>
#include <span>

#include "i18n.h"

namespace {

std::mutex g_mutex;
bool g_initialized = false;
std::string g_currentLocale;

// The position is the language index, and LocaleCodeForLang checks against the last one, 4; change
// both together.
constexpr const char* kLocaleCodes[] = {"en", "it", "es", "fr", "ar"};

std::span<const i18n::param> as_span(LangParams params)
{
    return {params.begin(), params.size()};
}

// Members are visited in byte order of their names, so of a nested "a" -> "b"
// and a member named "a.b" the nested one comes first; the first value
// stored under a key stays.
void FlattenInto(const nlohmann::json& object, const std::string& prefix, i18n::translators::basic::catalogue& out)
{
    for (const auto& [name, value] : object.items()) {
        // {"a": {"b": "x"}} recurses with prefix "a" and stores "x" under "a.b". Values that are
        // neither objects nor strings are left out.
        const std::string key = prefix.empty() ? name : prefix + "." + name;
        if (value.is_object())
            FlattenInto(value, key, out);
        else if (value.is_string())
            out.emplace(key, value.get<std::string>());
    }
}

}  // namespace

const char* LocaleCodeForLang(int languageIndex)
{
    if (languageIndex < 0 || languageIndex > 4)
        return kLocaleCodes[0];
    return kLocaleCodes[languageIndex];
}

void InitLangI18n(const std::string& folder)
{
    std::lock_guard lock(g_mutex);
    i18n::initialize_translator<i18n::translators::nlohmann_json>(std::filesystem::path(folder));
    g_initialized = true;
    // Makes the next SetLangI18nLocale switch even if it names the same language as before.
    g_currentLocale.clear();
}

bool InitLangI18nFromJson(const std::map<std::string, std::string>& jsonByLocale)
{
    bool all_objects = true;
    auto catalogues = std::make_shared<i18n::translators::basic::catalogue_set>();
    for (const auto& [locale, text] : jsonByLocale) {
        const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                  /*ignore_comments=*/false);
        // A text that fails to parse lands here too. Its locale is skipped, but the others are
        // still installed and the result is false.
        if (!parsed.is_object()) {
            all_objects = false;
            continue;
        }
        FlattenInto(parsed, "", (*catalogues)[locale]);
    }
    std::lock_guard lock(g_mutex);
    i18n::initialize_translator<i18n::translators::basic>(
        std::shared_ptr<const i18n::translators::basic::catalogue_set>(std::move(catalogues)));
    g_initialized = true;
    g_currentLocale.clear();
    return all_objects;
}

void SetLangI18nLocale(int languageIndex)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return;
    const std::string code = LocaleCodeForLang(languageIndex);
    // Skipping an unchanged locale saves work: with the file translator each switch reads the
    // catalogue again.
    if (code != g_currentLocale) {
        i18n::set_locale(code);
        g_currentLocale = code;
    }
}

std::string LangT(const std::string& key)
{
    std::lock_guard lock(g_mutex);
    return g_initialized ? i18n::t(key) : key;
}

std::string LangT(const std::string& key, int languageIndex)
{
    std::lock_guard lock(g_mutex);
    if (!g_initialized)
        return key;
    const std::string code = LocaleCodeForLang(languageIndex);
    if (code == g_currentLocale)
        return i18n::t(key);
    // Switches, looks up and switches back under one lock, so other LangT callers never see the
    // borrowed locale. g_currentLocale keeps its value for the way back.
    i18n::set_locale(code);
    std::string text = i18n::t(key);
    i18n::set_locale(g_currentLocale);
    return text;
}

std::string LangTParams(const std::string& key, LangParams params)
{
    std::lock_guard lock(g_mutex);
    return g_initialized ? i18n::t(key, as_span(params)) : key;
}

std::string LangTPlural(const std::string& key, unsigned long count)
{
    std::lock_guard lock(g_mutex);
    return g_initialized ? i18n::t(key, count) : key;
}

std::string LangTPlural(const std::string& key, unsigned long count, LangParams params)
{
    std::lock_guard lock(g_mutex);
    return g_initialized ? i18n::t(key, count, as_span(params)) : key;
}
