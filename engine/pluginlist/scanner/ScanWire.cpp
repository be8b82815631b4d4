/*
 * Turns scan requests and their answers into byte frames and back, for two processes joined by a
 * byte stream. The encode functions lay a payload out field by field with Writer, and encodeFrame
 * puts the 8-byte header before it. On the receiving side FrameReader gathers whatever pieces
 * arrive and cuts whole frames from them, and the decode functions read a frame's payload through
 * Reader. Nothing in the payload names its fields, so each decoder has to read in exactly the
 * order its encoder wrote. Bad payloads yield an empty optional, while a bad header stops the
 * FrameReader for good.
 */
#include "ScanWire.h"

namespace zel::ScanWire
{

namespace
{
class Writer
{
public:
    void u8 (uint8_t v) { bytes.push_back (v); }

    void u32 (uint32_t v)
    {
        // Shifting the value instead of copying its memory keeps the order independent of the
        // machine: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t)(v >> (8 * i)));
    }

    void u64 (uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back ((uint8_t)(v >> (8 * i)));
    }

    // The cast keeps the bit pattern, so -1 travels as FF FF FF FF and Reader::i32 turns it back
    // into -1.
    void i32 (int32_t v) { u32 ((uint32_t)v); }

    /** Longer texts are cut at the bound (on a character boundary), so that what is sent is
        always what the other side accepts. */
    void string (const juce::String& s)
    {
        auto text = s;
        // A UTF-8 character takes at most 4 bytes, so dropping a quarter of the excess as
        // characters never cuts more than needed. ASCII text 100 bytes over loses 25 characters,
        // then 18 of the remaining 75, and so on; jmax keeps the loop moving once the excess is
        // below 4.
        while ((uint32_t)text.getNumBytesAsUTF8() > maxStringBytes)
            text = text.dropLastCharacters (juce::jmax (1, (int)(text.getNumBytesAsUTF8() - maxStringBytes) / 4));
        const auto size = (uint32_t)text.getNumBytesAsUTF8();
        u32 (size);
        const auto* data = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
        bytes.insert (bytes.end(), data, data + size);
    }

    std::vector<uint8_t> bytes;
};

// Reads fields from the front of a payload, each read checking the remaining bytes before it moves
// `at`. A failed read returns false, and the decoders then drop their half-filled result. It holds
// a reference, so the payload must outlive it.
class Reader
{
public:
    explicit Reader (const std::vector<uint8_t>& payload) : bytes (payload) {}

    bool u8 (uint8_t& v)
    {
        if (!has (1))
            return false;
        v = bytes[at++];
        return true;
    }

    bool u32 (uint32_t& v)
    {
        if (!has (4))
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t)bytes[at++] << (8 * i);
        return true;
    }

    bool u64 (uint64_t& v)
    {
        if (!has (8))
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= (uint64_t)bytes[at++] << (8 * i);
        return true;
    }

    bool i32 (int& v)
    {
        uint32_t u = 0;
        if (!u32 (u))
            return false;
        v = (int32_t)u;
        return true;
    }

    bool string (juce::String& s)
    {
        uint32_t size = 0;
        // The bound and the remaining bytes are checked before the data is touched, so a length
        // that promises more than the payload holds is refused without reading past its end.
        if (!u32 (size) || size > maxStringBytes || !has (size))
            return false;
        const auto* data = reinterpret_cast<const char*> (bytes.data() + at);
        // Checked before the conversion, because the String is built on the assumption that its
        // bytes are valid UTF-8.
        if (!juce::CharPointer_UTF8::isValidString (data, (int)size))
            return false;
        s = juce::String::fromUTF8 (data, (int)size);
        at += size;
        return true;
    }

    bool atEnd() const noexcept { return at == bytes.size(); }

private:
    // `at` never passes the size, so the subtraction cannot wrap, whereas `at + n` could for a
    // large n.
    bool has (size_t n) const noexcept { return bytes.size() - at >= n; }

    const std::vector<uint8_t>& bytes;
    size_t at = 0;
};

// One bit each, so that the three booleans share a byte: an instrument with an ARA extension is
// sent as 1 | 4 = 5. Both processes depend on these values.
constexpr uint8_t instrumentFlag = 1;
constexpr uint8_t sharedContainerFlag = 2;
constexpr uint8_t araFlag = 4;

// A range test that relies on FrameKind being contiguous, with scanRequest lowest and stepDone
// highest. A kind added beyond stepDone is refused until this bound moves too.
bool isKnownKind (uint8_t kind)
{
    return kind >= (uint8_t)FrameKind::scanRequest && kind <= (uint8_t)FrameKind::stepDone;
}
} // namespace

std::vector<uint8_t> encodeFrame (FrameKind kind, const std::vector<uint8_t>& payload)
{
    // The payloads built here stay below the limit: the largest, a description with seven strings
    // at their bound, is 7 * (4 + 65536) + 33 = 458813 bytes.
    jassert (payload.size() <= maxPayloadBytes);
    Writer w;
    w.u8 (magic0);
    w.u8 (magic1);
    w.u8 ((uint8_t)kind);
    w.u8 (0);
    w.u32 ((uint32_t)payload.size());
    w.bytes.insert (w.bytes.end(), payload.begin(), payload.end());
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // frame would be copied.
    return std::move (w.bytes);
}

