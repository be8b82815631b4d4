// The two filters a device shows the system: the pinless control filter (the program's
// way in) and the audio filter for one rate, with its playback and recording pins, bridge
// pins, nodes and connections. Built once per device; a rate change exchanges the audio
// filter for the one of the new rate.
#pragma once

#include "driver/core/pins/KsFormats.h"

#include <string>
#include <vector>

namespace tz
{

enum class DataFlow
{
    in,
    out
};

enum class Communication
{
    none,
    sink,
    source,
    both,
    bridge
};

struct PinDescriptor
{
    int id = 0;
    DataFlow dataFlow = DataFlow::in;
    Communication communication = Communication::none;
    ks::Guid category;
    std::vector<ks::AudioRange> streamingRanges; // the streaming pins' ranges
    bool analogRange = false;                    // the bridge pins' single analog range
    bool streaming = false;                      // pin dispatch, position property, intersect handler
    uint32_t flags = 0;
    int instancesPossible = 0;
    int instancesNecessary = 0;
};

struct NodeDescriptor
{
    ks::Guid type;
    bool volumeProperty = false;
};

struct Connection
{
    static constexpr int filter = -1;
    int fromNode, fromPin, toNode, toPin;
};

struct FilterDescriptor
{
    std::wstring referenceString;
    std::wstring friendlyName;
    std::vector<ks::Guid> categories;
    std::vector<PinDescriptor> pins;
    std::vector<NodeDescriptor> nodes;
    std::vector<Connection> connections;
};

namespace filters
{
/** Dispatch-level, hypercritical, asynchronous processing, not initiated by the
    framework, only in the run state. */
constexpr uint32_t streamingPinFlags = 0x1001D;

constexpr int playbackPin = 0;
constexpr int headphoneBridgePin = 1;
constexpr int recordingPin = 2;
constexpr int microphoneBridgePin = 3;

constexpr int dacNode = 0;
constexpr int adcNode = 1;
constexpr int volumeNode = 2;

/** The control filter's reference string and friendly name. */
constexpr const wchar_t* controlName = L"xmosctl";
} // namespace filters

FilterDescriptor controlFilterDescriptor();

/** The audio filter for 44100, 48000 or 96000 Hz. */
FilterDescriptor audioFilterDescriptor (int32_t rate);

/** Eleven characters: the eight-character friendly name and three that differ per rate. */
std::wstring audioFilterReferenceString (int32_t rate);
std::wstring audioFilterFriendlyName();

} // namespace tz
