// A small LV2 host over lilv for tests and benchmarks: one stereo effect run block by block as
// a host runs it, its parameters set as patch:Set messages, its state saved and restored through
// LV2 state documents.
#pragma once

#include <lilv/lilv.h>
// The LV2 headers found first may be the framework's copy, which trips this warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace zeltest
{

using Stereo = std::array<std::vector<float>, 2>;

/** One URID table for every instance of the run, as one host has. */
class UridTable
{
public:
    LV2_URID_Map* map() { return &mapFeature; }
    LV2_URID_Unmap* unmap() { return &unmapFeature; }
    LV2_URID operator() (const std::string& uri) { return toUrid (this, uri.c_str()); }

private:
    static LV2_URID toUrid (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = *static_cast<UridTable*> (handle);
        // The new id is worked out before the insertion, so the first URI gets 1, the second 2,
        // and 0 stays free as LV2's "no URID". For a known URI nothing is inserted and its stored
        // id is returned.
        const auto [it, added] = table.ids.emplace (uri, (LV2_URID)table.ids.size() + 1);
        if (added)
            table.uris.push_back (it->first);
        return it->second;
    }

    static const char* toUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& table = *static_cast<UridTable*> (handle);
        // Ids start at 1, so id 3 is found at index 2; 0 and ids not yet handed out give null.
        return urid >= 1 && urid <= table.uris.size() ? table.uris[urid - 1].c_str() : nullptr;
    }

    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    // Both features carry `this` as their handle, so the table must stay at one address as long as
    // a plug-in can call them.
    LV2_URID_Map mapFeature{this, toUrid};
    LV2_URID_Unmap unmapFeature{this, toUri};
};

/** The lilv world over the bundles in LV2_PATH as it is at first use. */
struct Lv2World
{
    Lv2World()
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
    }
    ~Lv2World() { lilv_world_free (world); }

    LilvWorld* world;
    UridTable urids;
};

// Built on the first call and then shared, so every effect sees the same URIDs. LV2_PATH must be
// set before that call.
inline Lv2World& lv2()
{
    static Lv2World instance;
    return instance;
}

/** A stereo LV2 effect run as a host runs it: fixed blocks of `block` frames, parameters as patch:Set messages on
    the atom input, control ports at their defaults (enabled, not free-wheeling). */
class Lv2Effect
{
public:
    // Finds the plug-in, instantiates it with its options, connects each audio, control and atom
    // port to a member buffer, and activates it. If the plug-in is not found or not instantiated,
    // it returns early and loaded() stays false; the other methods need a loaded effect.
    Lv2Effect (const std::string& uri, double sampleRate, int blockFrames)
        : rate (sampleRate), block (blockFrames), blockLength (blockFrames), floatRate ((float)sampleRate)
    {
        auto& w = lv2();
        auto* node = lilv_new_uri (w.world, uri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), node);
        lilv_node_free (node);
        if (plugin == nullptr)
            return;

