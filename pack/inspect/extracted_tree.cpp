#include "pack/inspect/extracted_tree.h"

#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pack/base/interrupt.h"
#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"
#include "pack/names/record_names.h"
#include "pack/payload/payload_inspect.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

// A name of one folder or file inside its parent, in the system's own
// encoding. On Windows two names that differ in letter case name one folder,
// so the folders this run made are known by the folded name there.
#ifdef _WIN32
using NativeName = std::wstring;
NativeName native_name(const std::u16string& component)
{
    // wchar_t is 16 bits wide on Windows, so the units are copied one for one and surrogate pairs
    // survive.
    return NativeName(component.begin(), component.end());
}
// Serves as a map key only; the folder itself is created under native_name, which keeps the letter
// case of the record.
NativeName folder_key(const std::u16string& component)
{
    std::u16string folded = folded_name(component);
    return NativeName(folded.begin(), folded.end());
}
#else
using NativeName = std::string;
NativeName native_name(const std::u16string& component)
{
    return utf16_to_utf8(component);
}
NativeName folder_key(const std::u16string& component)
{
    // Letter case counts here, so "Docs" and "docs" are two keys.
    return native_name(component);
}
#endif

std::string took_over(const fs::path& path, const std::string& kind)
{
    return shown(path) + ": " + kind + " stands there, which this run did not make; --extract writes through no link "
                                       "and over nothing";
}

#ifdef _WIN32

using Handle = HANDLE;
const Handle NO_HANDLE = INVALID_HANDLE_VALUE;
constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);   // STATUS_OBJECT_NAME_COLLISION

void close_handle(Handle h)
{
    CloseHandle(h);
}

intptr_t as_intptr(Handle h)
{
    return reinterpret_cast<intptr_t>(h);
}

// One folder or file below parent, opened or created relative to its handle
// (the name alone, so no folder on the way is looked up again) and, with
// FILE_OPEN_REPARSE_POINT, never through a junction or symbolic link.
NTSTATUS open_child(Handle parent, const NativeName& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, Handle& opened)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = nullptr;
    const ULONG asked = options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    if (extract_open_seam)
        extract_open_seam(name, disposition, asked);
    NTSTATUS result = NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, share, disposition, asked, nullptr, 0);
    opened = NT_SUCCESS(result) ? handle : NO_HANDLE;
    return result;
}

const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// Names the kind of thing that is in the way, for an error message. No access is requested beyond
// what open_child adds, and a failure gives "something", so that the collision is still what gets
// reported.
std::string what_stands(Handle parent, const NativeName& name)
{
    Handle h;
    if (!NT_SUCCESS(open_child(parent, name, 0, SHARE_ALL, FILE_OPEN, 0, h)))
        return "something";
    std::string kind = "something";
    try {
        kind = open_file_facts(reinterpret_cast<intptr_t>(h), fs::path()).kind_text;
    } catch (const std::runtime_error&) {
    }
    CloseHandle(h);
    return kind;
}

[[noreturn]] void fail(NTSTATUS status, const fs::path& path, const std::string& what)
{
    // The native call returns an NTSTATUS, which is turned into a Win32 error code before its text
    // is looked up.
    throw std::runtime_error(shown(path) + ": " + what + ": " + windows_error_text(RtlNtStatusToDosError(status)));
}

Handle open_root(const fs::path& dir)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. With
    // FILE_FLAG_OPEN_REPARSE_POINT a link is opened as itself, so this succeeds on one;
    // write_extracted_tree checks the kind afterwards.
    HANDLE h = CreateFileW(system_path(dir).c_str(), FOLDER_ACCESS | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error(shown(dir) + ": cannot open the folder: " + windows_error_text(GetLastError()));
    return h;
}

Handle create_folder(Handle parent, const NativeName& name, const fs::path& path)
{
    Handle h;
    // FILE_CREATE fails if the name exists, and creating and opening are one step, so the handle
    // is that of the folder just made.
    NTSTATUS status = open_child(parent, name, FOLDER_ACCESS, SHARE_ALL, FILE_CREATE, FILE_DIRECTORY_FILE, h);
    if (status == NAME_COLLISION)
        throw std::runtime_error(took_over(path, what_stands(parent, name)));
    if (!NT_SUCCESS(status))
        fail(status, path, "cannot create the folder");
    return h;
}

