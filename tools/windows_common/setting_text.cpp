#include "tools/windows_common/setting_text.hpp"

#include <algorithm>
#include <cctype>

std::string SettingText(const SettingLookup& lookup, const char* name) {
    const std::optional<std::string> value = lookup(name);
    if (!value) return {};
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto first = std::find_if_not(value->begin(), value->end(), blank);
    const auto last = std::find_if_not(value->rbegin(), value->rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string IgnoredSetting(const char* name, const std::string& value, const std::string& why) {
    return std::string(name) + "=\"" + value + "\" ignored: " + why;
}

namespace {

bool Is(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&text](const char* word) {
        return std::equal(text.begin(), text.end(), word, word + std::char_traits<char>::length(word),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
}

}  // namespace

std::string Upper(std::string text) {
    for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

bool IsOffWord(const std::string& text) { return Is(text, {"off", "no", "false", "0"}); }
bool IsOnWord(const std::string& text) { return Is(text, {"on", "yes", "true", "1"}); }

std::optional<uint64_t> WholeNumberIn(const std::string& text, uint64_t low, uint64_t high) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
    const uint64_t value = std::stoull(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

TraceFolderSetting ReadTraceFolderSetting(const SettingLookup& lookup) {
    TraceFolderSetting setting;
    if (const std::string trace = SettingText(lookup, "C350LCD_TRACE"); !trace.empty()) {
        if (IsOffWord(trace)) {
            setting.On = false;
        } else if (!IsOnWord(trace)) {
            setting.Folder = trace;
        }
    }
    return setting;
}

namespace {

std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

SettingsFile ReadSettingsFile(std::string_view text) {
    SettingsFile file;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        const std::string where = std::string(SettingsFileName) + " line " + std::to_string(number) + ": \"" + line + "\" ignored: ";
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            file.Problems.push_back(where + "not KEY=value");
            continue;
        }
        const std::string key = Upper(Trimmed(std::string_view(line).substr(0, equals)));
        const auto known = [&key](const char* name) { return key == name; };
        if (std::none_of(std::begin(SettingsFileKeys), std::end(SettingsFileKeys), known)) {
            file.Problems.push_back(where + (key.empty() ? std::string("no key before the =") : key + " is no setting of the monitor or the bridge"));
            continue;
        }
        file.Values[key] = Trimmed(std::string_view(line).substr(equals + 1));
    }
    return file;
}

SettingLookup EnvironmentThenFile(SettingLookup environment, const SettingsFile& file) {
    return [environment = std::move(environment), values = file.Values](const char* name) -> std::optional<std::string> {
        // A variable set to nothing (or to blanks) is as one not set: the file's value counts.
        if (std::optional<std::string> value = environment(name); value && !Trimmed(*value).empty()) return value;
        const auto found = values.find(Upper(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}
