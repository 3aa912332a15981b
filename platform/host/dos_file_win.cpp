// The file primitives on Windows: handles opened with every sharing mode, and
// transfers that always name their offset. A synchronous handle moves its own
// file pointer even on a read at an offset, so the position DOS reads and
// writes at is kept here, one per open file, and the handle's is never used.
#include <windows.h>

#include <cstring>

#include "platform/host/host_file.h"
#include "platform/host/host_spans.h"

namespace {

constexpr int MAX_FILES = 64;

struct WinFile {
  HANDLE h;  // nullptr: slot free (static storage starts zeroed)
  int64_t pos;
};
WinFile g_files[MAX_FILES];

bool g_last_full = false;
DWORD g_last_error = 0;

bool says_full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// Host paths are texts of the ANSI code page, as the environment and the
// command line hand them over. Returns false when the path does not fit.
bool widen(const char* path, wchar_t* out, int cap) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, out, cap);
  return n > 0;
}

WinFile* file_of(HostFile f) {
  if (f < 0 || f >= MAX_FILES || g_files[f].h == nullptr) return nullptr;
  return &g_files[f];
}

// Opens with read, write and delete sharing, so that a second reader gets in
// and a work file can be renamed or removed while it is still open.
HANDLE open_handle(const wchar_t* path, DWORD access, DWORD disposition, DWORD* error) {
  const HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // A device (CON, NUL, COM1, a pipe) is no data file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return h;
}

// Splits a transfer into one host call of at most 1 GiB.
DWORD clamp(size_t n) { return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n); }

OVERLAPPED at(int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

}  // namespace

HostFile host_open(const char* path, HostOpen how, bool* writable, HostFacts* facts) {
  // The open asks nothing of the file here: facts come from host_facts.
  if (facts != nullptr) *facts = HostFacts{-1, -1};
  int slot = 0;
  while (slot < MAX_FILES && g_files[slot].h != nullptr) ++slot;
  if (slot == MAX_FILES) return HOST_NO_FILE;
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return HOST_NO_FILE;
  DWORD error = 0;
  HANDLE h = nullptr;
  *writable = how != HostOpen::read;
  switch (how) {
    case HostOpen::create: h = open_handle(wide, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, &error); break;
    case HostOpen::read: h = open_handle(wide, GENERIC_READ, OPEN_EXISTING, &error); break;
    case HostOpen::write: h = open_handle(wide, GENERIC_WRITE, OPEN_EXISTING, &error); break;
    case HostOpen::read_write: h = open_handle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, &error); break;
    // Windows flushes a file only through a handle that may write it.
    case HostOpen::flush: h = open_handle(wide, GENERIC_WRITE, OPEN_EXISTING, &error); break;
    case HostOpen::append: h = open_handle(wide, GENERIC_WRITE, OPEN_ALWAYS, &error); break;
    // CREATE_NEW refuses any name that is there, a link included.
    case HostOpen::create_new: h = open_handle(wide, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &error); break;
    case HostOpen::update:
      h = open_handle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, &error);
      if (h == nullptr && (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)) {
        *writable = false;
        h = open_handle(wide, GENERIC_READ, OPEN_EXISTING, &error);
      }
      break;
  }
  if (h == nullptr) {
    g_last_error = error;
    return HOST_NO_FILE;
  }
  g_files[slot] = WinFile{h, 0};
  if (how == HostOpen::append) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size)) g_files[slot].pos = size.QuadPart;
  }
  return slot;
}

bool host_close(HostFile f) {
  WinFile* of = file_of(f);
  if (of == nullptr) return false;
  const BOOL ok = CloseHandle(of->h);
  of->h = nullptr;
  if (!ok) g_last_full = says_full(GetLastError());
  return ok != 0;
}

int64_t host_read(HostFile f, void* buf, size_t n, int64_t offset) {
  WinFile* of = file_of(f);
  if (of == nullptr) return -1;
  const int64_t where = offset < 0 ? of->pos : offset;
  OVERLAPPED ov = at(where);
  DWORD got = 0;
  if (!ReadFile(of->h, buf, clamp(n), &got, &ov)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return -1;
    got = 0;
  }
  if (offset < 0) of->pos += got;
  return got;
}

int64_t host_write(HostFile f, const void* buf, size_t n, int64_t offset) {
  WinFile* of = file_of(f);
  if (of == nullptr) return -1;
  const int64_t where = offset < 0 ? of->pos : offset;
  OVERLAPPED ov = at(where);
  DWORD put = 0;
  if (!WriteFile(of->h, buf, clamp(n), &put, &ov)) {
    g_last_full = says_full(GetLastError());
    return -1;
  }
  if (offset < 0) of->pos += put;
  return put;
}

// ReadFileScatter and WriteFileGather want unbuffered files and whole
// pages of memory: a span at a time.
int64_t host_read_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  return host_span_by_span(spans, count, offset,
                           [f](void* at, uint16_t n, int64_t off) { return host_read(f, at, n, off); });
}

