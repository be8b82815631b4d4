/*
 * Turns the Exec line of a desktop entry file into an argument list. The file is read into a key
 * map, the Exec value loses its string escapes, the result is split into words with their quotes
 * undone, and field codes are expanded word by word. The order matters: an escape can produce a
 * space that then splits arguments, while text brought in by a field code is never split again.
 * The first stage that fails leaves its reason in `error` and no arguments.
 */
#include "DesktopEntry.h"

#include <fstream>

namespace zeltest
{

namespace
{
// Space is listed but never reaches the test, since it ends an unquoted word first; a tab or
// newline does reach it and is rejected.
constexpr const char* reservedOutsideQuotes = " \t\n\"'\\><~|&;$*?#()`";

std::string trim (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    return s.substr (first, s.find_last_not_of (" \t") - first + 1);
}

/** The string value's own escapes; nothing for an unknown one. */
std::optional<std::string> unescapeString (const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] != '\\')
        {
            out += value[i];
            continue;
        }
        // Steps onto the character after the backslash; a value that ends in a lone backslash has
        // none and is invalid.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i])
        {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Remembers whether the word was quoted, because expansion treats `%i`, other field codes and
// empty results differently for quoted words.
struct Word
{
    std::string text;
    bool quoted = false;
};

/** Splits the command line into its arguments, undoing the quoting. */
std::optional<std::vector<Word>> splitArguments (const std::string& line, std::string& error)
{
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size())
    {
        if (line[i] == ' ')
        {
            ++i;
            continue;
        }

        Word word;
        if (line[i] == '"')
        {
            word.quoted = true;
            for (++i;; ++i)
            {
                if (i == line.size())
                {
                    error = "an unclosed quote";
                    return std::nullopt;
                }
                if (line[i] == '"')
                    break;
                if (line[i] == '\\')
                {
                    // By now the string escapes are gone: `\\$` in the file has become `\$` here
                    // and yields `$`.
                    if (i + 1 == line.size() || std::string ("\"`$\\").find (line[i + 1]) == std::string::npos)
                    {
                        error = "a backslash inside quotes that escapes nothing it may";
                        return std::nullopt;
                    }
                    ++i;
                }
                word.text += line[i];
            }
            ++i;
            // A closing quote must end the word, so `"a"b` is refused instead of being joined to
            // `ab`.
            if (i < line.size() && line[i] != ' ')
            {
                error = "a quoted argument that does not end at a space";
                return std::nullopt;
            }
        }
        else
        {
            for (; i < line.size() && line[i] != ' '; ++i)
            {
                if (std::string (reservedOutsideQuotes).find (line[i]) != std::string::npos)
                {
                    error = std::string ("the reserved character '") + line[i] + "' outside quotes";
                    return std::nullopt;
                }
                word.text += line[i];
            }
        }
        words.push_back (word);
    }
    return words;
}
} // namespace

std::map<std::string, std::string> desktopEntryKeys (const std::filesystem::path& file)
{
    std::map<std::string, std::string> keys;
    std::ifstream in (file);
    bool inGroup = false;
    for (std::string line; std::getline (in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[')
        {
            // Any other group header switches collection off, so the Exec of a desktop action is
            // not picked up.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find ('=');
        // emplace keeps the first value when a key occurs twice. Cutting at the first '=' leaves
        // later ones in the value.
        if (inGroup && equals != std::string::npos)
            keys.emplace (trim (line.substr (0, equals)), trim (line.substr (equals + 1)));
    }
    return keys;
}

ExecLine desktopEntryExec (const std::filesystem::path& file)
{
    ExecLine result;
    const auto keys = desktopEntryKeys (file);
    const auto exec = keys.find ("Exec");
    if (exec == keys.end())
    {
        result.error = "no Exec key";
        return result;
    }

    const auto line = unescapeString (exec->second);
    if (!line)
    {
        result.error = "an unknown escape in the Exec value";
        return result;
    }

    // On failure splitArguments has already written the reason into result.error.
    const auto words = splitArguments (*line, result.error);
    if (!words)
        return result;

    const auto value = [&] (const char* key)
    {
        const auto found = keys.find (key);
        return found != keys.end() ? *unescapeString (found->second) : std::string();
    };

    std::vector<std::string> arguments;
    for (const auto& word : *words)
    {
        // Handled per word because it can yield two arguments: with Icon=zel-audio the word
        // becomes `--icon` and `zel-audio`, without an icon it vanishes.
        if (!word.quoted && word.text == "%i")
        {
            if (const auto icon = value ("Icon"); !icon.empty())
                arguments.insert (arguments.end(), {"--icon", icon});
            continue;
        }

        std::string expanded;
        for (size_t i = 0; i < word.text.size(); ++i)
        {
            if (word.text[i] != '%')
            {
                expanded += word.text[i];
                continue;
            }
            // Takes the code character along with the '%'. A '%' at the end of a word gives '\0',
            // which no branch accepts, so it ends as an error.
            const char code = i + 1 < word.text.size() ? word.text[++i] : '\0';
            if (code == '%')
                expanded += '%';
            else if (word.quoted)
            {
                result.error = "a field code inside quotes";
                return result;
            }
            else if (code == 'c')
                expanded += value ("Name");
            else if (code == 'k')
                expanded += file.string();
            else if (std::string ("fFuUdDnNvm").find (code) == std::string::npos)
            {
                result.error = "the unknown field code %" + std::string (1, code);
                return result;
            }
        }

        // With no files the file codes expand to nothing, and an argument that was only those
        // goes with them, as a launcher expands them before it splits the line.
        if (!word.quoted && expanded.empty())
            continue;
        // A quoted word stays even when empty, so `""` passes an empty argument.
        arguments.push_back (expanded);
    }

    if (arguments.empty())
        result.error = "an empty command";
    else
        result.arguments = arguments;
    return result;
}

} // namespace zeltest
