// Writes the seed corpora of the fuzz targets with the project's own writers, so that every fuzzer starts
// from the files and texts this system really produces:
//     build/fuzz/fuzz/corpus_writer fuzz/corpus
// Each seed goes to <folder>/<target>/<name>; files already there are replaced (every seed is the same from
// run to run, so a committed corpus stays as it is), except the live crash report, which differs each time
// and is written only when there is none. Run from the source folder.
#include "crashreporter/CRCrashReporter.h"
#include "deploy/ZMZipArchive.h"
#include "platform/files/AppFolders.h"
#include "push/PULSEAES.h"
#include "platform/formats/JSON.h"
#include "platform/system/Keychain.h"
#include "platform/system/Pasteboard.h"
#include "platform/formats/PropertyList.h"
#include "platform/system/UserDefaults.h"
#include "platform/text/URL.h"
#include "platform/runloop/VirtualClock.h"
#include "platform/core/Value.h"
#include "webengine/RouteURL.h"

#include "deploy/ZipFixture.h"
#include "support/HostilePropertyLists.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

fs::path g_root;

void seed(std::string_view target, std::string_view name, std::string_view bytes) {
    fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "corpus_writer: cannot write " << (folder / name) << "\n";
        std::exit(1);
    }
}

std::string must(Result<std::string> written) {
    if (!written.ok()) {
        std::cerr << "corpus_writer: " << written.error().localizedDescription() << "\n";
        std::exit(1);
    }
    return std::move(written.value());
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder for the writers that only write files.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "hyb-corpus-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::exit(1);
        return fs::path(pattern);
    }();
    return dir;
}

// Values of every kind a property list holds, shaped like the lists this system keeps.
Value infoPlist() {
    return Value(Dictionary{
        {"CFBundleIdentifier", "com.example.hybrid"},
        {"CFBundleShortVersionString", "1.2.3"},
        {"CFBundleVersion", "42"},
        {"UIRequiredDeviceCapabilities", Array{"armv7"}},
        {"LSRequiresIPhoneOS", true},
        {"HYBStartPage", "index.html"},
    });
}

Value everyKind() {
    return Value(Dictionary{
        {"bool", true},
        {"integer", -42},
        {"big", Value(std::int64_t{1} << 62)},
        {"real", 0.1},
        {"negativeZero", -0.0},
        {"text", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"ascii", "plain"},
        {"bytes", Bytes{0, 1, 2, 0xff}},
        {"date", Date{1500000000.419517}},
        {"before1970", Date{-100000.5}},
        {"list", Array{1, "two", Array{}, Dictionary{}}},
        {"nested", Dictionary{{"a", Dictionary{{"b", Array{Value(false)}}}}}},
        {"CF$UID", 7},
    });
}

// Lists other writers leave: dates more than 2^31 s from 2001, integers past the signed range, U+0000 in
// UTF-16 text (all read and written back), and what is refused rather than read wrong: NUL in text stored
// as bytes, a 16-byte integer past 2^64 - 1, an XML integer past the 64-bit ranges.
void widePropertyLists() {
    const Value wide(Dictionary{
        {"other", Dictionary{{"late", Date{978307200.0 + 3e9}}, {"early", Date{-1.5e9}}, {"far", Date{1e300}},
                             {"unsigned", Value::unsignedInteger(18446744073709551615u)},
                             {"nul", std::string("a\0b", 3)}}},
    });
    const std::string binary = must(PropertyList::write(wide, PropertyList::Format::Binary));
    const std::string xml = "<plist><dict><key>other</key><dict><key>n</key><integer>18446744073709551615</integer>"
                            "<key>late</key><date>2100-01-01T00:00:00Z</date><key>early</key><date>1800-02-29T00:00:00Z</date>"
                            "</dict></dict></plist>";
    const std::string pastTheRanges = "<plist><dict><key>n</key><integer>18446744073709551616</integer></dict></plist>";
    const auto list = [](std::string_view object) {
        std::string bytes = "bplist00\xA1\x01";
        bytes += object;
        bytes += std::string("\x08\x0A", 2) + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x02" +
                 std::string(15, '\0') + static_cast<char>(10 + object.size());
        return bytes;
    };
    const std::string byteText = list(std::string("\x53" "a\0b", 4));
    const std::string past64 = list(std::string("\x14\0\0\0\0\0\0\0\x01", 9) + std::string(8, '\0'));
    for (std::string_view target : {"plist_fuzz", "messenger_registry_fuzz"}) {
        seed(target, "binary-wide-values", binary);
        seed(target, "xml-wide-values", xml);
        seed(target, "xml-integer-past-the-ranges", pastTheRanges);
        seed(target, "binary-nul-in-byte-text", byteText);
        seed(target, "binary-integer-past-64-bits", past64);
    }
}

