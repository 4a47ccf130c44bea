#include "payload/unpack.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "state/path_buffers.h"

namespace {

wchar_t record_name[RECORD_NAME_MAX_UNITS + 1];
unsigned char chunk[UNPACK_CHUNK_SIZE];

// Reads the next name unit by unit up to its terminator; an empty name is the
// end marker.
void read_record_name()
{
    for (size_t i = 0;; ++i) {
        payload_read(&record_name[i], sizeof record_name[i]);
        if (record_name[i] == L'\0')
            return;
        // The last unit of the buffer is the terminator's: a longer name
        // cannot be held and is never cut short.
        if (i == RECORD_NAME_MAX_UNITS)
            terminate_abnormally();
    }
}

uint32_t chunk_length(uint64_t left)
{
    return left < UNPACK_CHUNK_SIZE ? static_cast<uint32_t>(left) : UNPACK_CHUNK_SIZE;
}

// The stream cannot be skipped: a current file's content is decoded anyway.
void discard_content(uint64_t size)
{
    for (uint64_t left = size; left > 0;) {
        uint32_t n = chunk_length(left);
        payload_read(chunk, n);
        left -= n;
    }
}

void write_target_file(uint64_t size)
{
    create_file_directories();
    HANDLE file = CreateFileW(target_file_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "Error, failed to open '%ls' for writing.\n", target_file_path);
        exit(EXIT_REPORTED_FAILURE);
    }
    for (uint64_t left = size; left > 0;) {
        uint32_t n = chunk_length(left);
        payload_read(chunk, n);
        DWORD written = 0;
        if (!WriteFile(file, chunk, n, &written, nullptr)) {
            print_os_error("Error, couldn't unpack file to target path.", GetLastError());
            exit(EXIT_REPORTED_FAILURE);
        }
        left -= n;
    }
    CloseHandle(file);
}

}  // namespace

void unpack_payload()
{
    for (;;) {
        read_record_name();
        if (record_name[0] == L'\0')
            break;
        copy_wide_or_abort(target_file_path, target_directory, PATH_CAPACITY);
        append_wide_or_abort(target_file_path, L"\\", PATH_CAPACITY);
        append_wide_or_abort(target_file_path, record_name, PATH_CAPACITY);
        // The first record is the main executable, current or not.
        if (child_executable_path[0] == L'\0')
            copy_wide_or_abort(child_executable_path, target_file_path, PATH_CAPACITY);
        // Both fields are little-endian, as is this machine.
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        uint32_t present = file_checksum(target_file_path);
        if (present != 0 && present == checksum)
            discard_content(size);
        else
            write_target_file(size);
    }
    payload_close();
}

uint32_t file_checksum(const wchar_t* path)
{
    // Read, write and delete sharing: a current file that another process
    // holds open (the child of an earlier run, say) is still recognised.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return 0;
    }
    uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    // An empty file cannot be mapped; it counts as absent and is written.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        CloseHandle(file);
        return 0;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    uint32_t crc = static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(view), static_cast<z_size_t>(size)));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    // 0 stands for "no usable file", so a real CRC-32 of 0 is moved aside.
    return crc == 0 ? 1 : crc;
}