int64_t host_write_vec(HostFile f, const DosSpan* spans, int count, int64_t offset) {
  return host_span_by_span(spans, count, offset,
                           [f](void* at, uint16_t n, int64_t off) { return host_write(f, at, n, off); });
}

int64_t host_seek(HostFile f, int64_t offset, DosSeek from) {
  WinFile* of = file_of(f);
  if (of == nullptr) return -1;
  int64_t base = 0;
  if (from == DosSeek::from_current) {
    base = of->pos;
  } else if (from == DosSeek::from_end) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(of->h, &size)) return -1;
    base = size.QuadPart;
  }
  const int64_t pos = base + offset;
  if (pos < 0) return -1;
  of->pos = pos;
  return pos;
}

bool host_facts(HostFile f, HostFacts* facts) {
  WinFile* of = file_of(f);
  BY_HANDLE_FILE_INFORMATION info;
  if (of == nullptr || !GetFileInformationByHandle(of->h, &info)) {
    *facts = HostFacts{-1, -1};
    return false;
  }
  facts->size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  facts->stamp = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                      info.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool host_sync(HostFile f) {
  WinFile* of = file_of(f);
  return of != nullptr && FlushFileBuffers(of->h) != 0;
}

// A directory's handle flushes only with write access, which Windows grants
// to administrators alone; elsewhere the file system's journal is what keeps
// the names, and a directory that is there counts as flushed.
bool host_sync_dir(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return false;
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  const HANDLE h = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  const BOOL ok = FlushFileBuffers(h);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  return ok != 0 || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION;
}

bool host_last_full() { return g_last_full; }

// Windows has no flush that does not wait; the later flush does it all.
void host_start_flush(HostFile, uint32_t, uint32_t) {}

// Windows' cache manager reads ahead of the reads it sees on its own, and has
// no cheap call to fetch a whole file that is not mapped into memory.
void host_read_ahead(HostFile) {}

// The allocation size reserves clusters without moving the end of the file.
HostReserve host_reserve(HostFile f, uint32_t offset, uint32_t n) {
  WinFile* of = file_of(f);
  if (of == nullptr) return HostReserve::failed;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(offset) + static_cast<LONGLONG>(n);
  if (SetFileInformationByHandle(of->h, FileAllocationInfo, &info, sizeof info)) return HostReserve::reserved;
  const DWORD error = GetLastError();
  if (says_full(error)) return HostReserve::full;
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_CALL_NOT_IMPLEMENTED)
    return HostReserve::unsupported;
  return HostReserve::failed;
}

int64_t host_allocated(HostFile f) {
  WinFile* of = file_of(f);
  FILE_STANDARD_INFO info{};
  if (of == nullptr || !GetFileInformationByHandleEx(of->h, FileStandardInfo, &info, sizeof info)) return -1;
  return static_cast<int64_t>(info.AllocationSize.QuadPart);
}

// Back to what the bytes use: the allocation follows the end of the file,
// once the file holds everything up to `offset` (before that, the space past
// its end is still wanted for bytes on their way).
void host_release_reserve(HostFile f, uint32_t offset, uint32_t) {
  WinFile* of = file_of(f);
  LARGE_INTEGER size;
  if (of == nullptr || !GetFileSizeEx(of->h, &size) || size.QuadPart < static_cast<LONGLONG>(offset)) return;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize = size;
  SetFileInformationByHandle(of->h, FileAllocationInfo, &info, sizeof info);
}

bool host_file_id(const char* path, int64_t* dev, int64_t* ino) {
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return false;
  const HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  *dev = info.dwVolumeSerialNumber;
  *ino = static_cast<int64_t>((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  return true;
}

// The buffers are the caller's stack: the console's control handler calls
// these on a thread of its own.
bool host_remove(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (widen(path, wide, static_cast<int>(HOST_PATH_MAX)) && DeleteFileW(wide) != 0) return true;
  g_last_error = GetLastError();
  return false;
}

bool host_rename(const char* from, const char* to) {
  wchar_t wide_from[HOST_PATH_MAX];
  wchar_t wide_to[HOST_PATH_MAX];
  if (!widen(from, wide_from, static_cast<int>(HOST_PATH_MAX))) return false;
  if (!widen(to, wide_to, static_cast<int>(HOST_PATH_MAX))) return false;
  if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  g_last_error = GetLastError();
  return false;
}

const char* host_error_text() {
  static char text[256];
  if (g_last_error == 0) return "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_last_error,
                                 0, text, sizeof text, nullptr);
  if (n == 0) return "system error";
  DWORD end = n;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.')) --end;
  text[end] = '\0';
  return text;
}

bool host_error_no_handles() { return g_last_error == ERROR_TOO_MANY_OPEN_FILES; }

bool host_error_missing() { return g_last_error == ERROR_FILE_NOT_FOUND || g_last_error == ERROR_PATH_NOT_FOUND; }

HostFile host_lock(const char* path, bool* busy) {
  *busy = false;
  int slot = 0;
  while (slot < MAX_FILES && g_files[slot].h != nullptr) ++slot;
  wchar_t wide[HOST_PATH_MAX];
  if (slot == MAX_FILES || !widen(path, wide, static_cast<int>(HOST_PATH_MAX))) {
    g_last_error = ERROR_TOO_MANY_OPEN_FILES;
    return HOST_NO_FILE;
  }
  DWORD error = 0;
  const HANDLE h = open_handle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &error);
  if (h == nullptr) {
    g_last_error = error;
    *busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return HOST_NO_FILE;
  }
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    g_last_error = GetLastError();
    *busy = true;
    CloseHandle(h);
    return HOST_NO_FILE;
  }
  g_files[slot] = WinFile{h, 0};
  return slot;
}

