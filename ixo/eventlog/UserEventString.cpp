/*
 * Converts events between their stored text, an id, a colon and key="value" pairs parted by
 * commas, and sentences made from a map of templates. Posting builds the text from an id and
 * arguments, and a separate check decides whether ready-made text has an acceptable form.
 * Translation cuts a dump into lines, takes the time stamp off each, and puts the argument values
 * in place of the "{key}" marks in the id's template. An event that cannot be fully translated
 * gets the untranslatable template's text and severity -1.
 */
#include "ixo/eventlog/UserEventString.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

// The split of the argument text: the first "," anywhere, each further
// one searched from the second character after the previous one.
std::vector<std::string> SplitArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    size_t start = 0;
    size_t comma = text.find(',');
    while (comma != std::string::npos) {
        arguments.push_back(text.substr(start, comma - start));
        start = comma + 1;
        // A comma right after another is not a separator: "a=1,,b=2" splits into "a=1" and ",b=2".
        // After a final comma, or for empty text, the last piece is empty, which the callers take
        // as the end.
        comma = text.find(',', comma + 2);
    }
    arguments.push_back(text.substr(start));
    return arguments;
}

std::string KeyOf(const std::string& argument)
{
    size_t equals = argument.find('=');
    return equals == std::string::npos ? std::string() : argument.substr(0, equals);
}

// Nothing when the argument holds a quote but no room for the value
// between the quotes: such a value cannot be read.
std::optional<std::string> ValueOf(const std::string& argument)
{
    size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        return std::string();
    }
    if (argument.find('"') == std::string::npos) {
        return argument.substr(equals + 1);
    }
    // The quotes are assumed to be the character after "=" and the last one. For SLOT="10" the
    // value runs from 6 up to 8 and is 10. K="" gives 3 and 3, an empty value; K=" gives 3 and 2,
    // and so nothing.
    const size_t first = equals + 2;
    const size_t end = argument.size() - 1;
    if (first > end) {
        return std::nullopt;
    }
    return argument.substr(first, end - first);
}

bool IsControl(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The leading decimal digits; 0 when there are none or too many.
int LeadingNumber(const std::string& text)
{
    // Also keeps out a minus sign, which from_chars would accept.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    int id = 0;
    const char* begin = text.data();
    auto [end, error] = std::from_chars(begin, begin + text.size(), id);
    return error == std::errc() ? id : 0;
}

} // namespace

std::string& uel::util::trim(std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    // A character other than a space exists here, so the search finds one.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
    return text;
}

bool uel::util::replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty search text would match at every position.
    if (from.empty() || text.empty()) {
        return false;
    }
    bool replaced = false;
    // The search goes on behind the inserted text, so a value that contains its own mark is not
    // replaced again and again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        replaced = true;
    }
    return replaced;
}

std::string uel::util::getValueFromArg(std::string& arg) { return ValueOf(arg).value_or(std::string()); }

bool uel::validateEvent(const char* event)
{
    // Looks at one character more than allowed at most: that is enough to tell that the text is
    // too long.
    const size_t length = strnlen(event, kMaxEventLength + 1);
    if (length == 0 || length > kMaxEventLength) {
        return false;
    }
    const std::string text(event, length);
    // A line end or other control character would forge lines of the dumps.
    for (char c : text) {
        if (IsControl(c)) {
            return false;
        }
    }
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !AllDigits(text.substr(0, colon))) {
        return false;
    }
    for (const std::string& argument : SplitArguments(text.substr(colon + 1))) {
        // Text such as "200:" has one empty piece and is valid: an event needs no arguments.
        if (argument.empty()) {
            return true;
        }
        if (KeyOf(argument).empty()) {
            return false;
        }
    }
    return true;
}

std::string uel::createEventString(int id, const EventArgs* args)
{
    std::string text = std::to_string(id) + ":";
    if (args == nullptr) {
        return text;
    }
    const char* separator = "";
    for (const auto& [key, value] : *args) {
        text += separator + key + "=\"" + value + "\"";
        separator = ",";
    }
    return text;
}

std::string uel::fillTemplate(std::string eventTemplate, std::string& argText)
{
    if (argText.empty()) {
        // Marks still in the template are noticed by translateEvent.
        return eventTemplate;
    }
    for (const std::string& argument : SplitArguments(argText)) {
        if (argument.empty()) {
            return eventTemplate;
        }
        std::optional<std::string> value = ValueOf(argument);
        if (!value || !util::replaceAll(eventTemplate, "{" + KeyOf(argument) + "}", *value)) {
            // A lone brace signals failure to translateEvent, which looks for one. It is returned
            // for an unreadable value and for an argument whose mark is not in the template.
            return "{";
        }
    }
    return eventTemplate;
}

uel::UEL_TranslatedEvent uel::translateEvent(const TemplateMap& templates, const char* event)
{
    const std::string text(event);
    const size_t colon = text.find(':');
    std::string argText = colon == std::string::npos ? text : text.substr(colon + 1);
    UEL_TranslatedEvent translated;
    translated.id = LeadingNumber(colon == std::string::npos ? text : text.substr(0, colon));
    translated.severity = severities::get(translated.id);
    auto found = templates.find(translated.id);
    if (found != templates.end()) {
        translated.text = fillTemplate(found->second, argText);
    }
    // A brace left in the text means an unfilled mark or fillTemplate's failure signal. The id
    // stays as parsed; only text and severity change.
    if (found == templates.end() || translated.text.find('{') != std::string::npos) {
        auto untranslatable = templates.find(kUntranslatableId);
        translated.text = untranslatable != templates.end() ? untranslatable->second : std::string();
        translated.severity = -1;
    }
    return translated;
}

void uel::translateEvents(const TemplateMap& templates, const std::string& dump, std::vector<UEL_TranslatedEvent>& out)
{
    constexpr size_t kTimeLength = 24;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // The length is tested first, so that the compare and the pointer below stay inside the
        // line. A line of exactly 26 characters passes with an empty event.
        if (line.size() < kTimeLength + 2 || line.compare(kTimeLength, 2, ": ") != 0) {
            continue;
        }
        UEL_TranslatedEvent event = translateEvent(templates, line.c_str() + kTimeLength + 2);
        event.time = line.substr(0, kTimeLength);
        // Appended to what the caller's list already holds.
        out.push_back(std::move(event));
    }
}
