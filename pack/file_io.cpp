/*
 * Reads files in pieces and writes outputs so that they appear under their final name only once
 * complete, using C stdio with a few Windows calls where paths or offsets need them. A writer goes
 * through a fixed order: the constructor creates the temporary file, write(), write_zeros() and
 * seek() fill it, and commit() ends it. After commit() the stream is gone, so no further write or
 * seek may follow. Any exception before the rename has succeeded leaves the clean-up to the
 * destructor. Failures become exceptions through file_error(), or windows_error_text() for the
 * Windows rename.
 */
#include "pack/file_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "pack/record_names.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

std::FILE* open_file(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    // Mode strings such as "rb" are plain ASCII, so widening them character by character is
    // enough.
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

int seek_file(std::FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

#ifdef _WIN32
std::string windows_error_text(unsigned long code)
{
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // With no system text, the number itself is shown: code 12345 becomes "error 12345".
    std::wstring wide = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    // FormatMessageW allocated the buffer with LocalAlloc; if it failed, text is still null, which
    // LocalFree accepts.
    LocalFree(text);
    // System messages usually end in a full stop and a line break, and callers put this text at
    // the end of their own message.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    return path_to_utf8(fs::path(wide));
}
#endif

namespace {

void rename_over(const fs::path& from, const fs::path& to)
{
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error(shown(to) + ": cannot put the launcher in place: " + windows_error_text(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw file_error(to, "cannot put the launcher in place", errno);
#endif
}

long process_id()
{
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

}  // namespace

fs::path path_from_utf8(const std::string& text)
{
    return fs::u8path(text);
}

std::string path_to_utf8(const fs::path& path)
{
    return path.u8string();
}

std::string shown(const fs::path& path)
{
    return display_name(path_to_utf8(path));
}

std::runtime_error file_error(const fs::path& path, const std::string& what, int error_number)
{
    return std::runtime_error(shown(path) + ": " + what + ": " + std::strerror(error_number));
}

InputFile::InputFile(const fs::path& path) : path_(path)
{
    file_ = open_file(path, "rb");
    if (!file_)
        throw file_error(path, "cannot open", errno);
}

InputFile::~InputFile()
{
    if (file_)
        std::fclose(file_);
}

size_t InputFile::read(char* to, size_t size)
{
    size_t got = std::fread(to, 1, size, file_);
    // A short count means either the end of the file or an error, and only ferror() tells them
    // apart.
    if (got < size && std::ferror(file_))
        throw file_error(path_, "cannot read", errno);
    return got;
}

std::string read_whole_file(const fs::path& path)
{
    InputFile file(path);
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (size_t got; (got = file.read(buffer.data(), buffer.size())) > 0;)
        bytes.append(buffer.data(), got);
    return bytes;
}

PendingFile::PendingFile(const fs::path& final_path) : final_path_(final_path)
{
    // Beside the final name: the same file system, so the rename is one step,
    // and no copy of a large launcher in a temporary folder that may be RAM.
    temp_path_ = final_path;
    // The process number keeps two runs with the same target apart: "app" in process 42 is written
    // as "app.tavril-pack-42.tmp". Two objects for one target within a process would share the
    // name.
    temp_path_ += ".tavril-pack-" + std::to_string(process_id()) + ".tmp";
    file_ = open_file(temp_path_, "wb");
    if (!file_)
        throw file_error(temp_path_, "cannot create", errno);
}

PendingFile::~PendingFile()
{
    if (committed_)
        return;
    if (file_)
        std::fclose(file_);
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor that may run while another exception is in flight.
    std::error_code ignored;
    fs::remove(temp_path_, ignored);
}

void PendingFile::write(const char* data, size_t size)
{
    // An empty write returns early, since its data pointer may be null.
    if (size > 0 && std::fwrite(data, 1, size, file_) != size)
        throw file_error(temp_path_, "cannot write", errno);
}

void PendingFile::write_zeros(uint64_t count)
{
    static const char zeros[4096] = {};
    while (count > 0) {
        // Whole blocks go first, then the rest: 10000 zeros are written as 4096, 4096 and 1808.
        size_t n = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        write(zeros, n);
        count -= n;
    }
}

void PendingFile::seek(uint64_t offset)
{
    if (seek_file(file_, offset) != 0)
        throw file_error(temp_path_, "cannot seek", errno);
}

void PendingFile::close_or_throw()
{
    std::FILE* file = file_;
    // Cleared before fclose(), because the stream is unusable afterwards even if closing fails,
    // and the destructor must not close it a second time.
    file_ = nullptr;
    if (std::fclose(file) != 0)
        throw file_error(temp_path_, "cannot write", errno);
}

void PendingFile::commit()
{
    if (std::fflush(file_) != 0)
        throw file_error(temp_path_, "cannot write", errno);
    // Closing comes before the rename: Windows does not rename a file that this stream still holds
    // open, and fclose() can still report a write error.
    close_or_throw();
    rename_over(temp_path_, final_path_);
    // Set last, so that a failed rename still has the destructor remove the temporary file.
    committed_ = true;
}

}  // namespace tavril
