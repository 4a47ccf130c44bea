#include "payload/file_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "payload/payload_format.h"
#include "payload/present_files.h"
#include "payload/staging.h"
#include "payload/unpack.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

void (*unpack_seam)(UnpackSeam point, const wchar_t* target_path);

namespace {

// --- writing one file (the writer's side) ---------------------------------

// A file is written under this name in its own directory, then moved over
// its target name once it is whole and its checksum is right; or, while the
// whole tree is staged, under its name in the staging directory.
PathBuffer write_path;
// The directory whose leftover temporary files were last removed.
PathBuffer swept_directory;

struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
    uint64_t left = 0;
    uint32_t checksum = 0;
    uLong crc = 0;
} file;

// Files of the records ahead, opened while the writer has nothing else to do
// (staging only): their handles by record, and the next record to open.
struct OpenedAhead {
    const RecordIndexEntry* index = nullptr;
    uint32_t count = 0;
    HANDLE* handles = nullptr;
    uint32_t next = 0;
} ahead;

const wchar_t TEMPORARY_PREFIX[] = L"\\~tavril-unpack-";
const wchar_t TEMPORARY_SUFFIX[] = L".tmp";

void give_up_writing();

[[noreturn]] void fail_to_open_target()
{
    give_up_writing();
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", target_file_path);
    exit(EXIT_REPORTED_FAILURE);
}

// The temporary name beside the target file: its directory, then
// "~tavril-unpack-" and this process's id. Sweeps that directory first when
// it is not the one swept last.
void form_temporary_path()
{
    PathBuffer directory;
    copy_wide_or_abort(directory, target_file_path, PATH_CAPACITY);
    *wcsrchr(directory, L'\\') = L'\0';
    copy_wide_or_abort(write_path, directory, PATH_CAPACITY);
    append_wide_or_abort(write_path, TEMPORARY_PREFIX, PATH_CAPACITY);
    if (wcscmp(directory, swept_directory) != 0) {
        remove_leftovers(write_path, TEMPORARY_SUFFIX, false);
        copy_wide_or_abort(swept_directory, directory, PATH_CAPACITY);
    }
    char process_id[16];
    snprintf(process_id, sizeof process_id, "%08lx", GetCurrentProcessId());
    append_narrow_or_abort(write_path, process_id, PATH_CAPACITY);
    append_wide_or_abort(write_path, TEMPORARY_SUFFIX, PATH_CAPACITY);
}

// Whether the file at the target file path holds the record's content now.
// An empty file cannot be checksummed: any empty file is current then.
bool present_file_matches(uint64_t size, uint32_t checksum)
{
    if (size == 0) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(target_file_path, GetFileExInfoStandard, &data) &&
               !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
               data.nFileSizeLow == 0;
    }
    return file_holds(target_file_path, checksum);
}

// The staging path of record i.
void staged_record_path(wchar_t* path, uint32_t i)
{
    PathBuffer target;
    form_record_path(target, index_name(ahead.index[i]));
    staging_path(path, target);
}

