/*
 * Streams a bundle's Turtle manifest through serd and collects the subjects that it types as LV2
 * plug-ins. Base and prefix directives update the environment as the reader meets them, and each
 * statement is expanded against that environment, so its meaning depends on the directives before
 * it. For a whole folder the bundles are read one after another in sorted order and their URIs
 * merged without duplicates.
 */
#include "Lv2BundleUris.h"

#include "base/RegularFile.h"

#include <serd/serd.h>

#include <cstring>

namespace zel
{

namespace
{
constexpr int64_t maxManifestBytes = 4 * 1024 * 1024;
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* lv2Plugin = "http://lv2plug.in/ns/lv2core#Plugin";

struct ManifestReader
{
    SerdEnv* env = nullptr;
    juce::StringArray uris;
};

/** The node as an absolute URI (prefixed names and relative references expanded), or empty. */
juce::String expandedUri (const SerdEnv* env, const SerdNode* node)
{
    // Blank nodes and literals have no URI to expand, so they come back empty and match neither
    // constant in onStatement.
    if (node == nullptr || (node->type != SERD_URI && node->type != SERD_CURIE))
        return {};

    SerdNode expanded = serd_env_expand_node (env, node);
    juce::String uri;
    if (expanded.buf != nullptr)
        uri = juce::String::fromUTF8 (reinterpret_cast<const char*> (expanded.buf), (int)expanded.n_bytes);
    // The expansion is a newly allocated node that belongs to the caller, so it is freed once its
    // text has been copied.
    serd_node_free (&expanded);
    return uri;
}

SerdStatus onBase (void* handle, const SerdNode* uri)
{
    return serd_env_set_base_uri (static_cast<ManifestReader*> (handle)->env, uri);
}

SerdStatus onPrefix (void* handle, const SerdNode* name, const SerdNode* uri)
{
    return serd_env_set_prefix (static_cast<ManifestReader*> (handle)->env, name, uri);
}

SerdStatus onStatement (void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*)
{
    auto& reader = *static_cast<ManifestReader*> (handle);
    // Comparing after expansion makes a prefixed name such as lv2:Plugin equal to the same URI
    // written out, whatever prefix the manifest picks.
    if (expandedUri (reader.env, predicate) != rdfType || expandedUri (reader.env, object) != lv2Plugin)
        return SERD_SUCCESS;

    const auto uri = expandedUri (reader.env, subject);
    if (uri.isNotEmpty())
        reader.uris.addIfNotAlreadyThere (uri);
    return SERD_SUCCESS;
}

SerdStatus quietly (void*, const SerdError*)
{
    return SERD_SUCCESS; // a broken manifest simply declares fewer plug-ins
}
} // namespace

juce::StringArray readLv2BundlePluginUris (const juce::File& bundleFolder)
{
    const auto manifest = bundleFolder.getChildFile ("manifest.ttl");
    auto contents = RegularFile::read (manifest, maxManifestBytes);
    if (contents.status != RegularFile::Status::read)
        return {};

    // The text must end in NUL for the reader, and a NUL inside ends it there.
    contents.bytes.append ("", 1);

    // The trailing slash marks the base as a folder: in /x/a.lv2/ the relative subject <amp>
    // becomes a URI inside a.lv2, where without the slash it would land beside it in /x.
    const auto bundlePath = bundleFolder.getFullPathName() + "/";
    SerdNode base =
        serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (bundlePath.toRawUTF8()), nullptr, nullptr, true);
    ManifestReader state;
    state.env = serd_env_new (&base);

    SerdReader* reader = serd_reader_new (SERD_TURTLE, &state, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_error_sink (reader, quietly, nullptr);
    serd_reader_read_string (reader, static_cast<const uint8_t*> (contents.bytes.getData()));

    // The reader's callbacks use state.env, so the reader goes first and the environment after it.
    serd_reader_free (reader);
    serd_env_free (state.env);
    serd_node_free (&base);
    return state.uris;
}

juce::StringArray lv2PluginUrisInFolder (const juce::File& folder)
{
    juce::Array<juce::File> bundles;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.lv2", juce::File::findDirectories))
        bundles.add (entry.getFile());
    bundles.sort(); // the directory's order is arbitrary; the scan's should not be

    juce::StringArray uris;
    for (const auto& bundle : bundles)
        for (const auto& uri : readLv2BundlePluginUris (bundle))
            uris.addIfNotAlreadyThere (uri);
    return uris;
}

} // namespace zel
