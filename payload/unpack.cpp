#include "payload/unpack.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "paths/long_path.h"
#include "payload/checked_files.h"
#include "payload/leftovers.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/present_checksum.h"
#include "payload/present_files.h"
#include "payload/record_names.h"
#include "payload/staging.h"
#include "payload/unpack_lock.h"
#include "payload/unpack_progress.h"
#include "payload/writer_thread.h"
#include "payload/record_index.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

wchar_t record_name[RECORD_NAME_MAX_UNITS + 1];
// The current record's target file path, on the decoding side (the writer
// has target_file_path).
PathBuffer record_path;

// The child executable path: the first record's target file path as the
// user knows it.
void set_child_executable_path(const wchar_t* path)
{
    PathBuffer shown;
    copy_wide_or_abort(child_executable_path, user_path_form(path, shown, PATH_CAPACITY), PATH_CAPACITY);
}

// Reads the next name unit by unit up to its terminator; an empty name is the
// end marker. A longer name than the buffer holds is an internal limit.
void read_record_name()
{
    for (size_t i = 0;; ++i) {
        payload_read(&record_name[i], sizeof record_name[i]);
        if (record_name[i] == L'\0')
            return;
        if (i == RECORD_NAME_MAX_UNITS)
            writer_fail_abnormally();
    }
}

// The record index, when it says of record i what the record stream says.
bool index_matches(const RecordIndexEntry* index, uint32_t count, uint32_t i, uint64_t size, uint32_t checksum)
{
    return index != nullptr && i < count && index[i].size == size && index[i].checksum == checksum &&
           wcscmp(index_name(index[i]), record_name) == 0;
}

// Tells a watcher, once, that files are to be written and what they hold:
// what the index gives for the records not found current.
void announce_writing(const RecordIndexEntry* index, uint32_t count, const unsigned char* current)
{
    static bool announced = false;
    if (announced || unpack_writing_begins == nullptr)
        return;
    announced = true;
    LONG64 total = 0;
    for (uint32_t i = 0; index != nullptr && i < count; ++i) {
        if (current == nullptr || !current[i])
            total += static_cast<LONG64>(index[i].size);
    }
    InterlockedExchange64(&unpack_bytes_to_write, total);
    unpack_writing_begins();
}

// Decodes the record stream: files found current are passed over, the
// others handed to the writer.
void unpack_record_stream(const RecordIndexEntry* index, uint32_t count, const unsigned char* current)
{
    payload_read_failure = writer_fail;
    staging_begin(index, count);
    writer_start(index, count);
    for (uint32_t i = 0;; ++i) {
        read_record_name();
        if (record_name[0] == L'\0') {
            if (index != nullptr && i < count)
                writer_fail_on_record(index_name(index[i]), "' of the record index is missing from the attached "
                                                            "data; the launcher does not unpack it.");
            break;
        }
        if (const char* problem = record_name_problem(record_name))
            writer_fail_record_name(record_name, problem);
        if (!form_record_path(record_path, record_name))
            writer_fail_abnormally();
        // The first record is the main executable, current or not.
        if (child_executable_path[0] == L'\0')
            set_child_executable_path(record_path);
        // Both fields are little-endian, as is this machine.
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        bool is_current;
        bool in_index = index_matches(index, count, i, size, checksum);
        // A warm start believes the index alone: a stream that says
        // otherwise would run one thing cold and another warm.
        if (index != nullptr && !in_index)
            writer_fail_on_record(record_name, "' of the attached data disagrees with its record index; the "
                                               "launcher does not unpack it.");
        if (current && in_index) {
            is_current = current[i] != 0;
        } else {
            is_current = file_holds(record_path, size, checksum);
            distrust_checked_files();
        }
        if (is_current) {
            // The stream cannot be skipped: a current file's content is
            // decoded all the same.
            payload_skip(size);
            continue;
        }
        announce_writing(index, count, current);
        writer_begin_file(record_path, size, checksum, in_index ? i : NOT_IN_INDEX);
        for (uint64_t left = size; left > 0;) {
            uint32_t n = left < WRITER_PIECE_SIZE ? static_cast<uint32_t>(left) : WRITER_PIECE_SIZE;
            payload_read(writer_piece(), n);
            writer_put_piece(n);
            left -= n;
        }
        if (unpack_seam)
            unpack_seam(SEAM_RECORD_HANDED, record_path);
    }
    payload_close();
    payload_read_failure = nullptr;
    writer_finish();
    if (staging_active())
        staging_finish(index, count);
    // The writer noted each file it put in place.
    if (current != nullptr)
        save_checked_files();
}

// With the record index, the present files are checked first, on a few
// threads. When every file that has content is current, nothing needs
// decoding: only the empty files are written again, as every run writes them.
// Returns false when the record stream must be decoded; current then says
// which files need no writing.
bool unpack_from_index(const RecordIndexEntry* index, uint32_t count, unsigned char* current)
{
    check_present_files(index, count, current);
    for (uint32_t i = 0; i < count; ++i) {
        if (!current[i] && index[i].size != 0)
            return false;
    }
    writer_start_inline();
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0 && index[i].size != 0)
            continue;
        form_record_path(record_path, index_name(index[i]));
        if (i == 0)
            set_child_executable_path(record_path);
        if (index[i].size == 0)
            writer_begin_file(record_path, 0, index[i].checksum);
    }
    writer_finish();
    save_checked_files();
    return true;
}

}  // namespace

void unpack_payload()
{
    // From here on, every file-system call below the target directory takes
    // the long form.
    if (!long_path_form(target_directory_long, target_directory, PATH_CAPACITY))
        terminate_abnormally();
    lock_target_directory();
    sweep_staging_leftovers(target_directory_long);
    const RecordIndexEntry* index = load_record_index() ? record_index() : nullptr;
    uint32_t count = record_index_count();
    // A tree has at most as many directories as files, give or take its
    // depth: room for them all at once.
    expect_directories(count);
    // An index with a name the record stream would refuse is not used at
    // all: the stream reports the name where it stands.
    if (index != nullptr && !index_names_usable(index, count))
        index = nullptr;
    unsigned char* current = nullptr;
    if (index != nullptr && count > 0) {
        // A launcher that cannot have this goes the way of one without an
        // index.
        current = static_cast<unsigned char*>(calloc(count, 1));
        if (current != nullptr && unpack_from_index(index, count, current)) {
            free(current);
            unlock_target_directory();
            return;
        }
    }
    unpack_record_stream(index, count, current);
    free(current);
    unlock_target_directory();
}