// Opens the next record's file ahead of its content.
void open_next_ahead()
{
    uint32_t i = ahead.next++;
    PathBuffer path;
    staged_record_path(path, i);
    create_directories_for(path);
    ahead.handles[i] = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

// Closes and removes the files opened ahead that got no content: nothing
// empty may stand under a record's name.
void discard_opened_ahead()
{
    if (ahead.handles == nullptr)
        return;
    PathBuffer path;
    for (uint32_t i = 0; i < ahead.count; ++i) {
        if (ahead.handles[i] == INVALID_HANDLE_VALUE)
            continue;
        CloseHandle(ahead.handles[i]);
        ahead.handles[i] = INVALID_HANDLE_VALUE;
        staged_record_path(path, i);
        DeleteFileW(path);
    }
}

// After a failure: gives up the file being written, if any, and the files
// opened ahead, leaving nothing of them behind, then puts what was staged in
// place.
void give_up_writing()
{
    discard_opened_ahead();
    if (file.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
        DeleteFileW(write_path);
    }
    staging_give_up();
}

// The whole content is written: moves it over the target name when its
// checksum is right, so that no other process ever sees a partial file
// under a record's name.
void finish_file()
{
    // The frame decoded, but the record is not what it says it is.
    if (static_cast<uint32_t>(file.crc) != file.checksum) {
        give_up_writing();
        fatal_error("Error, couldn't decode attached data.");
    }
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    // A staged file is in place with its whole tree.
    if (staging_active())
        return;
    if (MoveFileExW(write_path, target_file_path, MOVEFILE_REPLACE_EXISTING))
        return;
    // The target is in use (the running application holds it) or is no
    // file: it will do when it already holds the record's content.
    DeleteFileW(write_path);
    if (!present_file_matches(file.size, file.checksum))
        fail_to_open_target();
}

void begin_file(const wchar_t* path, uint64_t size, uint32_t checksum, uint32_t record)
{
    copy_wide_or_abort(target_file_path, path, PATH_CAPACITY);
    file.handle = INVALID_HANDLE_VALUE;
    if (staging_active()) {
        staging_path(write_path, path);
        if (ahead.handles != nullptr && record < ahead.count) {
            file.handle = ahead.handles[record];
            ahead.handles[record] = INVALID_HANDLE_VALUE;
            // Nothing behind this record is opened ahead any more.
            if (ahead.next <= record)
                ahead.next = record + 1;
        }
        if (file.handle == INVALID_HANDLE_VALUE)
            create_directories_for(write_path);
    } else {
        create_file_directories();
        form_temporary_path();
    }
    if (file.handle == INVALID_HANDLE_VALUE)
        file.handle = CreateFileW(write_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE)
        fail_to_open_target();
    file.size = size;
    file.left = size;
    file.checksum = checksum;
    file.crc = crc32_z(0, nullptr, 0);
    if (unpack_seam)
        unpack_seam(SEAM_FILE_OPENED, target_file_path);
    if (size == 0)
        finish_file();
}

void write_piece(const unsigned char* piece, uint32_t length)
{
    file.crc = crc32_z(file.crc, piece, length);
    DWORD written = 0;
    if (!WriteFile(file.handle, piece, length, &written, nullptr)) {
        DWORD error = GetLastError();
        give_up_writing();
        print_os_error("Error, couldn't unpack file to target path.", error);
        exit(EXIT_REPORTED_FAILURE);
    }
    file.left -= length;
    if (unpack_seam)
        unpack_seam(SEAM_CHUNK_WRITTEN, target_file_path);
    if (file.left == 0)
        finish_file();
}

}  // namespace

void move_staged_file(const wchar_t* staged, const wchar_t* target, uint64_t size, uint32_t checksum)
{
    copy_wide_or_abort(target_file_path, target, PATH_CAPACITY);
    create_file_directories();
    if (MoveFileExW(staged, target, MOVEFILE_REPLACE_EXISTING))
        return;
    if (!present_file_matches(size, checksum))
        fail_to_open_target();
}

namespace {

// --- the hand-over between the decoding and the writing thread -----------

enum ItemKind { ITEM_BEGIN, ITEM_PIECE, ITEM_FAIL, ITEM_FAIL_NAME, ITEM_FAIL_ABNORMALLY, ITEM_END };

struct Item {
    ItemKind kind;
    uint64_t size;
    uint32_t checksum;
    uint32_t record;
    uint32_t length;
    const char* text;        // a failure's message or problem
    PathBuffer path;         // the target file path, or the refused name
    unsigned char* piece;    // this slot's buffer
};

// A ring of slots under a slim lock: the system's semaphores would cost a
// call into the kernel (under wine, into its server) for every piece.
enum : uint32_t { SLOTS = 64 };
Item slots[SLOTS];
uint32_t head;               // the next slot the decoding thread fills
uint32_t tail;               // the next slot the writer takes
uint32_t filled;             // slots handed over and not yet done with
SRWLOCK ring_lock = SRWLOCK_INIT;
CONDITION_VARIABLE slot_filled = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE slot_freed = CONDITION_VARIABLE_INIT;
HANDLE writer_thread;
bool threaded;
bool slot_taken;             // the decoding thread holds slots[head]
// The one piece buffer of a writer that works in the caller, and those of
// the slots while a writer thread works.
unsigned char inline_piece[WRITER_PIECE_SIZE];
unsigned char* thread_pieces;

[[noreturn]] void report_failure(const Item& item)
{
    give_up_writing();
    switch (item.kind) {
    case ITEM_FAIL_NAME:
        fprintf(stderr, "Error, record name '%ls' %s.\n", item.path, item.text);
        exit(EXIT_REPORTED_FAILURE);
    case ITEM_FAIL_ABNORMALLY:
        terminate_abnormally();
    default:
        fatal_error(item.text);
    }
}

// Does what an item says; false at the end.
bool process(Item& item)
{
    switch (item.kind) {
    case ITEM_BEGIN:
        begin_file(item.path, item.size, item.checksum, item.record);
        return true;
    case ITEM_PIECE:
        write_piece(item.piece, item.length);
        return true;
    case ITEM_END:
        discard_opened_ahead();
        return false;
    default:
        report_failure(item);
    }
}

DWORD WINAPI writer_loop(void*)
{
    for (;;) {
        AcquireSRWLockExclusive(&ring_lock);
        while (filled == 0) {
            // Idle: open a file ahead instead, when there is one to open.
            if (ahead.handles != nullptr && ahead.next < ahead.count) {
                ReleaseSRWLockExclusive(&ring_lock);
                open_next_ahead();
                AcquireSRWLockExclusive(&ring_lock);
                continue;
            }
            SleepConditionVariableSRW(&slot_filled, &ring_lock, INFINITE, 0);
        }
        ReleaseSRWLockExclusive(&ring_lock);
        Item& item = slots[tail];
        tail = (tail + 1) % SLOTS;
        bool more = process(item);
        AcquireSRWLockExclusive(&ring_lock);
        --filled;
        ReleaseSRWLockExclusive(&ring_lock);
        WakeConditionVariable(&slot_freed);
        if (!more)
            return 0;
    }
}

Item& next_slot()
{
    if (threaded && !slot_taken) {
        AcquireSRWLockExclusive(&ring_lock);
        while (filled == SLOTS)
            SleepConditionVariableSRW(&slot_freed, &ring_lock, INFINITE, 0);
        ReleaseSRWLockExclusive(&ring_lock);
    }
    slot_taken = true;
    return slots[head];
}

void hand_over()
{
    slot_taken = false;
    if (!threaded) {
        process(slots[head]);
        return;
    }
    head = (head + 1) % SLOTS;
    AcquireSRWLockExclusive(&ring_lock);
    ++filled;
    ReleaseSRWLockExclusive(&ring_lock);
    WakeConditionVariable(&slot_filled);
}

[[noreturn]] void hand_over_failure()
{
    hand_over();
    // The writer ends the process once it gets there.
    WaitForSingleObject(writer_thread, INFINITE);
    terminate_abnormally();
}

}  // namespace

