#include "pack/inspect/record_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pack/base/byte_size.h"
#include "pack/base/usage_error.h"
#include "pack/base/text_encoding.h"
#include "pack/base/visible_text.h"
#include "pack/files/file_io.h"
#include "pack/image/pe_imports.h"
#include "pack/image/signature_mark.h"
#include "pack/inspect/launcher_face.h"
#include "pack/names/name_clashes.h"
#include "pack/names/record_names.h"

namespace tavril {

namespace {

std::string record_facts(const std::u16string& name, uint64_t size, uint32_t crc)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", crc);
    return "\"" + listed_text(utf16_to_utf8(name)) + "\" (" + std::to_string(size) + " bytes, CRC-32 " + text + ")";
}

// A launcher on a warm start takes its records from the index, on a cold
// one from the stream: shown only when both say the same.
void check_index_entry(RecordIndexReader& index, uint64_t at, const RecordInfo& r)
{
    if (at >= index.count())
        throw std::runtime_error("the record stream holds more records than its index (" +
                                 std::to_string(index.count()) + ")");
    const uint32_t i = static_cast<uint32_t>(at);
    std::u16string name = index.next_name(i);
    if (name != r.name || index.size(i) != r.size || index.checksum(i) != r.stored_crc)
        throw std::runtime_error("record " + std::to_string(at + 1) + ": the record index says " +
                                 record_facts(name, index.size(i), index.checksum(i)) + ", the record stream " +
                                 record_facts(r.name, r.size, r.stored_crc) +
                                 "; a launcher would run another file than is shown");
}

// Names that would meet on Windows: the launcher would write one record
// over another, so what is shown is not what it unpacks. The candidates'
// names are read again, only when there are any.
void check_clashes(const LauncherContents& contents, const std::vector<NameClash>& candidates)
{
    if (candidates.empty())
        return;
    std::map<size_t, std::u16string> names;
    for (const NameClash& c : candidates)
        names[c.first] = names[c.second] = std::u16string();
    size_t at = 0;
    read_records(contents.payload, [&](const RecordInfo& r) {
        auto found = names.find(at++);
        if (found != names.end())
            found->second = r.name;
    });
    auto label = [&](size_t i) { return "record " + display_name(utf16_to_utf8(names[i])); };
    for (const NameClash& c : candidates) {
        if (clash_holds(c, names[c.first], names[c.second]))
            throw std::runtime_error(clash_message(c, label(c.first), label(c.second)));
    }
}

// What the walk tells of each record besides its summary.
struct RecordFacts {
    SignatureMark mark = SignatureMark::not_a_program;
    std::optional<PeImports> imports;   // when asked for and read
};

// Every record's headers are kept: whether it is a program is told by them,
// not by its name. With imports, the parts of each record that hold its
// import tables are kept too while it is read.
ListingResult walk(const std::filesystem::path& launcher, const LauncherContents& contents, const ReadingCaps& caps,
                   bool imports, const std::function<void(const RecordInfo&, const RecordFacts&)>& each,
                   std::optional<std::string>* first_record = nullptr)
{
    ListingResult result;
    RecordReading reading;
    // The main executable whole, for what the launcher took from it.
    FirstRecordCopy first_copy;
    reading.every_head = true;
    reading.max_stream_bytes = caps.stream_bytes;
    reading.max_records = caps.records;
    PeImportCollector collector;
    if (imports || first_record) {
        reading.on_begin = [&](const RecordInfo&) {
            first_copy.begin();
            if (imports)
                collector = PeImportCollector();
        };
        reading.on_content = [&](std::string_view piece) {
            if (imports)
                collector.add(piece);
            if (first_record)
                first_copy.add(piece);
        };
    }
    std::optional<RecordIndexReader> index;
    uint64_t at = 0;
    NameClashFinder clashes(caps.records);
    try {
        // An index over the cap is not decoded: the stream passes the cap
        // too, or holds fewer records than the index.
        const bool index_over_cap = contents.index && caps.records != 0 && contents.index->count > caps.records;
        if (contents.index && !index_over_cap)
            index.emplace(contents.index->frame, contents.index->decoded_size, contents.index->count);
        result.summary = read_records(
            contents.payload,
            [&](const RecordInfo& r) {
                if (index)
                    check_index_entry(*index, at++, r);
                clashes.add(r.name);
                if (r.stored_crc != r.content_crc)
                    ++result.mismatches;
                RecordFacts facts;
                facts.mark = signature_mark(r.head);
                if (imports && facts.mark != SignatureMark::not_a_program)
                    facts.imports = collector.finish();
                each(r, facts);
            },
            reading);
        if (contents.index && result.summary.records != contents.index->count)
            throw std::runtime_error("the record index holds " + std::to_string(contents.index->count) +
                                     " records, the record stream " + std::to_string(result.summary.records) +
                                     ": a launcher would run another set of files than is shown");
        if (index)
            index->finish();
        check_clashes(contents, clashes.candidates());
    } catch (const std::runtime_error& e) {
        std::fflush(stdout);
        throw std::runtime_error(shown(launcher) + ": " + e.what());
    }
    if (first_record)
        *first_record = first_copy.take();
    return result;
}

using Json = nlohmann::ordered_json;

// A value as the document shows it, on one line: ", " and ": " between an
// object's members. Every character outside ASCII is escaped, so that no
// control or format character of a launcher from anyone reaches a terminal
// as it is; bytes that are not UTF-8 read as U+FFFD.
std::string one_line(const Json& value)
{
    if (!value.is_object())
        return value.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string text;
    // The separator goes before each member, and empty text marks the first: {"a":1,"b":null}
    // becomes {"a": 1, "b": null}. Keys pass through the same escaping as values.
    for (const auto& member : value.items())
        text += (text.empty() ? "{" : ", ") + one_line(member.key()) + ": " + one_line(member.value());
    return text.empty() ? "{}" : text + "}";
}

// Eight lowercase digits with leading zeros kept, so 0x1a2b gives "00001a2b".
std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

ListingResult print_record_table(const std::filesystem::path& launcher, const LauncherContents& contents,
                                 const ReadingCaps& caps)
{
    std::printf("%12s  %-8s  %-8s  %s\n", "SIZE", "CRC-32", "PE", "NAME");
    uint64_t programs = 0, signed_programs = 0;
    ListingResult result = walk(launcher, contents, caps, false, [&](const RecordInfo& r,
                                                                               const RecordFacts& facts) {
        const SignatureMark mark = facts.mark;
        const char* mark_text = signature_mark_text(mark);
        programs += mark != SignatureMark::not_a_program;
        signed_programs += mark == SignatureMark::signed_program;
        std::printf("%12llu  %08x  %-8s  %s", static_cast<unsigned long long>(r.size), r.stored_crc,
                    *mark_text ? mark_text : "-", listed_text(utf16_to_utf8(r.name)).c_str());
        if (r.stored_crc != r.content_crc)
            std::printf("  (CRC-32 MISMATCH: the content's is %08x)", r.content_crc);
        std::printf("\n");
    });
    const ContainerLayout& layout = contents.layout;
    std::printf("%llu records, %llu bytes of content, record stream %llu bytes; "
                "frame %llu bytes (window %s), payload %llu bytes\n"
                "%llu PE files, %llu with a certificate table (signed; signatures are not verified)\n",
                static_cast<unsigned long long>(result.summary.records),
                static_cast<unsigned long long>(result.summary.content_bytes),
                static_cast<unsigned long long>(result.summary.stream_bytes),
                static_cast<unsigned long long>(layout.frame_bytes), format_bytes(layout.window_bytes).c_str(),
                static_cast<unsigned long long>(layout.total()), static_cast<unsigned long long>(programs),
                static_cast<unsigned long long>(signed_programs));
    return result;
}

ListingResult print_record_json(const std::filesystem::path& launcher, const LauncherContents& contents,
                                const ReadingCaps& caps)
{
    // The records' part of the document is kept while the payload is read
    // and checked, up to a bound; a launcher with more is read a second time
    // to print it, rather than have it pile up in memory.
    constexpr size_t KEPT_RECORDS_TEXT = 32 << 20;
    std::string records;
    bool kept_whole = true;
    auto record_text = [](const RecordInfo& r, const RecordFacts& facts, bool first) {
        const SignatureMark mark = facts.mark;
        Json record = {{"name", utf16_to_utf8(r.name)}, {"size", r.size}, {"crc32", hex32(r.stored_crc)},
                       {"crc32_matches", r.stored_crc == r.content_crc}};
        if (r.stored_crc != r.content_crc)
            record["content_crc32"] = hex32(r.content_crc);
        const char* mark_text = signature_mark_text(mark);
        record["pe"] = *mark_text ? Json(mark_text) : Json(nullptr);
        // The DLLs a program asks the loader for; none for a record that is
        // no program or whose tables cannot be read.
        record["imports"] = nullptr;
        if (facts.imports)
            record["imports"] = {{"dlls", facts.imports->dlls}, {"delay_loaded", facts.imports->delayed}};
        return std::string(first ? "\n" : ",\n") + "    " + one_line(record);
    };
    std::optional<std::string> main_record;
    const ListingResult result = walk(launcher, contents, caps, true, [&](const RecordInfo& r,
                                                                                const RecordFacts& facts) {
        if (!kept_whole)
            return;
        records += record_text(r, facts, records.empty());
        if (records.size() > KEPT_RECORDS_TEXT) {
            kept_whole = false;
            records = std::string();
        }
    }, &main_record);
    Json constants = nullptr;
    if (contents.constants) {
        const BuildConstantsRead& c = *contents.constants;
        constants = {{"company", c.company}, {"product", c.product}, {"version", c.version},
                     {"template", c.target_template}, {"index_present", c.index_present},
                     {"keep_versions", c.keep_versions == 0 ? Json(nullptr) : Json(c.keep_versions)}};
    }
    // What the launcher shows of itself, and what of it is its main
    // executable's; a part that cannot be read is null, not a failure.
    Json face = nullptr;
    try {
        std::optional<ImageFace> main;
        try {
            if (main_record)
                main = read_image_face(*main_record);
        } catch (const std::runtime_error&) {
        }
        face = face_json(read_image_face(contents.image), main);
    } catch (const std::runtime_error&) {
    }
    std::printf("{\n  \"format\": %d,\n  \"launcher\": %s,\n  \"constants\": %s,\n  \"face\": %s,\n"
                "  \"signatures_verified\": false,\n  \"records\": [",
                LISTING_FORMAT, one_line(path_to_utf8(launcher)).c_str(), one_line(constants).c_str(),
                one_line(face).c_str());
    if (kept_whole) {
        std::fputs(records.c_str(), stdout);
    } else {
        bool first = true;
        ListingResult again = walk(launcher, contents, caps, true, [&](const RecordInfo& r,
                                                                             const RecordFacts& facts) {
            std::fputs(record_text(r, facts, first).c_str(), stdout);
            first = false;
        });
        // Read once already; a difference now is a fault of this machine.
        if (again.summary.records != result.summary.records || again.mismatches != result.mismatches)
            throw std::runtime_error(shown(launcher) + ": the payload changed between two readings");
    }
    const ContainerLayout& layout = contents.layout;
    const Json summary = {{"records", result.summary.records}, {"content_bytes", result.summary.content_bytes},
                          {"record_stream_bytes", result.summary.stream_bytes}, {"frame_bytes", layout.frame_bytes},
                          {"window_bytes", layout.window_bytes}, {"payload_bytes", layout.total()}};
    std::printf("\n  ],\n  \"summary\": %s\n}\n", one_line(summary).c_str());
    return result;
}

void check_listing_written()
{
    // A listing lost on a full disk or a closed pipe is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw SystemFailure(std::string("standard output: cannot write the listing: ") + std::strerror(errno));
}

// Returns 0 when every checksum matched and 1 otherwise. The count goes to standard error, which
// keeps a JSON document on standard output parseable.
int listing_status(const std::filesystem::path& launcher, const ListingResult& result)
{
    if (result.mismatches == 0)
        return 0;
    std::fprintf(stderr, "tavril-pack: error: %s: %llu record(s) do not match their CRC-32\n", shown(launcher).c_str(),
                 static_cast<unsigned long long>(result.mismatches));
    return 1;
}

}  // namespace tavril