// Opens without following a link, but does not prove that this is the same folder as before; the
// caller compares its identity.
Handle open_folder(Handle parent, const NativeName& name, const fs::path& path)
{
    Handle h;
    NTSTATUS status = open_child(parent, name, FOLDER_ACCESS, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(status))
        fail(status, path, "cannot open the folder this run made");
    return h;
}

Handle create_file(Handle parent, const NativeName& name, const fs::path& path)
{
    Handle h;
    // DELETE access is needed by remove_unfinished, which deletes through this handle. Sharing for
    // reading alone keeps others from opening the file to write or delete it until it is closed.
    NTSTATUS status = open_child(parent, name, FILE_GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE,
                                 FILE_NON_DIRECTORY_FILE, h);
    if (status == NAME_COLLISION)
        throw std::runtime_error(took_over(path, what_stands(parent, name)));
    if (!NT_SUCCESS(status))
        fail(status, path, "cannot create");
    return h;
}

void write_all(Handle h, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so large blocks go out in parts of at most 1 GiB.
        DWORD part = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // A write of 0 bytes counts as a failure, since the loop would otherwise make no progress.
        if (!WriteFile(h, bytes.data(), part, &written, nullptr) || written == 0)
            throw std::runtime_error(shown(path) + ": cannot write: " + windows_error_text(GetLastError()));
        bytes.remove_prefix(written);
    }
}

// A file left unfinished goes through its own handle, whatever its name
// names by now.
// An interrupt removes the unfinished file through its own handle.
fs::path interrupt_path(Handle, const NativeName&, const fs::path& path)
{
    return system_path(path);
}

void remove_unfinished(Handle, const NativeName&, Handle file)
{
    // Marks the file for deletion; it disappears once its handle is closed, which RecordFile does
    // right after this call.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

#else

using Handle = int;
const Handle NO_HANDLE = -1;

void close_handle(Handle h)
{
    close(h);
}

intptr_t as_intptr(Handle h)
{
    return h;
}

// O_NOFOLLOW refuses a link in the last part of the path and O_DIRECTORY refuses anything but a
// folder, so a successful open is known to be a real folder.
const int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string what_stands(Handle parent, const NativeName& name)
{
    struct stat st;
    // AT_SYMLINK_NOFOLLOW describes a link itself and not its target.
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "something";
    return S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a folder" : S_ISREG(st.st_mode) ? "a file"
                                                                                                         : "something";
}

Handle open_root(const fs::path& dir)
{
    int fd = open(dir.c_str(), FOLDER_FLAGS);
    if (fd < 0) {
        // errno is copied at once, because building the message makes calls that may change it.
        int error = errno;
        // These two errors mean that a link or something other than a folder stands at the path.
        // AT_FDCWD lets what_stands resolve the whole path as open() did.
        if (error == ELOOP || error == ENOTDIR)
            throw std::runtime_error(took_over(dir, what_stands(AT_FDCWD, dir.native())));
        throw file_error(dir, "cannot open the folder", error);
    }
    return fd;
}

// The folder is made, then opened without following a link: a link put in
// its place between the two is refused, not entered.
Handle create_folder(Handle parent, const NativeName& name, const fs::path& path)
{
    if (mkdirat(parent, name.c_str(), 0777) != 0) {
        int error = errno;
        if (error == EEXIST)
            throw std::runtime_error(took_over(path, what_stands(parent, name)));
        throw file_error(path, "cannot create the folder", error);
    }
    int fd = openat(parent, name.c_str(), FOLDER_FLAGS);
    if (fd < 0) {
        int error = errno;
        // The name existed a moment ago as a new folder, so these errors mean that something else
        // has replaced it.
        if (error == ELOOP || error == ENOTDIR)
            throw std::runtime_error(took_over(path, what_stands(parent, name)));
        throw file_error(path, "cannot open the folder", error);
    }
    return fd;
}

Handle open_folder(Handle parent, const NativeName& name, const fs::path& path)
{
    // A link or a file at this name fails here; a different real folder does not, and is caught by
    // the caller's identity check.
    int fd = openat(parent, name.c_str(), FOLDER_FLAGS);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            throw std::runtime_error(took_over(path, what_stands(parent, name)));
        throw file_error(path, "cannot open the folder this run made", error);
    }
    return fd;
}

Handle create_file(Handle parent, const NativeName& name, const fs::path& path)
{
    // O_CREAT with O_EXCL fails on any existing name, even a link that points nowhere, so nothing
    // already there is opened or truncated.
    int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST)
            throw std::runtime_error(took_over(path, what_stands(parent, name)));
        throw file_error(path, "cannot create", error);
    }
    return fd;
}

