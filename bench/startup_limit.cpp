// tavril-startup-limit MODE [DIR]: the single-thread limit of the launcher's
// design on the payload linked into this program, measured inside the
// process (no process start counted), for the start-up benchmark:
//   decode         decode the record stream through the launcher's reader
//                  and throw it away
//   decode-crc DIR decode, and take the CRC-32 of each record's file below
//                  DIR as the launcher does (a read-only mapping, zlib):
//                  what a warm start must do on one thread
//   decode-write DIR
//                  decode and write each record's file below DIR, making
//                  its folders: what a cold start must do on one thread
//   decode-write-new DIR
//                  the same, creating each file new instead of replacing
//                  it, as the launcher does in a tree of its own
// Prints "seconds S", "records N", "stream_bytes B" and, for decode-crc, how
// many files did not match.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <string>

#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/present_checksum.h"

namespace {

// Big pieces: the limit should be what one thread can do, not what the
// launcher's piece size allows.
const uint32_t PIECE = 1 << 20;
unsigned char piece[PIECE];

enum class Mode { decode, decode_crc, decode_write, decode_write_new };

struct Totals {
    uint64_t records = 0;
    uint64_t stream_bytes = 0;
    uint64_t mismatches = 0;
};

bool read_name(std::wstring& name, Totals& totals)
{
    name.clear();
    for (;;) {
        wchar_t unit = 0;
        payload_read(&unit, 2);
        totals.stream_bytes += 2;
        if (unit == 0)
            return !name.empty();
        name += unit;
    }
}

// The folders that a file below root needs, remembering the last one made.
void make_folders(const std::wstring& path, std::wstring& last_made)
{
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    if (folder == last_made)
        return;
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    last_made = folder;
}

Totals run(Mode mode, const std::wstring& root)
{
    Totals totals;
    std::wstring name, last_made;
    payload_open();
    while (read_name(name, totals)) {
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        totals.stream_bytes += RECORD_SIZE_FIELD + RECORD_CHECKSUM_FIELD + size;
        ++totals.records;
        std::wstring path = root + L"\\" + name;
        HANDLE file = INVALID_HANDLE_VALUE;
        if (mode == Mode::decode_crc) {
            PresentFile present = file_checksum(path.c_str());
            if (present.state != PRESENT_READ || present.crc != checksum)
                ++totals.mismatches;
        }
        if (mode == Mode::decode_write || mode == Mode::decode_write_new) {
            make_folders(path, last_made);
            file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                               mode == Mode::decode_write ? CREATE_ALWAYS : CREATE_NEW, 0, nullptr);
        }
        for (uint64_t left = size; left > 0;) {
            uint32_t n = left < PIECE ? static_cast<uint32_t>(left) : PIECE;
            payload_read(piece, n);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, piece, n, &written, nullptr);
            }
            left -= n;
        }
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    payload_close();
    return totals;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Mode mode;
    if (argc == 2 && wcscmp(argv[1], L"decode") == 0)
        mode = Mode::decode;
    else if (argc == 3 && wcscmp(argv[1], L"decode-crc") == 0)
        mode = Mode::decode_crc;
    else if (argc == 3 && wcscmp(argv[1], L"decode-write") == 0)
        mode = Mode::decode_write;
    else if (argc == 3 && wcscmp(argv[1], L"decode-write-new") == 0)
        mode = Mode::decode_write_new;
    else {
        fprintf(stderr, "usage: tavril-startup-limit decode | decode-crc DIR | decode-write DIR | decode-write-new DIR\n");
        return 2;
    }
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    Totals totals = run(mode, argc == 3 ? argv[2] : L"");
    QueryPerformanceCounter(&end);
    printf("seconds %.6f\nrecords %llu\nstream_bytes %llu\nmismatches %llu\n",
           double(end.QuadPart - begin.QuadPart) / double(frequency.QuadPart),
           static_cast<unsigned long long>(totals.records), static_cast<unsigned long long>(totals.stream_bytes),
           static_cast<unsigned long long>(totals.mismatches));
    return 0;
}
