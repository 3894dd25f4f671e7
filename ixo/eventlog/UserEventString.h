// User events as stored: "<id>:" then key="value" arguments separated by
// commas, built by the posters, validated when the host posts them, and
// translated into English through the template table only when shown.
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace uel {

using EventArgs = std::map<std::string, std::string>;
// Event id to English template; a key between braces marks its argument.
using TemplateMap = std::map<int, std::string>;

struct UEL_TranslatedEvent {
    int id = 0;
    // From the severity table; -1 when the event could not be translated.
    int severity = 0;
    // The dump line's 24-character time stamp; empty for a single event.
    std::string time;
    std::string text;
};

// The longest event string that validateEvent accepts.
inline constexpr size_t kMaxEventLength = 120;
// The template for any event that cannot be translated.
inline constexpr int kUntranslatableId = 0;

namespace util {

// Removes leading and trailing blanks (only ' ') in place.
std::string& trim(std::string& text);
// Replaces every occurrence of `from`, never rescanning a replacement;
// false when nothing was replaced.
bool replaceAll(std::string& text, const std::string& from, const std::string& to);
// The value of key=value or key="value"; empty without "=" or when the
// quoted value cannot be read.
std::string getValueFromArg(std::string& arg);

template <class T>
std::string to_string(T value)
{
    static_assert(std::is_integral_v<T>);
    // Promoted, so that a byte prints as its digits rather than a character.
    return std::to_string(+value);
}

} // namespace util

// Whether a host's raw event string may be stored: 1 to kMaxEventLength
// printable characters, a decimal id before the first ':', and every
// argument with a key.
bool validateEvent(const char* event);
// `args` may be null.
std::string createEventString(int id, const EventArgs* args);
// The template with the arguments' values in place of their keys; "{"
// alone when an argument is not in the template or cannot be read.
std::string fillTemplate(std::string eventTemplate, std::string& argText);
// Either every placeholder filled and no argument left over, or template 0
// with severity -1.
UEL_TranslatedEvent translateEvent(const TemplateMap& templates, const char* event);
// Appends one event per event line ("<24-char time>: <event>") of a dump.
void translateEvents(const TemplateMap& templates, const std::string& dump, std::vector<UEL_TranslatedEvent>& out);

// A new map of the English templates.
TemplateMap UEL_English();

namespace severities {

// Built once, on first use, and never changed.
const std::map<int, int>& get();
// 0 for an id that is not in the table.
int get(int id);

} // namespace severities

} // namespace uel