void propertyLists() {
    int n = 0;
    for (const Value& value : {infoPlist(), everyKind(), Value(Array{"x", 1, 2.5}), Value("root string")}) {
        for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
            std::string bytes = must(PropertyList::write(value, format));
            const bool binary = format == PropertyList::Format::Binary;
            seed("plist_fuzz", (binary ? "binary-" : "xml-") + std::to_string(n), bytes);
            if (!binary)
                seed("xml_fuzz", "plist-" + std::to_string(n), bytes);
        }
        ++n;
    }
    // A preferences file as the user defaults write it.
    const fs::path defaultsPath = scratch() / "defaults.plist";
    UserDefaults defaults(defaultsPath.string());
    (void)defaults.set("WebKitLocalStorageDatabasePathPreferenceKey", "/home/u/Library/Caches");
    (void)defaults.set("launches", 3);
    (void)defaults.set("lastSeen", Date{1700000000});
    seed("plist_fuzz", "user-defaults", fileBytes(defaultsPath));
}

// Lists another application could leave on a pasteboard: nested past the reading limit, and objects
// shared level after level that would expand without end. Reading must refuse both, in little stack.
void hostilePropertyLists() {
    const auto bigEndian = [](std::string& out, std::uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    // Arrays `levels` deep, each holding the next (shared: twice), with 2-byte offsets and references.
    const auto nested = [&](std::size_t levels, bool shared) {
        std::string bytes = "bplist00";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < levels; ++i) {
            offsets.push_back(bytes.size());
            const bool last = i + 1 == levels;
            bytes += static_cast<char>(0xA0 | (last ? 0 : shared ? 2 : 1));
            for (int ref = 0; !last && ref < (shared ? 2 : 1); ++ref)
                bigEndian(bytes, i + 1, 2);
        }
        const std::size_t table = bytes.size();
        for (std::size_t offset : offsets)
            bigEndian(bytes, offset, 2);
        bytes += std::string(6, '\0');
        bytes += "\x02\x02";
        bigEndian(bytes, levels, 8);
        bigEndian(bytes, 0, 8);
        bigEndian(bytes, table, 8);
        return bytes;
    };
    seed("plist_fuzz", "binary-deep", nested(600, false));
    seed("plist_fuzz", "binary-shared", nested(64, true));
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 600; ++i)
        xml += "<array>";
    for (int i = 0; i < 600; ++i)
        xml += "</array>";
    seed("plist_fuzz", "xml-deep", xml + "</plist>");
    // What a tag scan that takes ' for an attribute quote counts as one level (an XML reader sees a "<"
    // inside an attribute), and the same nesting well-formed with ' quotes.
    std::string quoted = "<plist version=\"1.0\"><array x='>";
    std::string wellQuoted = "<plist version='1.0'>";
    for (int i = 0; i < 600; ++i) {
        quoted += "<array>";
        wellQuoted += "<array x='>'>";
    }
    seed("plist_fuzz", "xml-quote-trick", quoted + "'>");
    for (int i = 0; i < 600; ++i)
        wellQuoted += "</array>";
    seed("plist_fuzz", "xml-quoted-deep", wellQuoted + "</plist>");
    // Long flat arrays, which reading by position takes quadratic time over: 100,000 references to one
    // shared string (2-byte references), and 20,000 one-byte integers of their own (3-byte references).
    const auto flat = [&](std::size_t items, bool shared) {
        const int refBytes = shared ? 2 : 3;
        std::string bytes = "bplist00";
        std::vector<std::size_t> offsets{bytes.size()};
        bytes += "\xAF\x12";
        bigEndian(bytes, items, 4);
        for (std::size_t i = 0; i < items; ++i)
            bigEndian(bytes, shared ? 1 : i + 1, refBytes);
        for (std::size_t i = 0; i < (shared ? 1 : items); ++i) {
            offsets.push_back(bytes.size());
            bytes += shared ? std::string("\x51x") : std::string{'\x10', static_cast<char>(i & 0xFF)};
        }
        const std::size_t table = bytes.size();
        for (std::size_t offset : offsets)
            bigEndian(bytes, offset, 3);
        bytes += std::string(6, '\0');
        bytes += '\x03';
        bytes += static_cast<char>(refBytes);
        bigEndian(bytes, offsets.size(), 8);
        bigEndian(bytes, 0, 8);
        bigEndian(bytes, table, 8);
        return bytes;
    };
    seed("plist_fuzz", "binary-flat-shared", flat(100000, true));
    seed("plist_fuzz", "binary-flat", flat(20000, false));
}

