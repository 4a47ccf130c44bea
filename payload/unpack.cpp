#include "payload/unpack.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "payload/file_writer.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/present_files.h"
#include "payload/record_names.h"
#include "payload/staging.h"
#include "payload/unpack_lock.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

wchar_t record_name[RECORD_NAME_MAX_UNITS + 1];
// The current record's target file path, on the decoding side (the writer
// has target_file_path).
PathBuffer record_path;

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

// Decodes the record stream: files found current are passed over, the
// others handed to the writer.
void unpack_record_stream(const RecordIndexEntry* index, uint32_t count, const unsigned char* current)
{
    payload_read_failure = writer_fail;
    staging_begin(index, count);
    writer_start(index, count);
    for (uint32_t i = 0;; ++i) {
        read_record_name();
        if (record_name[0] == L'\0')
            break;
        if (const char* problem = record_name_problem(record_name))
            writer_fail_record_name(record_name, problem);
        if (!form_record_path(record_path, record_name))
            writer_fail_abnormally();
        // The first record is the main executable, current or not.
        if (child_executable_path[0] == L'\0')
            copy_wide_or_abort(child_executable_path, record_path, PATH_CAPACITY);
        // Both fields are little-endian, as is this machine.
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        bool is_current;
        bool in_index = index_matches(index, count, i, size, checksum);
        if (current && in_index) {
            is_current = current[i] != 0;
        } else {
            is_current = file_holds(record_path, checksum);
        }
        if (is_current) {
            // The stream cannot be skipped: a current file's content is
            // decoded all the same.
            payload_skip(size);
            continue;
        }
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
}

// With the record index, the present files are checked first, on a few
// threads. When every file that has content is current, nothing needs
// decoding: only the empty files are written again, as every run writes them.
// Returns false when the record stream must be decoded; current then says
// which files need no writing.
bool unpack_from_index(const RecordIndexEntry* index, uint32_t count, unsigned char* current)
{
    if (!check_present_files(index, count, current))
        return false;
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
            copy_wide_or_abort(child_executable_path, record_path, PATH_CAPACITY);
        if (index[i].size == 0)
            writer_begin_file(record_path, 0, index[i].checksum);
    }
    writer_finish();
    return true;
}

}  // namespace

void unpack_payload()
{
    lock_target_directory();
    const RecordIndexEntry* index = record_index();
    uint32_t count = record_index_count();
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

uint32_t file_checksum(const wchar_t* path)
{
    // Read, write and delete sharing: a current file that another process
    // holds open (the child of an earlier run, say) is still recognised.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // Read in pieces rather than mapped: a mapping costs more system calls
    // per file than the reads of all but the largest files, and the running
    // threads each need a buffer of their own, which the stack gives.
    unsigned char piece[FILE_CHECKSUM_PIECE];
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t size = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
            CloseHandle(file);
            return 0;
        }
        if (got == 0)
            break;
        crc = crc32_z(crc, piece, got);
        size += got;
    }
    CloseHandle(file);
    // An empty file counts as absent and is written; 0 stands for "no usable
    // file", so a real CRC-32 of 0 is moved aside.
    if (size == 0)
        return 0;
    return crc == 0 ? 1 : static_cast<uint32_t>(crc);
}

bool file_holds(const wchar_t* path, uint32_t checksum)
{
    uint32_t present = file_checksum(path);
    return present != 0 && present == checksum;
}
