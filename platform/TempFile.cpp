/*
 * Creates a uniquely named file, appends to it and reads it back through one descriptor, which the
 * object owns together with the path. FSize is both the next write offset and the length ReadAll
 * expects.
 */
#include "platform/TempFile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {
[[noreturn]] void ThrowErrno(const char* what) {
    // errno must still be that of the failed call, so nothing may run between the failure and this
    // function.
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

TPrivateTempFile::TPrivateTempFile(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    // mkstemp overwrites the six X in place, so afterwards the pattern is the real path.
    std::string pattern = (dir / std::string(prefix)).string() + ".XXXXXX";
    // mkstemp creates the file exclusively with mode 0600, so no other user can plant it.
    FFd = ::mkstemp(pattern.data());
    if (FFd < 0)
        ThrowErrno("Cannot create a temporary file");
    FPath = pattern;
}

TPrivateTempFile::~TPrivateTempFile() {
    if (FFd >= 0)
        ::close(FFd);
    if (!FPath.empty())
        ::unlink(FPath.c_str());
}

void TPrivateTempFile::Append(const char* data, std::size_t size) {
    while (size > 0) {
        // pwrite may take fewer bytes than asked; the loop continues with the rest at the advanced
        // FSize.
        const ssize_t n = ::pwrite(FFd, data, size, off_t(FSize));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("Cannot write a temporary file");
        }
        data += n;
        size -= std::size_t(n);
        FSize += std::size_t(n);
    }
}

std::string TPrivateTempFile::ReadAll() const {
    std::string out(FSize, '\0');
    std::size_t done = 0;
    while (done < FSize) {
        const ssize_t n = ::pread(FFd, out.data() + done, FSize - done, off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("Cannot read a temporary file");
        }
        // The file is shorter than FSize; the result is cut to what was read.
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    out.resize(done);
    return out;
}

} // namespace platform
