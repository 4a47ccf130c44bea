#include "payload/writer_thread.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "payload/file_placement.h"
#include "payload/present_files.h"
#include "payload/staging.h"
#include "payload/record_index.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

// Files of the records ahead, created on a thread of their own while a
// first run stages the tree. Creating a file costs more than writing a
// small one, and its path lookup is work a second processor can share, so
// the writer finds most files already open. Handles by record.
enum : uint32_t { OPEN_AHEAD_MAX = 128 };
struct OpenedAhead {
    const RecordIndexEntry* index = nullptr;
    uint32_t count = 0;
    void** handles = nullptr;
    unsigned char* met = nullptr;   // by record: creating its file met something there
    uint32_t next = 0;       // the next record to open
    uint32_t done = 0;       // no record below it is still being opened
    uint32_t writing = 0;    // the writer's record: the opener keeps near it
    bool stop = false;
    HANDLE thread = nullptr;
} ahead;
SRWLOCK ahead_lock = SRWLOCK_INIT;
CONDITION_VARIABLE ahead_moved = CONDITION_VARIABLE_INIT;

// The staging path of record i.
void staged_record_path(wchar_t* path, uint32_t i)
{
    PathBuffer target;
    form_record_path(target, index_name(ahead.index[i]));
    staging_path(path, target);
}

DWORD WINAPI open_ahead(void*)
{
    PathBuffer path;
    AcquireSRWLockExclusive(&ahead_lock);
    for (;;) {
        while (!ahead.stop && ahead.next < ahead.count && ahead.next >= ahead.writing + OPEN_AHEAD_MAX)
            SleepConditionVariableSRW(&ahead_moved, &ahead_lock, INFINITE, 0);
        if (ahead.stop || ahead.next >= ahead.count)
            break;
        uint32_t i = ahead.next++;
        ReleaseSRWLockExclusive(&ahead_lock);
        staged_record_path(path, i);
        bool met = false;
        void* handle = create_staged_file(path, &met);
        AcquireSRWLockExclusive(&ahead_lock);
        ahead.handles[i] = handle;
        // What it met is the writer's to look at, in stream order.
        ahead.met[i] = met;
        ahead.done = i + 1;
        WakeAllConditionVariable(&ahead_moved);
    }
    ahead.done = ahead.count;
    ReleaseSRWLockExclusive(&ahead_lock);
    WakeAllConditionVariable(&ahead_moved);
    return 0;
}

// Ends the opening ahead: from here on the writer opens alone, and only it
// touches the directories.
void stop_opening_ahead()
{
    if (ahead.thread == nullptr)
        return;
    AcquireSRWLockExclusive(&ahead_lock);
    ahead.stop = true;
    ReleaseSRWLockExclusive(&ahead_lock);
    WakeAllConditionVariable(&ahead_moved);
    WaitForSingleObject(ahead.thread, INFINITE);
    CloseHandle(ahead.thread);
    ahead.thread = nullptr;
}

// Closes and removes the files opened ahead that got no content: nothing
// empty may stand under a record's name.
void discard_opened_ahead()
{
    stop_opening_ahead();
    if (ahead.handles == nullptr)
        return;
    PathBuffer path;
    for (uint32_t i = 0; i < ahead.count; ++i) {
        if (ahead.handles[i] == nullptr)
            continue;
        CloseHandle(ahead.handles[i]);
        ahead.handles[i] = nullptr;
        staged_record_path(path, i);
        DeleteFileW(path);
    }
}