std::vector<uint8_t> encodeRequest (const ScanRequest& request)
{
    Writer w;
    w.string (request.formatName);
    w.string (request.fileOrIdentifier);
    w.string (request.plugin);
    return encodeFrame (FrameKind::scanRequest, w.bytes);
}

std::vector<uint8_t> encodeFound (const juce::PluginDescription& d)
{
    Writer w;
    // decodeFound repeats this list in the same order; a field added, removed or moved here must
    // change there as well.
    for (const auto* s : {&d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName,
                          &d.version, &d.fileOrIdentifier})
        w.string (*s);
    w.i32 (d.uniqueId);
    w.i32 (d.deprecatedUid);
    w.i32 (d.numInputChannels);
    w.i32 (d.numOutputChannels);
    w.u8 ((uint8_t)((d.isInstrument ? instrumentFlag : 0) | (d.hasSharedContainer ? sharedContainerFlag : 0) |
                    (d.hasARAExtension ? araFlag : 0)));
    w.u64 ((uint64_t)d.lastFileModTime.toMilliseconds());
    w.u64 ((uint64_t)d.lastInfoUpdateTime.toMilliseconds());
    return encodeFrame (FrameKind::pluginFound, w.bytes);
}

std::vector<uint8_t> encodeDone (uint32_t numFound)
{
    Writer w;
    w.u32 (numFound);
    return encodeFrame (FrameKind::scanDone, w.bytes);
}

std::vector<uint8_t> encodeStepDone()
{
    return encodeFrame (FrameKind::stepDone, {});
}

std::optional<ScanRequest> decodeRequest (const std::vector<uint8_t>& payload)
{
    Reader r (payload);
    ScanRequest request;
    // The reads run left to right and stop at the first failure. atEnd comes last, so surplus
    // bytes also make the request invalid.
    if (!r.string (request.formatName) || !r.string (request.fileOrIdentifier) || !r.string (request.plugin) ||
        !r.atEnd())
        return std::nullopt;
    return request;
}

std::optional<juce::PluginDescription> decodeFound (const std::vector<uint8_t>& payload)
{
    Reader r (payload);
    juce::PluginDescription d;
    for (auto* s : {&d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName, &d.version,
                    &d.fileOrIdentifier})
        if (!r.string (*s))
            return std::nullopt;

    uint8_t flags = 0;
    uint64_t modified = 0, updated = 0;
    if (!r.i32 (d.uniqueId) || !r.i32 (d.deprecatedUid) || !r.i32 (d.numInputChannels) ||
        !r.i32 (d.numOutputChannels) || !r.u8 (flags) || !r.u64 (modified) || !r.u64 (updated) || !r.atEnd())
        return std::nullopt;

    // Bits other than these three are ignored, not refused.
    d.isInstrument = (flags & instrumentFlag) != 0;
    d.hasSharedContainer = (flags & sharedContainerFlag) != 0;
    d.hasARAExtension = (flags & araFlag) != 0;
    d.lastFileModTime = juce::Time ((juce::int64)modified);
    d.lastInfoUpdateTime = juce::Time ((juce::int64)updated);
    return d;
}

std::optional<uint32_t> decodeDone (const std::vector<uint8_t>& payload)
{
    Reader r (payload);
    uint32_t count = 0;
    if (!r.u32 (count) || !r.atEnd())
        return std::nullopt;
    return count;
}

// Pieces may end anywhere, even inside a header. Bytes that arrive after the stream broke are
// dropped, so the buffer stays empty from then on.
void FrameReader::append (const uint8_t* data, size_t size)
{
    if (!broken)
        buffer.insert (buffer.end(), data, data + size);
}

// Looks only at the front of the buffer, so good frames ahead of a bad one are still handed out.
// One append can complete several frames: call it until it returns nothing, then ask isBroken()
// whether the stream failed or just needs more bytes.
std::optional<Frame> FrameReader::next()
{
    if (broken)
        return std::nullopt;

    // Each header byte is checked as soon as it is there: garbage is known before a whole
    // header of it arrives.
    const auto have = buffer.size();
    if ((have > magicOffset && buffer[magicOffset] != magic0) ||
        (have > magicOffset + 1 && buffer[magicOffset + 1] != magic1) ||
        (have > kindOffset && !isKnownKind (buffer[kindOffset])) ||
        (have > reservedOffset && buffer[reservedOffset] != 0))
    {
        broken = true;
        buffer.clear();
        return std::nullopt;
    }
    if (have < headerBytes)
        return std::nullopt;

    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i)
        length |= (uint32_t)buffer[lengthOffset + i] << (8 * i);
    // Tested before waiting for the payload; otherwise a huge length would keep the buffer growing
    // for a frame that is never accepted.
    if (length > maxPayloadBytes)
    {
        broken = true;
        buffer.clear();
        return std::nullopt;
    }
    if (have < headerBytes + length)
        return std::nullopt;

    Frame frame{(FrameKind)buffer[kindOffset],
                std::vector<uint8_t> (buffer.begin() + (std::ptrdiff_t)headerBytes,
                                      buffer.begin() + (std::ptrdiff_t) (headerBytes + length))};
    // The payload has been copied out by now. What remains starts at the next frame's header: with
    // 15 bytes buffered and a 12-byte scanDone frame, 3 bytes stay behind.
    buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) (headerBytes + length));
    return frame;
}

} // namespace zel::ScanWire
