// The translation entry points of the engine and its host.  Every one of them
// returns the key unchanged until a catalogue has been installed; none throws
// for a missing or unreadable catalogue.  One process-wide mutex serialises
// them.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

using LangParams = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Catalogues in `folder`/<locale>/translation.json.
void InitLangI18n(const std::string& folder);
// One JSON text per locale code; false when a text is not a JSON object (that
// locale gets no catalogue, the others are still installed).
bool InitLangI18nFromJson(const std::map<std::string, std::string>& jsonByLocale);
// 0 en, 1 it, 2 es, 3 fr, 4 ar; any other index selects en.
void SetLangI18nLocale(int languageIndex);
const char* LocaleCodeForLang(int languageIndex);

std::string LangT(const std::string& key);
// In the given language, leaving the current one as it was.
std::string LangT(const std::string& key, int languageIndex);
std::string LangTParams(const std::string& key, LangParams params);
std::string LangTPlural(const std::string& key, unsigned long count);
std::string LangTPlural(const std::string& key, unsigned long count, LangParams params);
