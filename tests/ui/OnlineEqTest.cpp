// The online equaliser catalogue: reading it, bringing it up to date from a server the test runs
// on 127.0.0.1, and the online tab's cells. Every update case checks what changed on disk:
// nothing but the catalogue's file and its picture folder, and never the shipped cell background.
#include "ui/pages/eq/online/OnlineEQ.h"

#include "app/window/MainLook.h"
#include "base/LanguageTables.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

using namespace zel;

namespace
{
using Server = zeltest::LocalHttpServer;
using Gains = std::array<int, 15>;

const juce::File screenshotFolder (ZEL_SCREENSHOT_DIR);

// The same gain in each of the fifteen bands, for comparing with what a catalogue entry gave.
Gains allBands (int gain)
{
    Gains g;
    g.fill (gain);
    return g;
}

// Encodes a one-colour picture in memory, so the tests need no picture files of their own. The
// Graphics object is a temporary, but it paints into the pixels that image holds.
std::string pngBytes (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics (image).fillAll (colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// The checksum PNG puts after each chunk, worked out bit by bit without a table.
uint32_t crc32 (const unsigned char* p, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i)
    {
        // For each bit, 0 - (c & 1) is all ones when the lowest bit is set and zero otherwise, so
        // the polynomial is mixed in only for a set bit: c = 2 becomes 1, while c = 1 becomes
        // 0xedb88320.
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

/** A small, valid PNG whose header declares width x height (the pixel data stays small). */
std::string pngDeclaring (uint32_t width, uint32_t height)
{
    // Starts from a real 4 x 4 picture and changes its header in place. After the 8 signature
    // bytes come the chunk's length at 8, its type at 12, the 13 data bytes from 16 and the
    // checksum at 29.
    auto png = pngBytes (4, 4, juce::Colours::red);
    auto* p = reinterpret_cast<unsigned char*> (png.data());
    // PNG numbers are big-endian, so the highest byte goes first: 50000 is written as 00 00 c3 50.
    const auto put = [p] (size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[at + (size_t)i] = (unsigned char)(v >> (24 - 8 * i));
    };
    put (16, width);
    put (20, height);
    // Without a matching checksum a reader could refuse the picture as damaged, and the test would
    // say nothing about the size limit.
    put (29, crc32 (p + 12, 17)); // IHDR's type and data
    return png;
}

// One catalogue entry with the same gain in every band. Name and address are pasted in unescaped,
// so a caller who wants a backslash has to pass it escaped for JSON.
std::string entry (const std::string& name, const std::string& img, int gain = 0)
{
    // In band order, the same order as the fifteen gains of a record: v40 is gain 0, v1k gain 7
    // and v16k gain 14.
    static const char* keys[]{"v40",  "v64",  "v100", "v160", "v250", "v400", "v630", "v1k",
                              "v1k6", "v2k5", "v4k",  "v6k3", "v10k", "v14k", "v16k"};
    std::string e = "{\"name\":\"" + name + "\",\"img\":\"" + img + "\"";
    for (const auto* k : keys)
        e += std::string (",\"") + k + "\":" + std::to_string (gain);
    return e + "}";
}

// Joins finished entries into a whole document. With no entries it gives an empty "eqs" array,
// which is still a valid catalogue.
std::string catalogue (int version, const std::vector<std::string>& entries)
{
    std::string eqs;
    for (const auto& e : entries)
        eqs += (eqs.empty() ? "" : ",") + e;
    return "{\"name\":\"test\",\"ver\":" + std::to_string (version) + ",\"eqs\":[" + eqs + "]}";
}

// A response with this body and the server's defaults for the rest; callers change the status,
// headers or sending afterwards.
Server::Response body (std::string text)
{
    Server::Response r;
    r.body = std::move (text);
    return r;
}

/** A program folder inside a root the test owns, with a shipped catalogue of version 1, its
    picture and the cell background, and files beside them that nothing may touch. */
struct ProgramTree
{
    ProgramTree()
    {
        root.createDirectory();
        // Version 1 is what updates are measured against: 2 or 9 counts as newer, 1 and 0 do not.
        // The entry's picture is found by the last part of its address, old.png.
        write ("prog/setting/online-eq.json", catalogue (1, {entry ("Shipped", "https://x.example/eq/old.png", 3)}));
        write ("prog/setting/lang-set.xml", "<lang><default>2</default></lang>");
        write ("prog/imgs/eq/online-eq-imgs/cell-bk.png", pngBytes (390, 100, juce::Colours::darkgrey));
        write ("prog/imgs/eq/online-eq-imgs/old.png", pngBytes (50, 50, juce::Colours::green));
        write ("prog/imgs/eq/eq-btn-on.png", pngBytes (76, 36, juce::Colours::yellow));
        write ("outside/real.png", pngBytes (50, 50, juce::Colours::blue));
        // A real catalogue with a higher version, outside the program folder. If a redirect to it
        // were followed, the update would succeed and the test would notice.
        write ("outside/newer.json", catalogue (9, {entry ("Local file", "http://127.0.0.1/x.png")}));
    }
    ~ProgramTree() { root.deleteRecursively(); }

    // Makes the parent folders as needed and replaces what the file held.
    void write (const juce::String& path, const std::string& bytes) const
    {
        const auto f = root.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithData (bytes.data(), bytes.size());
    }

    juce::File program() const { return root.getChildFile ("prog"); }

    // The time is compared as well as the bytes, so a file rewritten with the same content
    // normally shows up as changed too.
    struct Stamp
    {
        juce::MemoryBlock bytes;
        juce::int64 modified;
        bool operator== (const Stamp& o) const { return bytes == o.bytes && modified == o.modified; }
    };

    /** Every file and folder below the root. */
    std::map<juce::String, Stamp> snapshot() const
    {
        std::map<juce::String, Stamp> all;
        // Hidden files are included, so a picture written as .hidden.png would be seen. Links are
        // not followed, which keeps the walk inside the root.
        for (const auto& e : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        {
            Stamp s{{}, e.getFile().getLastModificationTime().toMilliseconds()};
            // A folder has no bytes to load, so its time alone stands for it.
            if (!e.isDirectory())
                e.getFile().loadFileAsData (s.bytes);
            all[e.getFile().getRelativePathFrom (root)] = s;
        }
        return all;
    }

    /** The paths added, removed or changed since `before`. */
    std::set<juce::String> changedSince (const std::map<juce::String, Stamp>& before) const
    {
        // The first loop finds what is new or different, the second what has gone. A picture that
        // an update deleted would therefore be reported as well.
        std::set<juce::String> changed;
        const auto after = snapshot();
        for (const auto& [path, stamp] : after)
            if (auto b = before.find (path); b == before.end() || !(b->second == stamp))
                changed.insert (path);
        for (const auto& [path, stamp] : before)
            if (after.count (path) == 0)
                changed.insert (path);
        // A folder's time changes with what is written into it.
        changed.erase ("prog/setting");
        // Only these two folders are excused, and only for their own time: the files in them are
        // still compared. A stray file elsewhere shows twice, by its own path and by its folder's
        // time.
        changed.erase ("prog/imgs/eq/online-eq-imgs");
        return changed;
    }

    // createTempFile only picks an unused name; the constructor then makes a folder of it.
    juce::File root = juce::File::createTempFile ("online-eq");
};

const juce::String jsonPath = "prog/setting/online-eq.json";
// Relative to the root, in the form snapshot uses for its keys, so it can be compared with
// changedSince directly.
juce::String picturePath (const juce::String& name)
{
    return "prog/imgs/eq/online-eq-imgs/" + name;
}

/** The online tab over the tree, with every gain handed to the page recorded. */
struct Tab
{
    // The callback keeps a pointer to this Tab, so a Tab must stay where it was made.
    explicit Tab (const ProgramTree& tree)
        : online (std::make_unique<OnlineEQ> ([this] (const Gains& g) { applied.push_back (g); }, tree.program()))
    {
        online->setBounds (0, 0, 820, 570);
    }

    /** Starts the update and runs the message loop until its report is shown. */
    OnlineEQ::FetchState update (const std::string& address)
    {
        // The wait below ends as soon as the state is not "fetching", so it depends on startUpdate
        // setting that state before it returns.
        online->startUpdate (address);
        EXPECT_TRUE (
            zeltest::pumpUntil ([this] { return online->getFetchState() != OnlineEQ::FetchState::fetching; }, 120));
        zeltest::pumpFor (50); // the reload that follows an update
        return online->getFetchState();
    }

    std::vector<juce::String> names() const
    {
        std::vector<juce::String> n;
        for (int i = 0; i < online->getCellPanel().getNumCells(); ++i)
            n.push_back (online->getCellPanel().getCell (i)->getName());
        return n;
    }

    // Declared before online: it exists before the tab can call back, and is destroyed after the
    // tab.
    std::vector<Gains> applied;
    std::unique_ptr<OnlineEQ> online;
};
} // namespace

TEST (OnlineCatalogue, ReadsEntriesWithDefaultsClampsGainsAndRefusesWhatIsNotACatalogue)
{
    // Three entries: one with gains far too high, one with values of the wrong kind, and an empty
    // one. Fields that are wrong or absent get a default and do not cost the whole catalogue.
    const std::string good = "{\"ver\":4,\"eqs\":[" + entry ("A", "http://h/p/a.png", 1000) +
                             ",{\"name\":5,\"img\":\"http://h/p/..\",\"v40\":-1000,\"v64\":2.6,\"v1k\":\"7\"},{}]}";
    // An update stores the document with one zero byte after it, so the reader must take both
    // forms.
    for (const bool withZero : {false, true})
    {
        auto bytes = good;
        if (withZero)
            bytes.push_back ('\0');
        const auto c = parseCatalogue (bytes.data(), bytes.size());
        ASSERT_TRUE (c.has_value()) << withZero;
        EXPECT_EQ (c->version, 4);
        ASSERT_EQ (c->records.size(), 3u);
        EXPECT_EQ (c->records[0].name, "A");
        EXPECT_EQ (c->records[0].pictureName, "a.png");
        // 1000 is brought down to the upper limit of 24.
        EXPECT_EQ (c->records[0].gains, allBands (24));
        EXPECT_EQ (c->records[1].name, "");        // not text
        EXPECT_EQ (c->records[1].pictureName, ""); // ".." is no picture name
        // -1000 stops at -24 and 2.6 rounds to 3. The text "7" is not taken as a number, so v1k
        // stays 0 like the bands that are not given.
        EXPECT_EQ (c->records[1].gains, (Gains{-24, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ (c->records[2].gains, Gains{});
    }

    // Numbers the reader takes safely: a long fraction, a short exponent, twelve digits.
    const std::string numbers = "{\"ver\":2,\"eqs\":[{\"name\":\"a'b\",\"v40\":-999999999999,"
                                "\"v64\":2.50000000000000000000001,\"v100\":1e-300000000,\"v160\":'x'}]}";
    const auto read = parseCatalogue (numbers.data(), numbers.size());
    ASSERT_TRUE (read.has_value());
    ASSERT_EQ (read->records.size(), 1u);
    EXPECT_EQ (read->records[0].name, "a'b");
    // The huge negative number ends at -24, the long fraction just over 2.5 rounds to 3, and the
    // tiny exponent gives 0. The single-quoted 'x' is read as text, so its band is 0.
    EXPECT_EQ (read->records[0].gains, (Gains{-24, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // One entry here and 200 from the loop make 201.
    std::string manyEntries = "{\"ver\":2,\"eqs\":[{}";
    for (int i = 0; i < 200; ++i)
        manyEntries += ",{}";
    manyEntries += "]}";

    // Each text breaks one rule and is refused as a whole. 18446744073709551615 is 2^64 - 1, and
    // 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits. The text with a zero byte gives
    // its length, 29, because a string made from the pointer alone would end at that byte; its
    // literal is split so that \0 and the 5 are not read as one octal escape.
    const std::pair<const char*, std::string> refused[]{
        {"not JSON", "{\"ver\":2,"},
        {"an array", "[]"},
        {"text version", "{\"ver\":\"2\",\"eqs\":[]}"},
        {"fractional version", "{\"ver\":2.5,\"eqs\":[]}"},
        {"version beyond an int", "{\"ver\":99999999999,\"eqs\":[]}"},
        {"no eqs", "{\"ver\":2}"},
        {"eqs an object", "{\"ver\":2,\"eqs\":{}}"},
        {"entry not an object", "{\"ver\":2,\"eqs\":[1]}"},
        {"201 entries", manyEntries},
        {"deep nesting", "{\"ver\":2,\"eqs\":[],\"x\":" + std::string (100000, '[') + std::string (100000, ']') + "}"},
        // The reader's strings may be single-quoted: a '"' inside one opens no string.
        {"deep nesting after a quote in single quotes",
         "{\"ver\":2,\"eqs\":[],\"x\":['\"'," + std::string (100000, '[') + std::string (100000, ']') + "]}"},
        {"integer beyond 64 bits", "{\"ver\":2,\"eqs\":[{\"v40\":18446744073709551615}]}"},
        {"exponent beyond an int", "{\"ver\":2,\"eqs\":[{\"v40\":1e4294967297}]}"},
        {"not UTF-8", "{\"ver\":2,\"eqs\":[]}\xe4"},
        // The reader reads on past a zero byte, and takes whatever follows a '-' as a digit.
        {"a zero byte inside", std::string ("{\"ver\":2,\"eqs\":[{\"v40\":-\0"
                                            "5}]}",
                                            29)},
        {"a minus without a digit", "{\"ver\":2,\"eqs\":[{\"v40\":-x}]}"},
        {"over 256 KiB", "{\"ver\":2,\"eqs\":[],\"x\":\"" + std::string (256 * 1024, 'x') + "\"}"},
    };
    for (const auto& [what, text] : refused)
    {
        // A refusal must also give a reason.
        juce::String why;
        EXPECT_FALSE (parseCatalogue (text.data(), text.size(), &why).has_value()) << what;
        EXPECT_TRUE (why.isNotEmpty()) << what;
    }
}

TEST (OnlineCatalogue, PicturesLoadOnlyUnderTheNameRuleAndTheSizeLimits)
{
    ProgramTree tree;
    // These files are really there, so a null picture for them comes from the rules and not from a
    // file that cannot be found.
    tree.write ("prog/imgs/eq/online-eq-imgs/huge.png", pngDeclaring (50000, 50000));
    tree.write ("prog/imgs/eq/online-eq-imgs/.hidden.png", pngBytes (50, 50, juce::Colours::red));
    tree.write ("prog/imgs/eq/b.png", pngBytes (50, 50, juce::Colours::red));

    EXPECT_TRUE (loadCataloguePicture (tree.program(), "old.png").isValid());
    EXPECT_TRUE (loadCellBackground (tree.program()).isValid());
    // cell-bk.png sits in the picture folder and loads as the cell background above, but its name
    // is refused for a catalogue entry.
    for (const char* name : {"huge.png", ".hidden.png", "../b.png", "..", "", "cell-bk.png"})
        EXPECT_TRUE (loadCataloguePicture (tree.program(), name).isNull()) << name;

    // The same check on bytes alone, before anything is on disk. Decoded at four bytes a pixel,
    // 50000 x 50000 would take about 10 GB, though these bytes are few.
    const auto huge = pngDeclaring (50000, 50000);
    EXPECT_FALSE (isAcceptablePicture (huge.data(), huge.size()));
    const auto fine = pngBytes (512, 512, juce::Colours::red);
    EXPECT_TRUE (isAcceptablePicture (fine.data(), fine.size()));
}

TEST (OnlineCatalogueUpdate, NewerCatalogueWritesItsPicturesThenTheFileAndTheTabShowsItsEntriesOnce)
{
    ProgramTree tree;
    Server server;
    const auto a = pngBytes (50, 50, juce::Colours::orange), b = pngBytes (40, 30, juce::Colours::purple);
    server.serve ("/img/a.png", body (a));
    server.serve ("/img/b.jpg.png", body (b));
    // Alpha and Gamma share one picture, so three entries lead to two picture files.
    const auto document =
        catalogue (2, {entry ("Alpha", server.url ("/img/a.png"), 5), entry ("Beta", server.url ("/img/b.jpg.png"), -5),
                       entry ("Gamma", server.url ("/img/a.png"), 1)});
    server.serve ("/catalogue.json", body (document));

    Tab tab (tree);
    EXPECT_EQ (tab.names(), std::vector<juce::String>{"Shipped"});
    // Taken after the tab is made, so that only what the update does is compared.
    const auto before = tree.snapshot();

    EXPECT_EQ (tab.update (server.url ("/catalogue.json")), OnlineEQ::FetchState::updated);

    // The set is exact: old.png is no longer used by any entry, yet deleting it would show here.
    EXPECT_EQ (tree.changedSince (before),
               (std::set<juce::String>{jsonPath, picturePath ("a.png"), picturePath ("b.jpg.png")}));
    juce::MemoryBlock stored;
    tree.root.getChildFile (jsonPath).loadFileAsData (stored);
    // The file holds the document byte for byte as it was served, plus one zero byte at the end.
    EXPECT_EQ (stored, juce::MemoryBlock ((document + '\0').data(), document.size() + 1));
    EXPECT_EQ (tab.names(), (std::vector<juce::String>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ (tab.online->getVersion(), 2);
    // Gamma must have its picture too, although the file was first named by Alpha.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (tab.online->getCellPanel().getCell (i)->hasPicture()) << i;
    EXPECT_TRUE (tab.online->getStateText().contains ("2"));
}

TEST (OnlineCatalogueUpdate, SameVersionOrAMalformedCatalogueChangesNothing)
{
    struct Case
    {
        const char* what;
        std::string document;
        OnlineEQ::FetchState state;
    };
    // The first two are good catalogues that are not newer than version 1. The other three cannot
    // be read as catalogues, and two of those claim version 7, so the version alone must not let
    // them through.
    const Case cases[]{
        {"same version", catalogue (1, {entry ("Other", "/img/a.png")}), OnlineEQ::FetchState::upToDate},
        {"older version", catalogue (0, {entry ("Other", "/img/a.png")}), OnlineEQ::FetchState::upToDate},
        {"not JSON", "<html>maintenance</html>", OnlineEQ::FetchState::failed},
        {"text version", "{\"ver\":\"7\",\"eqs\":[]}", OnlineEQ::FetchState::failed},
        {"eqs of numbers", "{\"ver\":7,\"eqs\":[1,2]}", OnlineEQ::FetchState::failed},
    };
    for (const auto& [what, document, expectedState] : cases)
    {
        ProgramTree tree;
        Server server;
        // The picture is there to be fetched, so an empty change list does not come from a picture
        // that could not be served.
        server.serve ("/img/a.png", body (pngBytes (50, 50, juce::Colours::orange)));
        server.serve ("/catalogue.json", body (document));
        Tab tab (tree);
        const auto before = tree.snapshot();

        EXPECT_EQ (tab.update (server.url ("/catalogue.json")), expectedState) << what;
        EXPECT_EQ (tree.changedSince (before), std::set<juce::String>{}) << what;
        // The catalogue is the one thing asked for: the document and its version are judged before
        // any picture is requested.
        EXPECT_EQ (server.requests(), std::vector<std::string>{"/catalogue.json"}) << what;
        EXPECT_EQ (tab.names(), std::vector<juce::String>{"Shipped"}) << what;
    }
}

TEST (OnlineCatalogueUpdate, HostileCataloguesWriteNothingOutsideTheCatalogueAndTheProgramGoesOn)
{
    struct Case
    {
        const char* what;
        std::function<std::string (Server&, const ProgramTree&)> setUp; // returns the catalogue's address
        // True when the catalogue itself is good and only a picture in it is refused: the update
        // then goes through without that picture. False when the whole document must be turned
        // away.
        bool catalogueReplaced;
        std::set<juce::String> picturesWritten;
    };

    // Makes a set-up whose catalogue has two entries, one with the address under test and one that
    // is good. The good one shows that a refused picture does not stop those after it.
    const auto withPicture = [] (const std::string& img)
    {
        return [img] (Server& s, const ProgramTree& t)
        {
            auto address = img;
            if (address.rfind ("/", 0) == 0)
                address = s.url (img);
            juce::String a (address);
            // Root and port are filled in here because each case has its own tree and server,
            // which do not exist yet when the table is written.
            a = a.replace ("<root>", t.root.getFullPathName()).replace ("<port>", juce::String (s.port()));
            // Whatever path a hostile address comes to, it gets a picture: only the rules stop it.
            s.serveOtherPaths (body (pngBytes (50, 50, juce::Colours::red)));
            s.serve ("/img/good.png", body (pngBytes (50, 50, juce::Colours::orange)));
            s.serve ("/catalogue.json", body (catalogue (2, {entry ("Hostile", a.toStdString()),
                                                             entry ("Good", s.url ("/img/good.png"))})));
            return s.url ("/catalogue.json");
        };
    };
    // For cases where the address is fine and the answer is not: puts the given response at
    // /img/x.png, then leaves the rest to withPicture. The inner function holds its own copies, as
    // it runs later from the table.
    const auto servedPicture = [&withPicture] (Server::Response r)
    {
        return [r, withPicture] (Server& s, const ProgramTree& t)
        {
            s.serve ("/img/x.png", r);
            return withPicture ("/img/x.png") (s, t);
        };
    };
    // For cases where the catalogue's own response is at fault; no picture is served.
    const auto servedCatalogue = [] (Server::Response r)
    {
        return [r] (Server& s, const ProgramTree&)
        {
            s.serve ("/catalogue.json", r);
            return s.url ("/catalogue.json");
        };
    };

    // The body is a good catalogue of version 9, so only the status can be the reason to refuse
    // it.
    Server::Response notFound = body (catalogue (9, {}));
    notFound.status = 404;
    Server::Response pictureNotFound = body (pngBytes (50, 50, juce::Colours::red));
    pictureNotFound.status = 404;
    // Opens a text that does not end, announces no length and is padded to 100 MB. A size limit
    // can therefore not rest on the header and has to act while the data arrives.
    Server::Response endless = body ("{\"ver\":9,\"eqs\":[],\"x\":\"");
    endless.sendLength = false;
    endless.padTo = 100 * 1024 * 1024;
    // Begins with a complete, good picture, so what follows it is the only reason to refuse.
    Server::Response endlessPicture = body (pngBytes (50, 50, juce::Colours::red));
    endlessPicture.sendLength = false;
    endlessPicture.padTo = 100 * 1024 * 1024;
    Server::Response redirectedPicture;
    redirectedPicture.status = 302;
    redirectedPicture.headers = {{"Location", "file:///tmp/picture.png"}};
    std::string hundredThousand = "{\"ver\":9,\"eqs\":[{}";
    // With the entry already in the text this makes 100000. At three bytes each that is about
    // 300000 bytes, so the document is over the 256 KiB limit as well as the entry limit.
    for (int i = 1; i < 100000; ++i)
        hundredThousand += ",{}";
    hundredThousand += "]}";
    // Neither entry has a picture address, so a successful update writes the catalogue and no
    // pictures.
    const auto hugeGains = [] (Server& s, const ProgramTree&)
    {
        s.serve ("/catalogue.json", body (catalogue (2, {entry ("Up", "", 1000), entry ("Down", "", -1000)})));
        return s.url ("/catalogue.json");
    };
    // Answers the catalogue request with a 302 to the given address; <root> is filled in once the
    // case's tree exists.
    const auto redirect = [] (const std::string& to)
    {
        return [to] (Server& s, const ProgramTree& t)
        {
            Server::Response r;
            r.status = 302;
            r.headers = {{"Location", juce::String (to).replace ("<root>", t.root.getFullPathName()).toStdString()}};
            s.serve ("/catalogue.json", r);
            return s.url ("/catalogue.json");
        };
    };

    const std::set<juce::String> goodOnly{"good.png"};
    // In the backslash case four backslashes in the source are two in the JSON and one in the
    // address that is read. Where the catalogue is replaced, an empty set means that no picture
    // was due, as with the gains.
    const Case cases[]{
        {"img ..", withPicture ("/img/.."), true, goodOnly},
        {"img ending in /", withPicture ("/img/"), true, goodOnly},
        {"img a\\..\\b.png", withPicture ("/img/a\\\\..\\\\b.png"), true, goodOnly},
        {"img .hidden.png", withPicture ("/img/.hidden.png"), true, goodOnly},
        {"img cell-bk.png", withPicture ("/img/cell-bk.png"), true, goodOnly},
        {"img %2e%2e", withPicture ("/img/%2e%2e"), true, goodOnly},
        {"img file://", withPicture ("file://<root>/outside/real.png"), true, goodOnly},
        {"img file:///etc/passwd", withPicture ("file:///etc/passwd"), true, goodOnly},
        {"img ftp://", withPicture ("ftp://127.0.0.1:<port>/img/real.png"), true, goodOnly},
        {"img 404 with a picture body", servedPicture (pictureNotFound), true, goodOnly},
        {"img 100 MB endless", servedPicture (endlessPicture), true, goodOnly},
        {"img declaring 50000x50000", servedPicture (body (pngDeclaring (50000, 50000))), true, goodOnly},
        {"img redirected to file://", servedPicture (redirectedPicture), true, goodOnly},
        {"img not a picture", servedPicture (body ("#!/bin/sh\nrm -rf ~\n")), true, goodOnly},
        {"catalogue redirected to file://", redirect ("file://<root>/outside/newer.json"), false, {}},
        {"catalogue redirected to ftp://", redirect ("ftp://127.0.0.1/newer.json"), false, {}},
        {"catalogue 404 with a body", servedCatalogue (notFound), false, {}},
        {"catalogue 100 MB endless", servedCatalogue (endless), false, {}},
        {"catalogue of 100000 entries", servedCatalogue (body (hundredThousand)), false, {}},
        {"catalogue nested 100000 deep",
         servedCatalogue (body ("{\"ver\":9,\"eqs\":[],\"x\":" + std::string (100000, '[') + "}")),
         false,
         {}},
        {"gains of +-1000", hugeGains, true, {}},
    };

    for (const auto& c : cases)
    {
        ProgramTree tree;
        Server server;
        // The server is set up before the snapshot, and the tree is new for each case, so no case
        // sees what another wrote.
        const auto address = c.setUp (server, tree);
        Tab tab (tree);
        const auto before = tree.snapshot();

        const auto state = tab.update (address);

        // Exactly these paths may differ. For a refused catalogue the set stays empty.
        std::set<juce::String> expected;
        if (c.catalogueReplaced)
            expected.insert (jsonPath);
        for (const auto& p : c.picturesWritten)
            expected.insert (picturePath (p));
        EXPECT_EQ (tree.changedSince (before), expected) << c.what << ": " << tab.online->getStateText();
        EXPECT_EQ (state, c.catalogueReplaced ? OnlineEQ::FetchState::updated : OnlineEQ::FetchState::failed) << c.what;

        // Still running: the tab shows what is on disk and applies an entry.
        const auto shown = tab.names();
        // A refused picture does not remove its entry, so both new entries show. After a refused
        // catalogue the shipped one is still alone in the tab.
        EXPECT_EQ (shown.size(), c.catalogueReplaced ? (size_t)2 : (size_t)1) << c.what;
        // Cell 0 is the entry with the refused picture where there is one, so applying must work
        // without a picture.
        tab.online->getCellPanel().getCell (0)->getToggle().triggerClick();
        EXPECT_TRUE (zeltest::pumpUntil ([&tab] { return !tab.applied.empty(); })) << c.what;
    }
}

TEST (OnlineCatalogueUpdate, GainsBeyondTheRangeAreAppliedAtItsEnds)
{
    ProgramTree tree;
    Server server;
    server.serve ("/catalogue.json", body (catalogue (2, {entry ("Up", "", 1000), entry ("Down", "", -1000)})));
    Tab tab (tree);
    ASSERT_EQ (tab.update (server.url ("/catalogue.json")), OnlineEQ::FetchState::updated);

    for (int i : {0, 1})
    {
        tab.online->getCellPanel().getCell (i)->getToggle().triggerClick();
        // Waits for each click to be applied before the next, so that applied[0] belongs to "Up"
        // and applied[1] to "Down".
        ASSERT_TRUE (zeltest::pumpUntil ([&tab, i] { return tab.applied.size() == (size_t)i + 1; }));
    }
    for (size_t band = 0; band < 15; ++band)
    {
        // Maps -24 to 24 onto 0 to 1: (24 + 24) / 48 is exactly 1 and (-24 + 24) / 48 exactly 0,
        // so comparing floats for equality works here.
        EXPECT_EQ ((tab.applied[0][band] + 24) / 48.0f, 1.0f);
        EXPECT_EQ ((tab.applied[1][band] + 24) / 48.0f, 0.0f);
    }
}

TEST (OnlineCatalogueUpdate, DestroyingTheTabEndsAFetchFromAServerThatDripsOneByteASecond)
{
    ProgramTree tree;
    Server server;
    // A newer, valid catalogue: if the fetch ran to its end, the file would change and the last
    // check would fail.
    Server::Response drip = body (catalogue (9, {}));
    drip.dripIntervalMs = 1000;
    server.serve ("/catalogue.json", drip);
    Tab tab (tree);
    const auto before = tree.snapshot();

    tab.online->startUpdate (server.url ("/catalogue.json"));
    // The request must have reached the server first, or the tab could be destroyed before the
    // fetch has really begun.
    ASSERT_TRUE (zeltest::pumpUntil ([&server] { return !server.requests().empty(); }));
    zeltest::pumpFor (1500); // a byte or two has arrived
    EXPECT_EQ (tab.online->getFetchState(), OnlineEQ::FetchState::fetching);

    const auto start = std::chrono::steady_clock::now();
    // Destroys the tab in the middle of the fetch. The measured time includes whatever its
    // destructor waits for.
    tab.online.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    // Bounded by the stop timeout, not by the server: cancelling is immediate in practice.
    EXPECT_LT (took, std::chrono::milliseconds (OnlineCatalogueUpdater::stopTimeoutMs));
    EXPECT_EQ (tree.changedSince (before), std::set<juce::String>{});
    zeltest::pumpFor (100); // the stopped pass's report finds no tab and is dropped
}

TEST (OnlineCatalogueUpdate, AReadOnlyFolderFailsCleanlyAndKeepsTheCatalogue)
{
    ProgramTree tree;
    Server server;
    server.serve ("/img/a.png", body (pngBytes (50, 50, juce::Colours::orange)));
    server.serve ("/catalogue.json", body (catalogue (2, {entry ("Alpha", server.url ("/img/a.png"))})));
    const auto setting = tree.program().getChildFile ("setting");
    const auto pictures = tree.program().getChildFile ("imgs/eq/online-eq-imgs");
    // Both folders are locked, so neither the picture nor the catalogue can be written, although
    // the server answers properly.
    setting.setReadOnly (true);
    pictures.setReadOnly (true);
    const auto before = tree.snapshot();

    OnlineCatalogueUpdater::Report report;
    {
        zeltest::WithoutFileOverride asAUser;
        // Works without a tab: it is told the current version, 1, and the program folder, and its
        // report is returned directly.
        OnlineCatalogueUpdater updater (server.url ("/catalogue.json"), 1, tree.program(), {});
        report = updater.update(); // on this thread, where the permissions hold
    }
    // Unlocked before the checks and before the tree goes out of scope, whose destructor could not
    // empty a read-only folder.
    setting.setReadOnly (false);
    pictures.setReadOnly (false);

    EXPECT_EQ (report.outcome, OnlineCatalogueUpdater::Outcome::failed);
    // The picture that could not be written is counted as skipped; the outcome as a whole is still
    // a failure.
    EXPECT_EQ (report.picturesSkipped, 1);
    EXPECT_TRUE (report.reason.contains ("cannot write")) << report.reason;
    EXPECT_EQ (tree.changedSince (before), std::set<juce::String>{});
}

TEST (OnlineEQPanel, CellsSitTwoToARowAndOneSwitchIsOnAtATime)
{
    ProgramTree tree;
    // Written as an update would leave it, with the zero byte at the end. The three gains differ,
    // so it can be told which entry was applied.
    tree.write ("prog/setting/online-eq.json",
                catalogue (3, {entry ("Zero", "http://h/old.png", 2), entry ("One", "http://h/old.png", 4),
                               entry ("Two", "http://h/old.png", -6)}) +
                    '\0');
    Tab tab (tree);
    auto& panel = tab.online->getCellPanel();

    ASSERT_EQ (panel.getNumCells(), 3);
    EXPECT_EQ (panel.getBounds().getWidth(), 810);
    // Three cells need two rows, each 100 high with 20 below it: 2 x 120 = 240.
    EXPECT_EQ (panel.getBounds().getHeight(), 240);
    EXPECT_EQ (panel.getCell (0)->getBounds(), juce::Rectangle<int> (0, 0, 390, 100));
    // The second column starts after a cell of 390 and a gap of 20. Cell 2 opens the next row,
    // back at x = 0 and at y = 120.
    EXPECT_EQ (panel.getCell (1)->getBounds(), juce::Rectangle<int> (410, 0, 390, 100));
    EXPECT_EQ (panel.getCell (2)->getBounds(), juce::Rectangle<int> (0, 120, 390, 100));
    EXPECT_EQ (panel.getCell (2)->getToggle().getBounds(), juce::Rectangle<int> (320, 40, 50, 20));
    EXPECT_EQ (tab.online->getViewport().getBounds(), juce::Rectangle<int> (0, 10, 820, 536));

    panel.getCell (0)->getToggle().triggerClick();
    ASSERT_TRUE (zeltest::pumpUntil ([&tab] { return tab.applied.size() == 1; }));
    panel.getCell (2)->getToggle().triggerClick();
    ASSERT_TRUE (zeltest::pumpUntil ([&tab] { return tab.applied.size() == 2; }));
    // Gives the message that turns the other cells off time to arrive before the switches are
    // read.
    zeltest::pumpFor (50);

    EXPECT_FALSE (panel.getCell (0)->getToggle().getToggleState());
    EXPECT_FALSE (panel.getCell (1)->getToggle().getToggleState());
    EXPECT_TRUE (panel.getCell (2)->getToggle().getToggleState());
    // The second click applied entry 2, whose gain is -6, and not the entry that was on before.
    EXPECT_EQ (tab.applied[1], allBands (-6));

    // Turning a switch off applies nothing; an index a reload made stale is ignored.
    panel.getCell (2)->getToggle().triggerClick();
    // One past the last of three cells, one below the first, and one far beyond. Both receivers
    // get each: the tab, which applies entries, and the panel, which turns cells off.
    for (const int stale : {3, -1, 1000})
    {
        auto* m = new MyMessage (OnlineEQ::applyEntry);
        m->args[0] = stale;
        tab.online->postMessage (m);
        auto* off = new MyMessage (OnlineEQ::otherCellsOff);
        off->args[0] = stale;
        panel.postMessage (off);
    }
    zeltest::pumpFor (100);
    // Still the two from the clicks above: neither the switch turned off nor a stale index has
    // added one.
    EXPECT_EQ (tab.applied.size(), 2u);
}

TEST (OnlineEQPanel, TheShippedCatalogueStandsInUntilTheWritableFolderHasOne)
{
    ProgramTree tree;
    tree.program().getChildFile ("setting/online-eq.json").deleteFile();

    // This test lives beside the program, which ships a catalogue.
    Tab tab (tree);
    // The version is compared with what is read from the real program folder, so a new shipped
    // catalogue does not break the test.
    EXPECT_EQ (tab.online->getVersion(), readCatalogueFile (ProgramFolder::get()).version);
    EXPECT_GE (tab.online->getCellPanel().getNumCells(), 4);

    // One that is there but unreadable as a catalogue is an empty catalogue, not the shipped one.
    tree.write ("prog/setting/online-eq.json", "{\"ver\":");
    EXPECT_EQ (readCatalogueFile (tree.program()).records.size(), 0u);
    tree.program().getChildFile ("setting/online-eq.json").deleteFile();
    // A folder under the catalogue's name exists but cannot be read as a file. It too counts as an
    // empty catalogue and does not bring back the shipped one.
    tree.program().getChildFile ("setting/online-eq.json").createDirectory();
    EXPECT_EQ (readCatalogueFile (tree.program()).records.size(), 0u);
}

TEST (OnlineEQPanel, ScreenshotOfTheShippedCatalogue)
{
    // This test lives beside the program: the shipped catalogue and its pictures.
    const auto shipped = readCatalogueFile (ProgramFolder::get());
    // Stops here if there are fewer entries, because cell 2 is used below.
    ASSERT_GE (shipped.records.size(), 4u);
    for (const auto& r : shipped.records)
        EXPECT_TRUE (loadCataloguePicture (ProgramFolder::get(), r.pictureName).isValid()) << r.pictureName;

    // Set on the default look before anything is drawn, so the Chinese texts have glyphs in the
    // picture.
    MainLook::useChineseCapableTypeface (juce::LookAndFeel::getDefaultLookAndFeel());
    for (const auto& [number, language] :
         {std::pair{LanguageTables::chinese, "chinese"}, std::pair{LanguageTables::english, "english"}})
    {
        languageTables().setActiveLanguage (number);
        OnlineEQ online ([] (const Gains&) {}, ProgramFolder::get());
        online.setBounds (30, 50, 820, 570);
        online.startUpdate ({}); // the shipped address is empty: nothing is fetched
        // Lights one switch for the picture without a notification, so no entry is applied.
        online.getCellPanel().getCell (2)->getToggle().setToggleState (true, juce::dontSendNotification);

        // The tab is placed at (30, 50) with 820 x 570, which reaches exactly the right and bottom
        // edges of 850 x 620.
        juce::Image shot (juce::Image::ARGB, 850, 620, true);
        {
            juce::Graphics g (shot);
            g.fillAll (juce::Colour (0xff26282b));
            // The component paints from its own corner, so the origin has to be moved to where it
            // sits.
            g.setOrigin (30, 50);
            online.paintEntireComponent (g, true);
        }
        screenshotFolder.createDirectory();
        const auto file = screenshotFolder.getChildFile (juce::String ("eq-online-") + language + ".png");
        // An output stream on an existing file writes after its old content, so an earlier picture
        // has to go first.
        file.deleteFile();
        {
            // The block closes the stream, so everything is written out before the file is
            // checked.
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (shot, out);
        }
        EXPECT_TRUE (file.existsAsFile());

        // The cell background and the first entry's picture really drew.
        const auto bg = juce::Colour (0xff26282b);
        // The viewport starts 10 below the tab's top, so the first cell's corner is at (30, 60).
        // This point is 200 across and 10 down in that cell, above its picture.
        EXPECT_NE (shot.getPixelAt (30 + 200, 60 + 10), bg);
        std::set<juce::uint32> inPicture;
        // Samples every third pixel of a 50 x 50 square that starts 20 across and 25 down in the
        // cell, 17 x 17 points in all. A flat background would give one colour there, a drawn
        // picture gives several.
        for (int y = 0; y < 50; y += 3)
            for (int x = 0; x < 50; x += 3)
                inPicture.insert (shot.getPixelAt (30 + 20 + x, 60 + 25 + y).getARGB());
        EXPECT_GT (inPicture.size(), 3u);
        EXPECT_FALSE (online.getStateText().isEmpty());
    }
    // The loop ends on English, and the tables are shared, so later tests get Chinese back.
    languageTables().setActiveLanguage (LanguageTables::chinese);
}