        // The options hold pointers to `blockLength` and `floatRate`, whose types must match the
        // declared atom types Int and Float. Minimum and maximum are the same because run() passes
        // only whole blocks. The zeroed entry ends the array.
        options = {{
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), w.urids (LV2_ATOM__Int),
             &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), w.urids (LV2_ATOM__Int),
             &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, w.urids (LV2_PARAMETERS__sampleRate), sizeof (float), w.urids (LV2_ATOM__Float),
             &floatRate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        }};
        featureList = {{{LV2_URID__map, w.urids.map()},
                        {LV2_URID__unmap, w.urids.unmap()},
                        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                        {LV2_OPTIONS__options, options.data()}}};
        for (auto& f : featureList)
            features.push_back (&f);
        // LV2 takes the features as an array of pointers ended by null.
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (instance == nullptr)
            return;

        lv2_atom_forge_init (&forge, w.urids.map());
        // The order here must follow the fields of `known`. Mapping them now spares
        // sendPendingParameters() any lookup.
        known = {w.urids (LV2_ATOM__Chunk),    w.urids (LV2_PATCH__Set),
                 w.urids (LV2_PATCH__subject), w.urids (LV2_PATCH__property),
                 w.urids (LV2_PATCH__value),   w.urids (lilv_node_as_uri (lilv_plugin_get_uri (plugin)))};
        const auto ports = lilv_plugin_get_num_ports (plugin);
        controls.resize (ports, 0.0f);
        // Fills one default per port, NaN where the port has none. The vector must not be resized
        // from here on, because ports get connected to its elements.
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controls.data());
        auto* audioClass = lilv_new_uri (w.world, LILV_URI_AUDIO_PORT);
        auto* controlClass = lilv_new_uri (w.world, LILV_URI_CONTROL_PORT);
        auto* inputClass = lilv_new_uri (w.world, LILV_URI_INPUT_PORT);
        auto* atomClass = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
        int audioIn = 0, audioOut = 0;

        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                // Audio ports become channels in index order, separately for each direction: the
                // first input is channel 0, the second channel 1. There is room for two each way.
                auto& buffer = input ? inputs[(size_t)audioIn++] : outputs[(size_t)audioOut++];
                buffer.resize (block);
                lilv_instance_connect_port (instance, i, buffer.data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // A control without a default, as outputs often are, starts at zero instead of
                // NaN.
                if (std::isnan (controls[i]))
                    controls[i] = 0.0f;
                if (symbol == "latency")
                    latencyPort = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                (input ? atomInPort : atomOutPort) = i;
                lilv_instance_connect_port (instance, i, (input ? atomIn : atomOut).data());
            }
        }

        for (auto* n : {audioClass, controlClass, inputClass, atomClass})
            lilv_node_free (n);
        lilv_instance_activate (instance);
    }

    ~Lv2Effect()
    {
        if (instance != nullptr)
        {
            // Deactivation has to come before freeing, and both happen while the buffers the ports
            // point to still exist.
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }

    /** Sets the parameter with the given symbol (in its own units) at the start of the next block. */
    void setParameter (const std::string& symbol, float value)
    {
        // The property is the plug-in's URI, a colon and the symbol: "urn:fx" and "gain" give
        // "urn:fx:gain". It is mapped here, outside the block loop. Setting a symbol twice before
        // a block queues both, and they are sent in the order set.
        pending.emplace_back (lv2().urids (lilv_node_as_uri (lilv_plugin_get_uri (plugin)) + (":" + symbol)), value);
    }

    /** Runs blocks [firstBlock, lastBlock) of the signal through the plug-in, in place. */
    void run (Stereo& signal, int firstBlock, int lastBlock)
    {
        // Block b covers frames b * block up to (b + 1) * block: with 64 frames, block 2 is frames
        // 128 to 191. Both channels must therefore hold at least lastBlock * block frames.
        for (int b = firstBlock; b < lastBlock; ++b)
        {
            sendPendingParameters();
            auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
            // Before each run, an atom output port must state its capacity as a Chunk: 8192 bytes
            // less the 8 byte header, 8184. The plug-in overwrites this header with its own
            // sequence, so it is set again for every block.
            out->type = known.chunk;
            out->size = (uint32_t)(atomOut.size() - sizeof (LV2_Atom));
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy_n (signal[ch].begin() + b * block, block, inputs[ch].begin());
            lilv_instance_run (instance, block);
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy_n (outputs[ch].begin(), block, signal[ch].begin() + b * block);
        }
    }

    // The plug-in writes this port itself, so the value is what it last reported.
    int latency() const { return (int)controls[latencyPort]; }

    /** The instance's state as an LV2 state document. */
    std::string saveState()
    {
        auto& w = lv2();
        // The null directories mean no folders are given for files. As portValue() supplies no
        // values, the document holds what the plug-in itself saves and no control port values.
        auto* state = lilv_state_new_from_instance (plugin, instance, w.urids.map(), nullptr, nullptr, nullptr, nullptr,
                                                    portValue, this, LV2_STATE_IS_POD, features.data());
        auto* text =
            lilv_state_to_string (w.world, w.urids.map(), w.urids.unmap(), state, "urn:zel-test:state", nullptr);
        std::string document = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (state);
        return document;
    }

    bool restoreState (const std::string& document)
    {
        auto& w = lv2();
        auto* state = lilv_state_new_from_string (w.world, w.urids.map(), document.c_str());
        if (state == nullptr)
            return false;
        // This call returns no result, so true from restoreState() says only that the document was
        // parsed. With no callback for setting ports, the controls keep their values.
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free (state);
        return true;
    }

private:
    static const void* portValue (const char*, void*, uint32_t* size, uint32_t* type)
    {
        *size = 0;
        *type = 0;
        // Null tells lilv that there is no value to store for the port.
        return nullptr;
    }

    // Block by block, as an audio thread would: the URIDs were mapped beforehand, nothing allocates.
    void sendPendingParameters() noexcept
    {
        // The sequence is rebuilt from the start of the buffer for each block, and with nothing
        // pending it is a valid empty one, so old messages are not delivered twice.
        lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [property, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            // Time 0 puts the change on the block's first frame. A message takes 96 bytes: 8 for
            // the time, 16 for the object header, and 24 for each of three keys with its value.
            // After the 16 byte sequence header, 8192 bytes hold 85 of them.
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, known.patchSet);
            lv2_atom_forge_key (&forge, known.subject);
            lv2_atom_forge_urid (&forge, known.plugin);
            lv2_atom_forge_key (&forge, known.property);
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, known.value);
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        // Pops must mirror the pushes, each object before the next event and the sequence last,
        // because the forge adds written bytes to the size of every frame still open.
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();
    }

    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    double rate;
    int block;
    int32_t blockLength;
    float floatRate;
    std::array<LV2_Options_Option, 4> options{};
    std::array<LV2_Feature, 4> featureList{};
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge{};
    Stereo inputs, outputs;
    // One slot per port of any kind, so a port's index is also its index here.
    std::vector<float> controls;
    // Atoms must start on 8 byte boundaries, which a plain byte array does not promise.
    alignas (8) std::array<uint8_t, 8192> atomIn{};
    alignas (8) std::array<uint8_t, 8192> atomOut{};
    uint32_t latencyPort = 0, atomInPort = 0, atomOutPort = 0;
    std::vector<std::pair<LV2_URID, float>> pending;
    struct
    {
        LV2_URID chunk = 0, patchSet = 0, subject = 0, property = 0, value = 0, plugin = 0;
    } known;
};

} // namespace zeltest