// The name goes while the lock is held (the handle shares deletion); Windows
// removes it at the close.
void host_unlock(HostFile lock, const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (widen(path, wide, static_cast<int>(HOST_PATH_MAX))) DeleteFileW(wide);
  host_close(lock);
}

void host_guard_std_streams() {}

DosEntry host_entry_kind(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return DosEntry::other;
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DosEntry::none : DosEntry::other;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DosEntry::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DosEntry::directory;
  // A device name (NUL, CON, COM1) answers with a file's attributes.
  const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosEntry::other;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? DosEntry::file : DosEntry::other;
}

// Windows keeps no permission bits on a file: what it has of them is the
// read-only attribute. A file made here takes the access list its directory
// hands on, as the former one did: no owner to copy.
bool host_copy_mode(const char* from, HostFile to, bool) {
  WinFile* of = file_of(to);
  wchar_t wide[HOST_PATH_MAX];
  if (of == nullptr || !widen(from, wide, static_cast<int>(HOST_PATH_MAX))) {
    g_last_error = ERROR_INVALID_HANDLE;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  FILE_BASIC_INFO info{};
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !GetFileInformationByHandleEx(of->h, FileBasicInfo, &info, sizeof info)) {
    g_last_error = GetLastError();
    return false;
  }
  DWORD want = (info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) |
               (attributes & FILE_ATTRIBUTE_READONLY);
  if (want == 0) want = FILE_ATTRIBUTE_NORMAL;
  if (want == info.FileAttributes) return true;
  info.FileAttributes = want;
  if (SetFileInformationByHandle(of->h, FileBasicInfo, &info, sizeof info)) return true;
  g_last_error = GetLastError();
  return false;
}

int64_t host_free_bytes(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return -1;
  ULARGE_INTEGER avail, total, free_bytes;
  if (!GetDiskFreeSpaceExW(wide, &avail, &total, &free_bytes)) return -1;
  return avail.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(avail.QuadPart);
}

bool host_exists(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  return widen(path, wide, static_cast<int>(HOST_PATH_MAX)) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

bool host_is_dir(const char* path) {
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return false;
  const DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Most Windows directories find a name in any case by themselves; this is
// for those marked case-sensitive.
bool host_find_case(const char* dir, char* name, size_t n) {
  wchar_t pattern[HOST_PATH_MAX];
  const int len = MultiByteToWideChar(CP_ACP, 0, dir, -1, pattern, static_cast<int>(HOST_PATH_MAX) - 2);
  if (len <= 0) return false;
  pattern[len - 1] = L'*';
  pattern[len] = L'\0';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  char other[MAX_PATH * 2];
  bool exact = false, any = false;
  do {
    char narrow[MAX_PATH * 2];
    const int m = WideCharToMultiByte(CP_ACP, 0, entry.cFileName, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (m <= 0 || static_cast<size_t>(m - 1) != n || _strnicmp(narrow, name, n) != 0) continue;
    if (memcmp(narrow, name, n) == 0) {
      exact = true;
    } else if (!any) {
      memcpy(other, narrow, n);
      any = true;
    }
  } while (!exact && FindNextFileW(find, &entry));
  FindClose(find);
  if (!exact && any) memcpy(name, other, n);
  return exact || any;
}

// Windows finds a name in any letter case by itself: the layer keeps no
// listing here.
bool host_list_dir(const char*, bool (*)(void*, const char*, size_t), void*) { return false; }

bool host_native_drive(char letter, char* out, size_t cap) {
  if (cap < 3) return false;
  out[0] = letter;
  out[1] = ':';
  out[2] = '\0';
  return true;
}

const char* host_replace_refusal(const char* path, bool* missing) {
  *missing = false;
  wchar_t wide[HOST_PATH_MAX];
  if (!widen(path, wide, static_cast<int>(HOST_PATH_MAX))) return "path too long";
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
    return "not a regular file";
  // Windows keeps who may replace a file in its access lists; the rename
  // itself is the only test of them.
  return nullptr;
}

// There is no file-size signal.
void host_ignore_size_signal() {}

void host_pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void host_kill_self() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);
}