void write_all(Handle fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        // write() may accept fewer bytes than asked; the rest goes out in the next round.
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A result of 0 sets no errno, so it is reported as a full disk.
        if (written <= 0)
            throw file_error(path, "cannot write", written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// An interrupt removes the unfinished file by a path through the folder this
// run holds open, not through the names above it, which may lead elsewhere
// by then. (Without /proc the file stays.)
fs::path interrupt_path(Handle parent, const NativeName& name, const fs::path&)
{
    // The path contains the descriptor's number, so it is valid only while parent stays open;
    // RecordFile keeps the folder for that reason.
    return fs::path("/proc/self/fd/" + std::to_string(parent)) / name;
}

void remove_unfinished(Handle parent, const NativeName& name, Handle)
{
    // POSIX removes by name, not by open file, so the name is looked up in the parent folder held
    // open.
    unlinkat(parent, name.c_str(), 0);
}

#endif

// An open folder or file, closed when it goes.
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle h) : h_(h) {}
    // The source gives up its handle, so that it is closed once and not by both objects.
    Owned(Owned&& other) : h_(other.h_) { other.h_ = NO_HANDLE; }
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned& operator=(Owned&& other)
    {
        // The old handle is closed before the swap, which leaves other with NO_HANDLE.
        reset();
        std::swap(h_, other.h_);
        return *this;
    }
    Handle get() const { return h_; }
    void reset()
    {
        if (h_ != NO_HANDLE)
            close_handle(h_);
        h_ = NO_HANDLE;
    }

private:
    Handle h_ = NO_HANDLE;
};

// Asks the open handle, not the name, so the answer belongs to the object that will be used even
// if the name has since been given to another.
FileIdentity identity_of(Handle h, const fs::path& path, FileKind* kind = nullptr)
{
    FileFacts facts = open_file_facts(as_intptr(h), path);
    if (kind)
        *kind = facts.kind;
    return facts.identity;
}

// The file of one record, written through the handle it was created with. An
// interrupt, or a failure before commit(), removes it.
class RecordFile {
public:
    // folder is the parent's handle when the parent is not the root (which
    // stays open anyway): it is kept open until the file is whole.
    RecordFile(Owned folder, Handle parent, const NativeName& name, const fs::path& path)
        : folder_(std::move(folder)), parent_(parent), name_(name), path_(path), file_(create_file(parent, name, path))
    {
        // Reached only after create_file succeeded. If that throws, the destructor does not run,
        // so a file that was already there is not removed.
        note_own_file(this, interrupt_path(parent, name, path), as_intptr(file_.get()));
    }
    // The body runs before the members are destroyed, so both the parent folder and the file are
    // still open for the removal. The file is then closed before the folder, in reverse order of
    // declaration.
    ~RecordFile()
    {
        if (!committed_) {
            forget_own_file(this);
            remove_unfinished(parent_, name_, file_.get());
        }
    }

    void write(std::string_view bytes) { write_all(file_.get(), bytes, path_); }

    void commit()
    {
        // The lock is held over both steps, so an interrupt cannot come between dropping the note
        // and setting committed_. The file is closed later, by the destructor.
        std::unique_lock<std::mutex> held = hold_off_interrupts();
        forget_own_file_held(this);
        committed_ = true;
    }

private:
    // Empty for a file directly in the root. Where it is set, parent_ is the same handle, unowned,
    // and stays valid for as long as this object lives.
    Owned folder_;
    Handle parent_;
    NativeName name_;
    fs::path path_;
    Owned file_;
    bool committed_ = false;
};

}  // namespace

// Accepts a path where nothing exists or an empty folder. A wrong kind or a folder with content is
// a UsageError, while a folder that cannot be read is a runtime_error.
void check_extract_folder(const fs::path& dir)
{
    std::optional<FileFacts> facts = file_facts(dir, false);
    if (!facts)
        return;
    if (facts->kind != FileKind::directory)
        throw UsageError("-o " + shown(dir) + ": is " + facts->kind_text + "; give a new or empty folder");
    std::error_code error;
    fs::directory_iterator entries(system_path(dir), error);
    if (error)
        throw std::runtime_error(shown(dir) + ": cannot read the folder: " + error.message());
    // An iterator equal to the default one is at its end, which means no entries.
    if (entries != fs::directory_iterator())
        throw UsageError("-o " + shown(dir) + ": the folder is not empty; give a new or empty folder");
}