void writer_start_inline()
{
    ahead = OpenedAhead();
    threaded = false;
    slot_taken = false;
    head = tail = filled = 0;
    for (Item& item : slots)
        item.piece = inline_piece;
}

void writer_start(const RecordIndexEntry* index, uint32_t count)
{
    writer_start_inline();
    if (worker_thread_count() < 2)
        return;
    // Each slot gets a piece buffer of its own; without them, or without a
    // thread, the writer works in the caller.
    thread_pieces = static_cast<unsigned char*>(malloc(size_t(SLOTS) * WRITER_PIECE_SIZE));
    if (!thread_pieces)
        return;
    writer_thread = CreateThread(nullptr, 1024 * 1024, writer_loop, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    if (!writer_thread) {
        free(thread_pieces);
        thread_pieces = nullptr;
        return;
    }
    for (uint32_t i = 0; i < SLOTS; ++i)
        slots[i].piece = thread_pieces + size_t(i) * WRITER_PIECE_SIZE;
    threaded = true;
    // Opening ahead pays only where a thread can do it beside the decoding.
    if (staging_active() && index != nullptr && count > 0) {
        ahead.handles = static_cast<HANDLE*>(malloc(sizeof(HANDLE) * count));
        if (ahead.handles != nullptr) {
            for (uint32_t i = 0; i < count; ++i)
                ahead.handles[i] = INVALID_HANDLE_VALUE;
            ahead.index = index;
            ahead.count = count;
        }
    }
}

void writer_begin_file(const wchar_t* path, uint64_t size, uint32_t checksum, uint32_t record)
{
    Item& item = next_slot();
    item.kind = ITEM_BEGIN;
    item.record = record;
    item.size = size;
    item.checksum = checksum;
    copy_wide_or_abort(item.path, path, PATH_CAPACITY);
    hand_over();
}

unsigned char* writer_piece()
{
    return next_slot().piece;
}

void writer_put_piece(uint32_t length)
{
    Item& item = next_slot();
    item.kind = ITEM_PIECE;
    item.length = length;
    hand_over();
}

void writer_finish()
{
    Item& item = next_slot();
    item.kind = ITEM_END;
    hand_over();
    if (threaded) {
        WaitForSingleObject(writer_thread, INFINITE);
        CloseHandle(writer_thread);
        writer_thread = nullptr;
        threaded = false;
    }
    free(thread_pieces);
    thread_pieces = nullptr;
    free(ahead.handles);
    ahead = OpenedAhead();
}

void writer_fail(const char* message)
{
    Item& item = next_slot();
    item.kind = ITEM_FAIL;
    item.text = message;
    hand_over_failure();
}

void writer_fail_record_name(const wchar_t* name, const char* problem)
{
    Item& item = next_slot();
    item.kind = ITEM_FAIL_NAME;
    item.text = problem;
    // Shown on one line whatever it holds.
    size_t i = 0;
    for (; name[i] != L'\0' && i < PATH_CAPACITY; ++i)
        item.path[i] = name[i] < 0x20 ? L'?' : name[i];
    item.path[i] = L'\0';
    hand_over_failure();
}

void writer_fail_abnormally()
{
    Item& item = next_slot();
    item.kind = ITEM_FAIL_ABNORMALLY;
    hand_over_failure();
}
