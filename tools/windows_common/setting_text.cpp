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
