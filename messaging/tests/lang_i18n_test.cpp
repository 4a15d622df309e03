/*
 * Exercises translation lookup from catalogue folders and from JSON texts, followed by plural
 * selection and placeholder filling. A catalogue source is installed first, then a locale is
 * chosen by number, and lookups use that process-wide pair. When no text can be found the key
 * itself comes back, so failures show up as keys and not as exceptions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "i18n.h"
#include "lang_i18n.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own (the translation state is the
// process's); this one must see no catalogue at all.
TEST(Translations, KeysComeBackUnchangedBeforeAnyCatalogue)
{
    SetLangI18nLocale(3);
    EXPECT_EQ(LangT("errGen.disconnected_by_server"), "errGen.disconnected_by_server");
    EXPECT_EQ(LangT("errGen.disconnected_by_server", 1), "errGen.disconnected_by_server");
    // Without a catalogue the placeholder stays unfilled and the plural key gets no suffix. Once
    // texts are installed, both steps are applied to an absent key too.
    EXPECT_EQ(LangTParams("conference.hello {{name}}", {{"name", "Ann"}}), "conference.hello {{name}}");
    EXPECT_EQ(LangTPlural("conference.minutes", 3), "conference.minutes");
}

// Writes one folder per locale below a temporary root. The process id in the root's name keeps
// tests running in parallel processes from deleting each other's files.
struct CatalogueFolder : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("jvmp_i18n_" + std::to_string(::getpid()));

    void write(const std::string& locale, const std::string& json)
    {
        fs::create_directories(root / locale);
        // The stream is a temporary, so the file is closed and complete when this statement ends.
        std::ofstream(root / locale / "translation.json") << json;
    }
    void SetUp() override
    {
        // The members n, list and obj hold values that are not strings; a lookup of them has to
        // give the key back.
        write("en", R"({"errGen": {"disconnected_by_server": "Disconnected by the server", "n": 5,
                         "list": ["a"], "obj": {"x": "y"}}})");
        write("it", R"({"errGen": {"disconnected_by_server": "Disconnesso dal server"}})");
        write("es", R"({"errGen": {"disconnected_by_server": "Desconectado por el servidor"}})");
        write("fr", R"({"errGen": {"disconnected_by_server": "Deconnecte par le serveur"}})");
        write("ar", R"({"errGen": {"disconnected_by_server": "ar-text"}})");
        write("xx", "{ not json");
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(CatalogueFolder, LocalesSelectTheirCatalogue)
{
    InitLangI18n(root.string());
    const std::string key = "errGen.disconnected_by_server";
    EXPECT_EQ(LangT(key), key);  // no locale chosen yet

    struct Row {
        int index;
        const char* text;
    };
    // Numbers 0 to 4 select en, it, es, fr and ar. A number outside that range, here 7 and -1,
    // selects English.
    for (const Row row : {Row{0, "Disconnected by the server"}, Row{1, "Disconnesso dal server"},
                          Row{2, "Desconectado por el servidor"}, Row{3, "Deconnecte par le serveur"},
                          Row{4, "ar-text"}, Row{7, "Disconnected by the server"},
                          Row{-1, "Disconnected by the server"}}) {
        SetLangI18nLocale(row.index);
        EXPECT_EQ(LangT(key), row.text) << row.index;
    }

    SetLangI18nLocale(3);
    // A locale passed with the call applies to that call alone, as the next line shows by getting
    // French again.
    EXPECT_EQ(LangT(key, 1), "Disconnesso dal server");
    EXPECT_EQ(LangT(key), "Deconnecte par le serveur");

    SetLangI18nLocale(0);
    // Only a string at the end of the path counts as a translation. Numbers, arrays, objects, and
    // paths with an empty first or last part are treated as absent.
    for (const char* missing : {"errGen.n", "errGen.list", "errGen.obj", "errGen", "errGen.", ".errGen", "nope.x"})
        EXPECT_EQ(LangT(missing), missing);
}

TEST_F(CatalogueFolder, ABadOrOversizedCatalogueIsMissing)
{
    using i18n::util::is_valid_locale_name;
    EXPECT_FALSE(is_valid_locale_name(""));
    EXPECT_FALSE(is_valid_locale_name("../x"));
    EXPECT_FALSE(is_valid_locale_name("e n"));
    EXPECT_TRUE(is_valid_locale_name("pt_BR-x1"));

    i18n::translators::nlohmann_json t(root);
    // Four ways to have no catalogue: broken JSON, a name with path characters, an empty name, and
    // a locale without a folder. The number passed to translate is the length of the key, 29
    // characters.
    for (const char* locale : {"xx", "../en", "", "zz"}) {
        t.set_locale(locale);
        EXPECT_EQ(t.translate("errGen.disconnected_by_server", 29), "errGen.disconnected_by_server") << locale;
    }
    // Sparse: takes no space, yet its size is over the limit.
    fs::resize_file(root / "en" / "translation.json", 64ull * 1024 * 1024 + 1);
    // This translator is switched to en only after the file has grown, so no text read from the
    // smaller file can answer here.
    t.set_locale("en");
    EXPECT_EQ(t.translate("errGen.disconnected_by_server", 29), "errGen.disconnected_by_server");
    EXPECT_EQ(i18n::util::read_file(root / "en" / "translation.json"), "");
}

TEST(TranslationTexts, JsonTextsInstallWhatIsAnObject)
{
    // An empty list counts as success, since nothing in it was refused.
    EXPECT_TRUE(InitLangI18nFromJson({}));
    // One refused text makes the result false, but the acceptable ones are installed all the same.
    // Here the array and the JSON followed by a comment are refused, and en stays usable.
    const bool all = InitLangI18nFromJson({
        {"en", R"({"a": {"b": "x"}, "a.b": "y", "conference": {"hello": "Hello {{name}}", "n": 1}})"},
        {"it", R"(["not", "an", "object"])"},
        {"fr", R"({"x": 1} // comment)"},
    });
    EXPECT_FALSE(all);
    SetLangI18nLocale(0);
    EXPECT_EQ(LangT("a.b"), "x");  // the nested member sorts first and stays
    EXPECT_EQ(LangTParams("conference.hello", {{"name", "Ann"}}), "Hello Ann");
    // Placeholders are filled in the returned key as well, so an absent key that contains one is
    // changed.
    EXPECT_EQ(LangTParams("conference.absent {{name}}", {{"name", "Ann"}}), "conference.absent Ann");
    EXPECT_EQ(LangT("conference.n"), "conference.n");
    // Locale 1 is it, whose text was refused. The lookup does not fall back to the English text
    // for the same key.
    SetLangI18nLocale(1);
    EXPECT_EQ(LangT("conference.hello"), "conference.hello");
}

TEST(TranslationTexts, PluralCategoriesByLanguage)
{
    struct Row {
        const char* locale;
        unsigned long count;
        const char* suffix;
    };
    // For Arabic the last two digits decide from 3 upward: 110 ends in 10 and is few, while 100
    // and 102 end in 00 and 02 and are other. The language is matched by case and as a whole, so
    // ar_EG follows the Arabic rules but AR and ara do not.
    const Row rows[] = {
        {"ar", 0, "_zero"}, {"ar", 1, "_one"},  {"ar", 2, "_two"},    {"ar", 3, "_few"},    {"ar", 11, "_many"},
        {"ar", 100, "_other"}, {"ar", 102, "_other"}, {"ar", 110, "_few"}, {"ar_EG", 5, "_few"},
        {"fr", 0, "_one"},  {"fr", 1, "_one"},  {"fr", 2, "_other"},  {"en", 0, "_other"},  {"en", 1, "_one"},
        {"it", 2, "_other"}, {"AR", 0, "_other"}, {"ara", 2, "_other"}, {"", 1, "_one"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(i18n::plural_category_suffix(i18n::select_plural_category(row.locale, row.count)), row.suffix)
            << row.locale << " " << row.count;

    InitLangI18nFromJson({{"ar", R"({"m": {"x_few": "{{count}} few {{who}}", "x_other": "{{count}} other"}})"}});
    SetLangI18nLocale(4);
    // The suffix is chosen from the count, 5 giving _few, and is appended to the key before the
    // lookup. The count placeholder is filled without being passed as a parameter.
    EXPECT_EQ(LangTPlural("m.x", 5, {{"who", "Ann"}}), "5 few Ann");
    EXPECT_EQ(LangTPlural("m.x", 100), "100 other");
    EXPECT_EQ(LangTPlural("m.x", 1), "m.x_one");  // no fallback to the bare key
}

TEST(TranslationTexts, Placeholders)
{
    struct Row {
        const char* text;
        const char* result;
    };
    const Row rows[] = {
        {"Hi {{name}}!", "Hi {{name}}!!"},         // the value is not scanned again
        {"{{ name }} {{name}}", "{{ name }} {{name}}!"},
        {"{{other}} and {{name}}", "{{other}} and {{name}}!"},
        {"{{name", "{{name"},
        {"no braces", "no braces"},
    };
    // The name occurs twice to show that the first entry wins.
    const std::pair<std::string_view, std::string_view> params[] = {{"name", "{{name}}!"}, {"name", "second"}};
    for (const Row& row : rows) {
        // interpolate edits its argument in place, so the row's text is copied first.
        std::string text = row.text;
        i18n::interpolate(text, params);
        EXPECT_EQ(text, row.result) << row.text;
    }
}

}  // namespace
