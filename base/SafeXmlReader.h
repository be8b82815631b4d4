// The one way the program reads an XML file: language files, the settings file, and every XML
// file or block of XML text the pages load (equaliser presets, the plug-in list, effect graphs).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace zel
{

/** The framework's XML parser follows nesting by recursion and reads whatever the path opens, so
    a deeply nested file overflows the stack and a FIFO never ends. Before the parser sees a file,
    this reader opens it only when it is a regular file (RegularFile), bounds its size, and checks
    that its text is UTF-8 (or UTF-16 after a byte-order mark) and plain, well-formed XML nested
    no deeper than the limit. Anything else is
    refused; a caller treats a refusal as it treats a missing file, and logs the reason.

    The structure check accepts elements, quoted attributes, text with character and entity
    references, comments, CDATA, and processing instructions outside the document element. It
    refuses document type declarations (and with them entity definitions) and instructions inside
    an element, on which the framework's parser can loop for ever; none of the program's files
    use either. */
namespace SafeXmlReader
{
struct Limits
{
    int64_t maxBytes = 8 * 1024 * 1024;
    int maxDepth = 64; // elements inside elements; the document element is depth 1
};

enum class Outcome
{
    parsed,
    missing,
    refused
};

struct Result
{
    std::unique_ptr<juce::XmlElement> root; // set only when parsed
    Outcome outcome = Outcome::missing;
    juce::String reason; // why it was refused; empty otherwise

    explicit operator bool() const noexcept { return root != nullptr; }
};

/** Reads and parses the file; missing when nothing is at the path. */
Result readFile (const juce::File& file, const Limits& limits = {});

/** Parses XML held in memory (an effect graph's embedded state, a settings value). */
Result parseText (const juce::String& text, const Limits& limits = {});

/** Empty when the text keeps to the accepted XML and the depth limit, else what is wrong. */
juce::String checkStructure (const juce::String& text, int maxDepth);
} // namespace SafeXmlReader

} // namespace zel