// The handle opened ahead for record, or null: the writer then creates the
// file itself, and reports why it cannot. met: what creating it met.
void* take_opened_ahead(uint32_t record, bool& met)
{
    met = false;
    if (ahead.thread == nullptr)
        return nullptr;
    // A record the index does not name there is the stream's own, perhaps
    // under a name opened ahead for another place: the opener stops (two
    // threads never make directories at once) and what it opened goes.
    if (record >= ahead.count) {
        discard_opened_ahead();
        return nullptr;
    }
    AcquireSRWLockExclusive(&ahead_lock);
    ahead.writing = record;
    // Records are written in order: none before this one is wanted now.
    if (ahead.next < record)
        ahead.next = record;
    WakeAllConditionVariable(&ahead_moved);
    while (ahead.done <= record)
        SleepConditionVariableSRW(&ahead_moved, &ahead_lock, INFINITE, 0);
    void* opened = ahead.handles[record];
    ahead.handles[record] = nullptr;
    met = ahead.met[record] != 0;
    ReleaseSRWLockExclusive(&ahead_lock);
    // From here on the writer opens alone: what was opened for the records
    // ahead goes, else it would stand in the writer's way.
    if (opened == nullptr)
        discard_opened_ahead();
    return opened;
}

// Before a failure ends the run, beside the file being written: the files
// opened ahead go, and what was staged is put in place.
void give_up_others()
{
    discard_opened_ahead();
    staging_give_up();
}

void give_up_writing()
{
    place_file_abandon();
    give_up_others();
}

void begin_file(const wchar_t* path, uint64_t size, uint32_t checksum, uint32_t record)
{
    if (!staging_active()) {
        place_file_begin(path, nullptr, size, checksum, record, nullptr);
        return;
    }
    PathBuffer staged;
    staging_path(staged, path);
    bool met = false;
    void* opened = take_opened_ahead(record, met);
    place_file_begin(path, staged, size, checksum, record, opened, met);
}

}  // namespace

namespace {

// --- the hand-over between the decoding and the writing thread -----------

enum ItemKind { ITEM_BEGIN, ITEM_PIECE, ITEM_FAIL, ITEM_FAIL_NAME, ITEM_FAIL_RECORD, ITEM_FAIL_ABNORMALLY, ITEM_END };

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
        char after[96];
        snprintf(after, sizeof after, "' %s.", item.text);
        fatal_path_error("Error, record name '", item.path, after);
    case ITEM_FAIL_RECORD:
        fatal_path_error("Error, record '", item.path, item.text);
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
        place_file_write(item.piece, item.length);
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
        while (filled == 0)
            SleepConditionVariableSRW(&slot_filled, &ring_lock, INFINITE, 0);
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
    placement_give_up_others = give_up_others;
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
    // Opening ahead pays only where a thread can do it beside the writing.
    if (staging_active() && index != nullptr && count > 0) {
        ahead.handles = static_cast<void**>(calloc(count, sizeof(void*)));
        ahead.met = static_cast<unsigned char*>(calloc(count, 1));
        if (ahead.handles != nullptr && ahead.met != nullptr) {
            ahead.index = index;
            ahead.count = count;
            ahead.thread = CreateThread(nullptr, 256 * 1024, open_ahead, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                        nullptr);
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
    free(ahead.met);
    ahead = OpenedAhead();
}

void writer_fail(const char* message)
{
    Item& item = next_slot();
    item.kind = ITEM_FAIL;
    item.text = message;
    hand_over_failure();
}

namespace {

[[noreturn]] void fail_naming(ItemKind kind, const wchar_t* name, const char* text)
{
    Item& item = next_slot();
    item.kind = kind;
    item.text = text;
    // Shown on one line whatever it holds.
    size_t i = 0;
    for (; name[i] != L'\0' && i < PATH_CAPACITY; ++i)
        item.path[i] = name[i] < 0x20 ? L'?' : name[i];
    item.path[i] = L'\0';
    hand_over_failure();
}

}  // namespace

void writer_fail_record_name(const wchar_t* name, const char* problem)
{
    fail_naming(ITEM_FAIL_NAME, name, problem);
}

void writer_fail_on_record(const wchar_t* name, const char* after)
{
    fail_naming(ITEM_FAIL_RECORD, name, after);
}

void writer_fail_abnormally()
{
    Item& item = next_slot();
    item.kind = ITEM_FAIL_ABNORMALLY;
    hand_over_failure();
}