// Lists that cost work without a bound on it, small: 4,000 one-byte references to one 64 KiB string
// (256 MiB of text), every offset-table entry naming one UTF-16 text, an offset table naming more objects
// than there are bytes, and namespace declarations in every array; on each road that reads such lists.
void costlyPropertyLists() {
    const std::string sharedString = hybtest::oneByteSharedBinaryList(4000, hybtest::leafObject(0x50, std::string(64 * 1024, 's')));
    std::string units;
    for (int i = 0; i < 16 * 1024; ++i)
        units += std::string("\x00\xE9", 2);
    const std::string namespaces = hybtest::namespacedXML(10, 100, 50);
    seed("plist_fuzz", "binary-shared-long-string", sharedString);
    seed("plist_fuzz", "binary-utf16-text-every-entry", hybtest::oneObjectManyEntries(hybtest::leafObject(0x60, units), 8 * 1024, false));
    seed("plist_fuzz", "binary-offsets-past-objects", hybtest::oneObjectManyEntries("\x09", 64 * 1024, false, 1));
    seed("plist_fuzz", "xml-namespaces", namespaces);
    seed("xml_fuzz", "plist-namespaces", namespaces);
    seed("keyed_archive_fuzz", "shared-long-string", sharedString);
    seed("messenger_registry_fuzz", "shared-long-string", sharedString);
    seed("messenger_registry_fuzz", "xml-namespaces", namespaces);
    seed("stats_shared_udid_fuzz", "shared-long-string", std::string(1, '\0') + sharedString); // all in the second slot
    seed("shared_store_fuzz", "shared-long-string", sharedString);
}

// Many keys of one hash value, for the readers that keep keys in tables and the writers of what they read.
void collidingKeyLists() {
    for (const auto& [path, bytes] : hybtest::collidingKeySeeds()) {
        const std::size_t slash = path.find('/');
        seed(path.substr(0, slash), path.substr(slash + 1), bytes);
    }
}

// Tables filled from what other applications (and older files) hold, in shapes that cost the square of
// their size where a table is kept badly: a set of one NaN real many times (all unequal, one hash), a
// dictionary whose keys come in falling order (each put in its sorted place), one long text in many
// entries (which a writer sharing it every time makes a list that no reader takes), and names of many
// nested folders (each kept as a whole path).
void costlyTables() {
    // Sized to read within the readers' budget under the fuzz build's instrumentation, and to miss it by
    // far when kept badly.
    const Value nans(Array(12288, Value(std::numeric_limits<double>::quiet_NaN())));
    const auto archive = [](const Value& top, PropertyList::Format format) {
        return must(PropertyList::write(Value(Dictionary{{"$archiver", "KeyedArchiver"}, {"$version", 1}, {"$top", top}}), format));
    };
    seed("keyed_archive_fuzz", "set-of-one-nan", archive(Value(Dictionary{{"$set", nans}}), PropertyList::Format::Binary));
    const Value texts(Array(270, Value(std::string(4000, 't'))));
    seed("keyed_archive_fuzz", "xml-one-long-text-many-times", archive(texts, PropertyList::Format::XML));
    seed("plist_fuzz", "xml-one-long-text-many-times", must(PropertyList::write(texts, PropertyList::Format::XML)));

    // The push client's older JSON store (its first byte: the fuzz target's flags, the migration due).
    std::string falling;
    for (int i = 6000; i > 0; --i)
        falling += std::string(i == 6000 ? "" : ",") + "\"k" + std::to_string(100000 + i) + "\":" + std::to_string(i);
    seed("push_store_file_fuzz", "json-falling-keys", "\x01{\"wide\":{\"dictionaryObject\":{" + falling + "}}}");

    std::vector<deploy::testing::FixtureEntry> deep;
    std::string folders;
    for (int i = 0; i < 1900; ++i)
        folders += "a/";
    for (int i = 0; i < 50; ++i)
        deep.push_back(deploy::testing::fileEntry("d" + std::to_string(i) + "/" + folders + "f", ""));
    const fs::path zipPath = scratch() / "deep-folders.zip";
    deploy::testing::writeArchive(zipPath.string(), deep);
    seed("zip_fuzz", "deep-folders.zip", fileBytes(zipPath));
}

