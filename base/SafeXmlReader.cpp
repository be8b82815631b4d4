#include "SafeXmlReader.h"

#include "RegularFile.h"

#include <cstring>

namespace zel
{

namespace SafeXmlReader
{
namespace
{
using Pointer = juce::String::CharPointerType;

// The characters the framework's parser takes for names of elements and attributes, so that both
// see a tag end at the same place.
bool isNameChar (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    if (c < 160)
        return false;
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

bool startsWith (Pointer p, const char* prefix) noexcept
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (prefix), (int)std::strlen (prefix)) == 0;
}

/** Steps past `terminator`; false when the text ends first. */
bool skipPast (Pointer& p, const char* terminator) noexcept
{
    const auto index = p.indexOf (juce::CharPointer_ASCII (terminator));
    if (index < 0)
        return false;
    p += index + (int)std::strlen (terminator);
    return true;
}

/** A reference that the parser reads as exactly these characters: "&name;", "&#digits;" or
    "&#xhex;". Anything else could make the parser look for the next ';' anywhere ahead and read
    the document differently from this check. */
bool skipReference (Pointer& p) noexcept
{
    ++p; // '&'
    int count = 0;

    if (*p == '#')
    {
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
        {
            ++p;
            ++count;
        }
        if (count == 0 || count > 8)
            return false;
    }
    else
    {
        while (isNameChar (*p))
        {
            ++p;
            ++count;
        }
        if (count == 0)
            return false;
    }

    if (*p != ';')
        return false;
    ++p;
    return true;
}

void skipWhitespace (Pointer& p) noexcept
{
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
}

/** Steps over a start tag from its '<'; empty when it keeps to the form, else what is wrong. */
juce::String skipStartTag (Pointer& p, bool& opensElement)
{
    ++p;
    if (!isNameChar (*p))
        return "a tag without a name";
    while (isNameChar (*p))
        ++p;

    for (;;)
    {
        skipWhitespace (p);

        if (*p == '/' && p[1] == '>')
        {
            p += 2;
            opensElement = false;
            return {};
        }

        if (*p == '>')
        {
            ++p;
            opensElement = true;
            return {};
        }

        if (!isNameChar (*p))
            return "a malformed tag";
        while (isNameChar (*p))
            ++p;

        skipWhitespace (p);
        if (*p != '=')
            return "an attribute without a value";
        ++p;
        skipWhitespace (p);

        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return "an attribute value without quotes";
        ++p;

        while (*p != quote)
        {
            if (*p == 0)
                return "an unterminated attribute value";
            if (*p == '&')
            {
                if (!skipReference (p))
                    return "a malformed reference";
            }
            else
            {
                ++p;
            }
        }
        ++p;
    }
}
} // namespace

juce::String checkStructure (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    int depth = 0;
    bool rootSeen = false;

    for (;;)
    {
        const auto c = *p;

        if (c == 0)
            break;

        if (c != '<')
        {
            if (depth == 0)
            {
                if (!juce::CharacterFunctions::isWhitespace (c))
                    return "text outside the document element";
                ++p;
            }
            else if (c == '&')
            {
                if (!skipReference (p))
                    return "a malformed reference";
            }
            else
            {
                ++p;
            }
            continue;
        }

        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (!skipPast (p, "-->"))
                return "an unterminated comment";
            continue;
        }

        if (startsWith (p, "<?"))
        {
            // Inside an element the framework's parser skips an instruction, then steps back to
            // read text from before it, and loops for ever when text follows.
            if (depth > 0)
                return "a processing instruction inside an element";
            p += 2;
            if (!skipPast (p, "?>"))
                return "an unterminated processing instruction";
            continue;
        }

        if (startsWith (p, "<![CDATA["))
        {
            if (depth == 0)
                return "character data outside the document element";
            p += 9;
            if (!skipPast (p, "]]>"))
                return "an unterminated CDATA section";
            continue;
        }

        if (p[1] == '!')
            return "a declaration (document types and entities are not accepted)";

        if (p[1] == '/')
        {
            if (depth == 0)
                return "a closing tag without its opening tag";
            --depth;
            // As the parser does: a closing tag runs to the next '>'.
            if (!skipPast (p, ">"))
                return "an unterminated closing tag";
            continue;
        }

        if (depth == 0 && rootSeen)
            return "a second document element";

        if (depth + 1 > maxDepth)
            return "elements nested deeper than " + juce::String (maxDepth);

        bool opens = false;
        if (auto problem = skipStartTag (p, opens); problem.isNotEmpty())
            return problem;

        rootSeen = true;
        if (opens)
            ++depth;
    }

    if (depth > 0)
        return "unclosed elements";
    if (!rootSeen)
        return "no document element";
    return {};
}

Result parseText (const juce::String& text, const Limits& limits)
{
    Result result;
    result.outcome = Outcome::refused;

    if ((int64_t)text.getNumBytesAsUTF8() > limits.maxBytes)
    {
        result.reason = "larger than " + juce::String (limits.maxBytes) + " bytes";
        return result;
    }

    if (auto problem = checkStructure (text, limits.maxDepth); problem.isNotEmpty())
    {
        result.reason = "not accepted as XML: " + problem;
        return result;
    }

    juce::XmlDocument document (text);
    result.root = document.getDocumentElement();

    if (result.root == nullptr)
    {
        result.reason = "not well-formed XML: " + document.getLastParseError();
        return result;
    }

    result.outcome = Outcome::parsed;
    return result;
}

Result readFile (const juce::File& file, const Limits& limits)
{
    auto contents = RegularFile::read (file, limits.maxBytes);

    if (contents.status == RegularFile::Status::missing)
        return {};

    if (contents.status != RegularFile::Status::read)
    {
        Result result;
        result.outcome = Outcome::refused;
        result.reason = contents.problem;
        return result;
    }

    // Decoded as the framework decodes a file (UTF-8, or UTF-16 after its byte-order mark). Bytes
    // that are not UTF-8 are refused: the text checked here would be a cleaned copy, while the
    // framework, reading the same file itself (the settings store does), steps over them by
    // their lead bytes and can walk off the end of its buffer.
    const auto size = (int)contents.bytes.getSize();
    // The framework's decoder looks at the character after a leading byte-order mark even when
    // the mark is all there is: a terminator behind the bytes keeps that look inside the block.
    contents.bytes.ensureSize ((size_t)size + 1, true);
    const auto* bytes = static_cast<const char*> (contents.bytes.getData());
    const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) ||
                                     juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes));

    if (!utf16 && !juce::CharPointer_UTF8::isValidString (bytes, size))
    {
        Result result;
        result.outcome = Outcome::refused;
        result.reason = "not UTF-8 text";
        return result;
    }

    return parseText (juce::String::createStringFromData (bytes, size), limits);
}
} // namespace SafeXmlReader

} // namespace zel
