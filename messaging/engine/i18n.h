// A small translation library: a process-wide registry holding the current
// locale and a translator, two translators (catalogue files, catalogues in
// memory), plural selection and "{{name}}" placeholders.
//
// Readers never block: the registry publishes immutable snapshots through an
// atomic shared pointer, so a translation racing a locale switch sees either
// the old or the new locale whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

namespace i18n {

// The customary name of a catalogue folder; nothing applies it by itself.
inline constexpr std::string_view default_directory_name = "translations";

using param = std::pair<std::string_view, std::string_view>;
using param_list = std::initializer_list<param>;

class translator {
public:
    class base {
    public:
        virtual ~base() = default;
        virtual void set_locale(const std::string& locale) = 0;
        // A new translator switched to `locale`; this one stays untouched.
        virtual std::shared_ptr<base> with_locale(const std::string& locale) const = 0;
        // The text of `key`, or the key itself.
        virtual std::string translate(const char* key, std::size_t length) const = 0;
    };

    template <class T>
    class model final : public base {
    public:
        explicit model(T impl) : impl_(std::move(impl)) {}
        void set_locale(const std::string& locale) override { impl_.set_locale(locale); }
        std::shared_ptr<base> with_locale(const std::string& locale) const override
        {
            auto copy = std::make_shared<model>(impl_);
            copy->set_locale(locale);
            return copy;
        }
        std::string translate(const char* key, std::size_t length) const override
        {
            return impl_.translate(key, length);
        }

    private:
        T impl_;
    };

    explicit translator(std::shared_ptr<base> impl) : impl_(std::move(impl)) {}
    void set_locale(const std::string& locale) { impl_->set_locale(locale); }
    std::shared_ptr<translator> with_locale(const std::string& locale) const
    {
        return std::make_shared<translator>(impl_->with_locale(locale));
    }
    std::string translate(const char* key, std::size_t length) const { return impl_->translate(key, length); }

private:
    std::shared_ptr<base> impl_;
};

namespace translators {

// Catalogues held in memory: locale code -> dotted key -> text.
class basic {
public:
    using catalogue = std::unordered_map<std::string, std::string>;
    using catalogue_set = std::map<std::string, catalogue>;

    explicit basic(std::shared_ptr<const catalogue_set> catalogues) : catalogues_(std::move(catalogues)) {}
    void set_locale(const std::string& locale);
    std::string translate(const char* key, std::size_t length) const;

private:
    std::shared_ptr<const catalogue_set> catalogues_;
    const catalogue* current_ = nullptr;
};

// One "translation.json" per locale sub-folder of `folder`; a copy takes the
// folder only, so switching a copy reads its catalogue again.
class nlohmann_json {
public:
    explicit nlohmann_json(std::filesystem::path folder) : folder_(std::move(folder)) {}
    nlohmann_json(const nlohmann_json& other) : folder_(other.folder_) {}
    nlohmann_json& operator=(const nlohmann_json&) = delete;

    void set_locale(const std::string& locale);
    std::string translate(const char* key, std::size_t length) const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<nlohmann::json> document_;
};

}  // namespace translators

class registry {
public:
    struct snapshot {
        std::string locale;
        std::shared_ptr<i18n::translator> translator;
    };

    static registry& instance();

    // Switches `t` to the current locale, then publishes it.
    void initialize_translator(std::shared_ptr<translator> t);
    std::string translate(const char* key, std::size_t length) const;
    void set_locale(std::string locale);
    std::string get_locale() const;

private:
    registry();
    std::shared_ptr<const snapshot> current() const;
    void publish(std::shared_ptr<const snapshot> next);

    std::atomic<std::shared_ptr<const snapshot>> snapshot_;
};

template <class T, class... Args>
void initialize_translator(Args&&... args)
{
    auto impl = std::make_shared<translator::model<T>>(T(std::forward<Args>(args)...));
    registry::instance().initialize_translator(std::make_shared<translator>(std::move(impl)));
}

enum class plural_category { zero = 0, one = 1, two = 2, few = 3, many = 4, other = 5 };

plural_category select_plural_category(std::string_view locale, unsigned long count);
std::string_view plural_category_suffix(plural_category category);

// Replaces each "{{name}}" whose name is a parameter's (the first such) by
// its value; an inserted value is not scanned again.
void interpolate(std::string& text, std::span<const param> params);

std::string t(std::string_view key);
std::string t(std::string_view key, unsigned long count);
std::string t(std::string_view key, std::span<const param> params);
std::string t(std::string_view key, unsigned long count, std::span<const param> params);

void set_locale(std::string locale);
std::string locale();

namespace util {
// The whole file; empty when it cannot be read or is over 64 MiB.
std::string read_file(const std::filesystem::path& path);
// Non-empty, only ASCII letters, digits, "_" and "-".
bool is_valid_locale_name(const std::string& name);
}  // namespace util

}  // namespace i18n