void sharedStores() {
    const fs::path keychainPath = scratch() / "keychain.plist";
    // Items are dated: a fixed clock keeps the file the same from run to run.
    VirtualClock clock;
    clock.install();
    Keychain keychain(keychainPath.string());
    (void)keychain.add({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "alice"},
                        {kSecAttrService, "login"}, {kSecValueData, Bytes{'s', 'e', 'c', 'r', 'e', 't'}}});
    (void)keychain.add({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, "bob"},
                        {kSecAttrService, "login"}, {kSecAttrSynchronizable, true},
                        {kSecAttrLabel, "label"}, {kSecValueData, Bytes{}}});
    const std::string keychainBytes = fileBytes(keychainPath);
    seed("shared_store_fuzz", "keychain", keychainBytes);
    seed("plist_fuzz", "keychain", keychainBytes);
    // The item file (the first add wrote it) and the change log (the second add went there), led by the
    // item file's length in two bytes.
    const std::string itemFileLength{static_cast<char>(keychainBytes.size() & 0xff), static_cast<char>((keychainBytes.size() >> 8) & 0xff)};
    seed("keychain_file_fuzz", "items-and-log", itemFileLength + keychainBytes + fileBytes(keychainPath.string() + ".journal"));
    seed("keychain_file_fuzz", "items-only", itemFileLength + keychainBytes);

    Pasteboard::setStorageFolder((scratch() / "boards").string());
    auto board = Pasteboard::general();
    (void)board->setString("copied text");
    seed("shared_store_fuzz", "pasteboard-string", fileBytes(scratch() / "boards" / "general.pasteboard"));
    (void)board->setItems(Array{Dictionary{{kPasteboardTypeText, "a"}, {"content", Bytes{1, 2, 3}}},
                                Dictionary{{"public.png", Bytes{0x89, 'P', 'N', 'G'}}}});
    const std::string boardBytes = fileBytes(scratch() / "boards" / "general.pasteboard");
    seed("shared_store_fuzz", "pasteboard-items", boardBytes);
    seed("plist_fuzz", "pasteboard", boardBytes);
}

void jsonTexts() {
    const Value values[] = {
        Value(Array{Array{"INVALID", "Echo", "echo", Array{"hello", 1, 2.5, true, Value()}}}),
        everyKind(),
        Value(Dictionary{{"escapes", "\"\\/\b\f\n\r\t\x01 \xe2\x80\xa8"}, {"big", 1e300}, {"small", -1e-300}}),
        Value(Array{Value(), Value(false), Value(std::int64_t{-9223372036854775807 - 1}), Value(0.5)}),
    };
    int n = 0;
    for (const Value& value : values) {
        auto compact = JSON::writeCompact(value);
        if (compact.ok())
            seed("json_fuzz", "compact-" + std::to_string(n), compact.value());
        auto pretty = JSON::write(value, JSON::WriteStyle::Pretty);
        if (pretty.ok())
            seed("json_fuzz", "pretty-" + std::to_string(n), pretty.value());
        ++n;
    }
    seed("json_fuzz", "fragment", "\"\\ud83d\\ude00\"");
}

const char* const kURLs[] = {
    "http://user:pass@www.example.com:8080/a/b/c.html;p?q=1&r=%20#frag",
    "https://[::1]:8443/api?x=y",
    "file:///home/u/App.bundle/www/index.html",
    "hybfile://localhost/persistent/dir/a%20b.txt",
    "data:text/plain;base64,SGVsbG8=",
    "myapp://open/item?id=42&name=caf%C3%A9",
    "mailto:someone@example.com",
};