void write_extracted_tree(std::string_view payload, const fs::path& dir, const ExtractWriting& writing)
{
    // Repeated here so that the rule holds even if the caller did not check, or the folder changed
    // since.
    check_extract_folder(dir);
    std::error_code error;
    // An existing folder is no error for create_directory. It makes one level, so the parent of
    // dir must exist.
    fs::create_directory(system_path(dir), error);
    if (error)
        throw std::runtime_error(shown(dir) + ": cannot create the folder: " + error.message());
    // Whatever dir names from here on, the run writes into the folder opened
    // now.
    Owned root(open_root(dir));
    FileKind root_kind;
    const FileIdentity root_identity = identity_of(root.get(), dir, &root_kind);
    // On Windows open_root succeeds on a link and returns the link itself, so it is refused here.
    if (root_kind != FileKind::directory)
        throw std::runtime_error(took_over(dir, "a link"));

    // The folders this run made, by their parent and name: one reached again
    // must still be that folder.
    std::map<std::pair<FileIdentity, NativeName>, FileIdentity> made;
    // Declared after root and so destroyed before it: when an exception leaves this function, the
    // unfinished file is removed while the root is still open.
    std::unique_ptr<RecordFile> current;
    RecordReading reading;
    reading.max_stream_bytes = writing.max_stream_bytes;
    reading.max_records = writing.max_records;
    // Walks the record's name from the root, one folder for each backslash, then creates the file.
    // For "a\b\c.txt" it enters a, then b inside a, and creates c.txt in b.
    reading.on_begin = [&](const RecordInfo& r) {
        if (writing.before_record)
            writing.before_record(r.name);
        Owned folder;
        Handle parent = root.get();
        FileIdentity parent_identity = root_identity;
        fs::path at = dir;
        size_t start = 0;
        for (size_t slash = r.name.find(u'\\'); slash != std::u16string::npos; slash = r.name.find(u'\\', start)) {
            const std::u16string component = r.name.substr(start, slash - start);
            start = slash + 1;
            at /= path_from_utf8(utf16_to_utf8(component));
            const NativeName name = native_name(component);
            // The parent's identity is part of the key, so equal names in different folders stay
            // apart. On Windows "Docs\x" and "docs\y" share one entry.
            auto key = std::make_pair(parent_identity, folder_key(component));
            auto known = made.find(key);
            Owned next;
            if (known == made.end()) {
                // Tested only when a new folder is needed: with a cap of 2, the third distinct
                // folder throws, while entering known ones costs nothing. 0 means no cap.
                if (writing.max_folders != 0 && made.size() == writing.max_folders)
                    throw std::runtime_error("the records' names need more than " +
                                             std::to_string(writing.max_folders) +
                                             " folders, the cap; --max-records raises it");
                next = Owned(create_folder(parent, name, at));
                parent_identity = identity_of(next.get(), at);
                made.emplace(std::move(key), parent_identity);
            } else {
                next = Owned(open_folder(parent, name, at));
                FileKind kind;
                parent_identity = identity_of(next.get(), at, &kind);
                // A folder or link put in place of the one made earlier has another identity or
                // kind, and the run stops before writing into it.
                if (kind != FileKind::directory || parent_identity != known->second)
                    throw std::runtime_error(shown(at) + ": is no longer the folder this run made there; "
                                             "--extract writes through no link and over nothing");
            }
            // Closes the previous parent, which is safe to drop only now that next has been opened
            // relative to it. One intermediate folder is held at a time, whatever the depth.
            folder = std::move(next);
            parent = folder.get();
        }
        // The part behind the last backslash, or the whole name when there is none.
        const std::u16string file = r.name.substr(start);
        at /= path_from_utf8(utf16_to_utf8(file));
        current = std::make_unique<RecordFile>(std::move(folder), parent, native_name(file), at);
    };
    // Relies on on_begin having set current for this record.
    reading.on_content = [&](std::string_view bytes) { current->write(bytes); };
    read_records(
        payload,
        [&](const RecordInfo& r) {
            // Read once already; a difference now is a fault of this machine.
            if (r.stored_crc != r.content_crc)
                throw std::runtime_error(display_name(utf16_to_utf8(r.name)) + " changed between two readings");
            // The order matters: destroying the RecordFile without commit() would delete the
            // finished file. A checksum mismatch above throws before this, so that file is
            // removed.
            current->commit();
            current.reset();
        },
        reading);
}

}  // namespace tavril
