// platform.h on Windows: VirtualAlloc for pages, CreateFileW for reading,
// and the replace careful Windows programs make: a new file written in the
// target's folder and flushed (FlushFileBuffers), then put in the target's
// place by ReplaceFileW, which keeps the old file's ACL, attributes and
// identity, or by MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH) where there is no old file or ReplaceFileW cannot.
// A failed save leaves the old file as it was and removes its new one.
//
// Names come as UTF-8 and are converted with MultiByteToWideChar; each is
// made absolute (GetFullPathNameW, which also resolves "." and "..") and
// given the \\?\ prefix, so that it may be longer than MAX_PATH. Failures
// carry the system's words (FormatMessageW, in English where the system has
// it) and the kinds of status.h: ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND are NoSuchFile, ERROR_ACCESS_DENIED is AccessDenied,
// every other error is System.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

namespace vantrel {

namespace {

std::string utf8Of(const wchar_t* text, int length) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

// The system's text for `error`, in US English where the system has it, else
// in its own language; without the line break FormatMessageW ends it with.
std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0)
        n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text != nullptr) {
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
        message = utf8Of(text, static_cast<int>(n));
    }
    if (text != nullptr) ::LocalFree(text);
    if (message.empty()) message = "Windows error " + std::to_string(error);
    return message;
}

Status fromWindowsError(DWORD error) {
    Status s;
    s.failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Failure::NoSuchFile
                : error == ERROR_ACCESS_DENIED                                 ? Failure::AccessDenied
                                                                               : Failure::System;
    s.error = static_cast<int>(error);
    s.message = systemText(error);
    return s;
}

Status lastError() { return fromWindowsError(::GetLastError()); }

// The UTF-16 of the UTF-8 `name`; false when it is not valid UTF-8.
bool wideOf(const char* name, std::wstring& wide) {
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return false;
    wide.assign(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, &wide[0], n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return true;
}

// The absolute form of `name` with the \\?\ prefix (\\?\UNC\ for a share),
// in which the system takes it as it is, of any length. An empty name, or
// one that is not UTF-8, names no file.
Status systemName(const char* name, std::wstring& out) {
    std::wstring wide;
    if (name == nullptr || *name == '\0' || !wideOf(name, wide)) return fromWindowsError(ERROR_PATH_NOT_FOUND);
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
        out = wide;
        return Status::ok();
    }
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return lastError();
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return lastError();
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0)
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    return Status::ok();
}

// Whether `name` exists, and its attributes.
bool attributesOf(const std::wstring& name, DWORD& attributes) {
    attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

bool writeAll(HANDLE file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// A new file beside `target`, ".NAME.vantrel-PID-N.tmp", opened for writing
// with no sharing: no other program opens it while it is written.
HANDLE newFileBeside(const std::wstring& target, std::wstring& made) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.find_last_of(L'\\');
    const std::wstring folder = target.substr(0, slash + 1);
    const std::wstring leaf = target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = folder + L"." + leaf + L".vantrel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter.fetch_add(1)) + L".tmp";
        HANDLE file = ::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void* mapPages(std::size_t bytes) noexcept {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* growPages(void* pages, std::size_t bytes, std::size_t larger) noexcept {
    void* p = mapPages(larger);
    if (p == nullptr) return nullptr;
    std::memcpy(p, pages, bytes);
    unmapPages(pages, bytes);
    return p;
}

void unmapPages(void* pages, std::size_t) noexcept { ::VirtualFree(pages, 0, MEM_RELEASE); }

std::FILE* openForReading(const char* name, Status& failure) {
    std::wstring wide;
    failure = systemName(name, wide);
    if (!failure) return nullptr;
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder is refused with ERROR_ACCESS_DENIED; it is said as what it is.
        DWORD attributes = 0;
        const DWORD error = ::GetLastError();
        failure = error == ERROR_ACCESS_DENIED && attributesOf(wide, attributes) &&
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? fromWindowsError(ERROR_DIRECTORY)
                      : fromWindowsError(error);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        failure = fromWindowsError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) {
        ::_close(fd);  // closes the handle too
        failure = fromWindowsError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return file;
}

std::FILE* openSpool(const char*) noexcept {
    // In the user's temporary folder, deleted by the system when its last
    // handle closes, however the process ends.
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(folder, L"vtr", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ::DeleteFileW(name);
        errno = EACCES;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "w+b");
    if (file == nullptr) {
        ::_close(fd);
        errno = ENOMEM;
    }
    return file;
}

Status replaceFile(const char* name, const Content& content) {
    std::wstring target;
    Status status = systemName(name, target);
    if (!status) return status;
    DWORD attributes = 0;
    const bool old = attributesOf(target, attributes);
    if (old && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fromWindowsError(ERROR_DIRECTORY);
    // A read-only file is not to be written, as a plain CreateFileW for writing refuses it.
    if (old && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return fromWindowsError(ERROR_ACCESS_DENIED);

    std::wstring made;
    HANDLE file = newFileBeside(target, made);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    bool refused = false;  // by WriteFile, not by a read of the spool
    const bool written = eachPiece(content,
                                   [&](const std::uint8_t* data, std::size_t n) {
                                       refused = !writeAll(file, data, n);
                                       return !refused;
                                   }) &&
                         ::FlushFileBuffers(file);
    if (!written && !refused && ::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_READ_FAULT);
    const DWORD writeError = ::GetLastError();
    if (!::CloseHandle(file) && written) {
        status = lastError();
        ::DeleteFileW(made.c_str());
        return status;
    }
    if (!written) {
        ::DeleteFileW(made.c_str());
        return fromWindowsError(writeError);
    }

    // The old file's place, with its ACL, attributes and identity; where it
    // cannot be replaced so (it went meanwhile, or its file system cannot),
    // the new file renamed over the name.
    if (old && ::ReplaceFileW(target.c_str(), made.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                              nullptr))
        return Status::ok();
    const DWORD replaceError = old ? ::GetLastError() : ERROR_SUCCESS;
    if (::MoveFileExW(made.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Status::ok();
    // The reason to report: ReplaceFileW's when it refused (access denied on
    // the old file), else the rename's.
    status = replaceError != ERROR_SUCCESS && replaceError != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
                     replaceError != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
                 ? fromWindowsError(replaceError)
                 : lastError();
    ::DeleteFileW(made.c_str());
    return status;
}

}  // namespace vantrel