void urls() {
    int n = 0;
    for (const char* text : kURLs) {
        std::optional<URL> url = URL::fromString(text);
        const std::string written = url ? url->absoluteString() : std::string(text);
        const std::string name = "url-" + std::to_string(n++);
        seed("url_fuzz", name, written);
        seed("route_url_fuzz", name, webengine::routeURLForOriginal(written));
        seed("open_url_fuzz", name, written);
        seed("routed_request_fuzz", name, webengine::routeURLForOriginal(written) + "\nGET\nAccept: */*\nX-Requested-With: XMLHttpRequest\n\n");
    }
    seed("routed_request_fuzz", "post", webengine::routeURLForOriginal("http://localhost/!hyb_exec?1")
                                            + "\nPOST\nContent-Type: application/json\nvc: 7\n\n[[\"1\",\"A\",\"b\",[]]]");
    seed("open_url_fuzz", "quotes", "myapp://x?q=\"'\\</script>\xE2\x80\xA8\n");
}

void configFiles() {
    const std::string config = fileBytes("app/bundle/config.xml");
    if (config.empty()) {
        std::cerr << "corpus_writer: run from the source folder (app/bundle/config.xml)\n";
        std::exit(1);
    }
    seed("xml_fuzz", "config.xml", config);
}

void responseHeads() {
    seed("url_response_fuzz", "html", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 1234\r\n\r\n");
    seed("url_response_fuzz", "quoted", "HTTP/1.0 404 Not Found\r\nContent-Type: Application/JSON;Charset=\"iso-8859-1\"; q=1\r\n"
                                        "Content-Length:  0 \r\nContent-Encoding: gzip\r\n\r\n");
    seed("url_response_fuzz", "bare", "Content-Type: image/png\nContent-Length: 18446744073709551616\n");
}

void deployReplies() {
    const Value replies[] = {
        Value(Dictionary{{"compatible_binary", true}, {"update_available", true},
                         {"update", Dictionary{{"version", "6f1ed002-ab5d-42a5-a0a6-c2b4f2d3e9b0"},
                                               {"url", "https://deploy.example.com/www.zip"}, {"snapshot", "abc"}}}}),
        Value(Dictionary{{"compatible_binary", true}, {"update_available", false}}),
        Value(Dictionary{{"compatible_binary", false}, {"update_available", true}, {"update", Dictionary{{"version", ".."}}}}),
        Value(Array{"not", "an", "object"}),
    };
    int n = 0;
    for (const Value& reply : replies)
        seed("deploy_check_fuzz", "reply-" + std::to_string(n++), must(JSON::writeCompact(reply)));
    seed("deploy_check_fuzz", "label", "1.2.3:1700000000:6f1ed002-ab5d-42a5-a0a6-c2b4f2d3e9b0");
}

void zipEntries() {
    seed("zip_entry_path_fuzz", "file", "www/index.html");
    seed("zip_entry_path_fuzz", "folder", "www/js/");
    seed("zip_entry_path_fuzz", "backslash", "www\\css\\a.css");
    seed("zip_entry_path_fuzz", "link", std::string("www/lib/current\0../v2/lib", 26));
    seed("zip_entry_path_fuzz", "climb", "../outside");

    // An archive as the update plug-in's own zip writer makes it.
    const fs::path folder = scratch() / "web";
    fs::create_directories(folder / "www" / "js");
    std::ofstream(folder / "www" / "index.html") << "<html></html>";
    std::ofstream(folder / "www" / "js" / "app.js") << "var a = 1;";
    // Entries are dated with their files: fixed dates keep the archive the same from run to run.
    for (const fs::path& file : {folder / "www" / "index.html", folder / "www" / "js" / "app.js"})
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    const fs::path archive = scratch() / "www.zip";
    if (!deploy::ZMZipArchive::createZipFileAtPath(archive.string(), folder.string())) {
        std::cerr << "corpus_writer: cannot make a zip archive\n";
        std::exit(1);
    }
    seed("zip_fuzz", "written.zip", fileBytes(archive));
}

void pluginArguments() {
    const Value uploads[] = {
        Value(Array{"file:///tmp/a.jpg", "http://127.0.0.1:8080/upload", "file", "a.jpg", "image/jpeg",
                    Dictionary{{"name", "value"}, {"__cookie", "k=v"}}, false, true,
                    Dictionary{{"X-Token", "abc"}, {"Accept", Array{"a", "b"}}}, "id1", "PUT"}),
        Value(Array{"data:text/plain;base64,SGVsbG8=", "https://example.com/up?x=1", Value(), Value(), Value(),
                    Dictionary{}, false, false, Dictionary{{"Content-Type", "text/plain"}}}),
        Value(Array{Value(), "not a url"}),
    };
    int n = 0;
    for (const Value& arguments : uploads)
        seed("transfer_options_fuzz", "upload-" + std::to_string(n++), must(JSON::writeCompact(arguments)));

    // One byte picks the action (see file_plugin_args_fuzz.cpp), the arguments follow.
    const std::pair<int, Value> calls[] = {
        {0, Value(Array{1, 0})},
        {3, Value(Array{"hybfile://localhost/persistent/dir/"})},
        {4, Value(Array{"hybfile://localhost/persistent/", "new.txt", Dictionary{{"create", true}}})},
        {5, Value(Array{"hybfile://localhost/persistent/", "dir/sub", Dictionary{{"create", true}, {"exclusive", false}}})},
        {7, Value(Array{"hybfile://localhost/persistent/a.txt", "hybfile://localhost/persistent/dir", "copy.txt"})},
        {9, Value(Array{"hybfile://localhost/persistent/dir"})},
        {10, Value(Array{"hybfile://localhost/persistent/a.txt", "UTF-8", 0, 4})},
        {11, Value(Array{"hybfile://localhost/temporary/../persistent/a.txt", 1, -1})},
        {17, Value(Array{"file:///etc/passwd"})},
    };
    for (const auto& [action, arguments] : calls)
        seed("file_plugin_args_fuzz", "action-" + std::to_string(action), std::string(1, static_cast<char>(action)) + must(JSON::writeCompact(arguments)));
}

void texts() {
    seed("text_encoding_fuzz", "utf8", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBD");
    seed("text_encoding_fuzz", "latin1", "caf\xE9 \xFF\xFE");
    seed("text_encoding_fuzz", "invalid", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82");
}

// The first byte picks the part of the in-app browser (see iab_options_fuzz.cpp): 0 options, 1 URLs, 2 answers.
void inAppBrowser() {
    const char* options[] = {"location=no,toolbar=no", "toolbarposition=top,closebuttoncaption=Close",
                             "location=yes, toolbar=no, hidden=yes", "enableviewportscale=1,presentationstyle=FormSheet,transitionstyle=crossdissolve",
                             "clearcache=yes,clearsessioncache=1,disallowoverscroll=yes", "a=b=c,,=,x"};
    int n = 0;
    for (const char* text : options)
        seed("iab_options_fuzz", "options-" + std::to_string(n++), std::string(1, '\0') + text);
    const char* urls[] = {"hyb-iab://InAppBrowser1/%5B2%5D", "hyb-iab://InAppBrowser12/", "hyb-iab://InAppBrowser3/%7B%7D",
                          "hyb-iab://cb/%5B1%5D", "hyb-iab://InAppBrowser4/%5B%22a%5Cu2028%22%2Cnull%5D", "itms-apps://x/app",
                          "http://example.com/a#b"};
    n = 0;
    for (const char* text : urls)
        seed("iab_options_fuzz", "url-" + std::to_string(n++), std::string(1, '\1') + text);
    const char* answers[] = {"[2]", "[\"a\\ud800b\",null,{\"x\":[1]}]", "{\"error\":\"The script threw x\"}", "{\"error\":5}", "", "not-json"};
    n = 0;
    for (const char* text : answers)
        seed("iab_options_fuzz", "answer-" + std::to_string(n++), std::string(1, '\2') + text);
}

// The push client's endpoints file and its received and stored bytes.
void pushInputs() {
    const Value endpoints(Dictionary{
        {"LookupHosts", Array{"lookup1.example.com", "lookup2.example.com", "lookup3.example.com"}},
        {"LookupPorts", Array{8000, 8001}},
        {"LookupAddress", "127.0.0.1:8002"},
        {"ConnectHost", "connect.example.com"},
        {"ConnectPort", 3000},
        {"DefaultConnectAddress", "127.0.0.1:3000"},
        {"DefaultReportAddress", "127.0.0.1:8003"},
        {"StatisticsURL", "https://stats.example.com/report"},
    });
    seed("push_endpoints_file_fuzz", "endpoints.xml", must(PropertyList::write(endpoints, PropertyList::Format::XML)));
    seed("push_endpoints_file_fuzz", "endpoints.bin", must(PropertyList::write(endpoints, PropertyList::Format::Binary)));
    seed("push_endpoints_file_fuzz", "partial.xml",
         must(PropertyList::write(Value(Dictionary{{"ConnectHost", "h"}, {"LookupPorts", Array{0, 70000}}}), PropertyList::Format::XML)));
    // Packets: a header of lengths and ids, then strings with their 16-bit lengths.
    seed("push_readers_fuzz", "packet", std::string("\x00\x1c\x01\x02\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00*\x00\x05" "hello" "\x00\x02" "ok", 28));
    seed("push_readers_fuzz", "wrap", std::string("\xff\xff\xff\xff\x00\x10", 6));
    if (std::optional<Bytes> stored = push::PULSEAES::encrypt("{\"registrationID\":\"abc\",\"tags\":[\"a\"]}",
                                                              "0123456789abcdef0123456789abcdef"))
        seed("push_readers_fuzz", "stored", std::string(stored->begin(), stored->end()));
}

// One byte picks the plug-in's action (see plugin_page_args_fuzz.cpp), the arguments follow.
void pluginPageArguments() {
    const std::pair<int, Value> calls[] = {
        {1, Value(Array{"service", "key", "value"})},
        {0, Value(Array{"service", "key"})},
        {8, Value(Array{50, 0, 1, 320, 480, 0, 0, true, false, true, Dictionary{{"x", 0}, {"y", 32}, {"width", 320}, {"height", 480}, {"arrowDir", 15}}, 0})},
        {11, Value(Array{true, 10000})},
        {12, Value(Array{"watch-1", true})},
        {14, Value(Array{"UserName"})},
        {20, Value(Array{Dictionary{{"checkUrl", "http://127.0.0.1:1/check"}, {"requestHeaders", Dictionary{{"X-App", "1"}}}}})},
        {23, Value(Array{Value(), "../Library"})},
        {24, Value(Array{1700000000000.0, "text", 3, "id-1", Dictionary{{"k", "v"}}, "title", "sound"})},
        {26, Value(Array{5})},
    };
    for (const auto& [action, arguments] : calls)
        seed("plugin_page_args_fuzz", "action-" + std::to_string(action),
             std::string(1, static_cast<char>(action)) + must(JSON::writeCompact(arguments)));
}

void webProcessHook() {
    // Each line: an operation byte (0 add and take, 1 add, 2 take), then a URL.
    seed("request_hook_fuzz", "navigations", "0file:///app/www/index.html#top\n1http://127.0.0.1/page?a=1\n2http://127.0.0.1/page?a=1#b\n");
    seed("request_hook_fuzz", "kinds", "2data:text/plain,x\n2hybroute://load/?x\n2file:///a/!hyb_exec?1\n2http://h/%21hyb_exec\n2#\n");
}

// A backup tree: counts, kinds, names and contents as the target's provider takes them.
void backupTrees() {
    seed("local_storage_backup_fuzz", "files", std::string("localstorage contents\0websql\0\x01\x00\x02\x00\x03", 34));
    seed("local_storage_backup_fuzz", "links", std::string("/etc/passwd\0../../Library\0\x02\x02\x01\x02\x04", 31));
}

} // namespace

// A live report of this program's own thread, as the crash reporter writes one.
void crashReports() {
    AppFolders folders((scratch() / "home").string(), (scratch() / "home/App.bundle").string());
    AppFolders::install(folders);
    if (!folders.createFolders().ok())
        std::exit(1);
    Result<std::unique_ptr<CRCrashReporter>> reporter = CRCrashReporter::init();
    if (!reporter.ok())
        std::exit(1);
    Result<Bytes> report = reporter.value()->generateLiveReport();
    if (!report.ok()) {
        std::cerr << "corpus_writer: " << report.error().localizedDescription() << "\n";
        std::exit(1);
    }
    // A live report differs from run to run (addresses, times): the one already there stays.
    if (!fs::exists(g_root / "crash_report_fuzz" / "live_report"))
        seed("crash_report_fuzz", "live_report", std::string(report.value().begin(), report.value().end()));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: corpus_writer <corpus folder>\n";
        return 2;
    }
    g_root = argv[1];
    propertyLists();
    hostilePropertyLists();
    costlyPropertyLists();
    widePropertyLists();
    collidingKeyLists();
    costlyTables();
    sharedStores();
    jsonTexts();
    urls();
    configFiles();
    responseHeads();
    deployReplies();
    zipEntries();
    pluginArguments();
    texts();
    crashReports();
    inAppBrowser();
    pushInputs();
    pluginPageArguments();
    webProcessHook();
    backupTrees();
    fs::remove_all(scratch());
    return 0;
}
